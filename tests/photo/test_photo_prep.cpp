// What is sent for a photo, per option: a table of camera-like photos (a 24 MP JPEG with
// location, a small JPEG under every limit, a 5 MB PNG with transparency, a portrait photo
// stored turned, a BMP, a photo with damaged EXIF) against fit / original, location
// removed or kept, and the Graph API's limits.

#include "PhotoFixtures.h"
#include "photo/PhotoMeta.h"
#include "photo/PhotoPrep.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace phototest;
using namespace Qt::StringLiterals;

namespace {

// Folder of all fixtures for the whole run. It is created in the environment's SetUp and dropped
// in TearDown, so Fixture cannot be used before SetUp.
std::unique_ptr<QTemporaryDir> g_dir;

// Path of a named fixture inside the shared folder.
QString Fixture(const char *aName) {
    return g_dir->filePath(QString::fromLatin1(aName));
}

// A PNG of about 5 MB: grain that does not compress, a transparent top-left corner.
QImage NoisePng(int aSide) {
    // A fixed seed of 7 gives the same noise, and so the same PNG bytes, on every run.
    QImage image(aSide, aSide, QImage::Format_ARGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < aSide; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < aSide; ++x) {
            // One 32-bit random value supplies the red, green and blue bytes of a pixel.
            const quint32 v = rng.generate();
            // Only the 100 × 100 top-left corner is fully transparent. The transparency test
            // samples (40, 40) inside it.
            const int alpha = x < 100 && y < 100 ? 0 : 255;
            line[x] = qRgba(int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), alpha);
        }
    }
    return image;
}

// A JPEG whose EXIF block points its first directory far outside itself.
QByteArray WithDamagedExif(const QByteArray &aJpeg) {
    // A little-endian TIFF header. With the offset and 16 zero bytes, the whole block is 24 bytes,
    // so its first directory lies far past its end.
    QByteArray tiff("II*\0", 4);
    tiff += QByteArray("\x00\xFF\xFF\x7F", 4); // first directory at 0x7FFFFF00
    tiff += QByteArray(16, '\0');
    // The payload is 6 + 24 = 30 bytes.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // APP1 marker, then a big-endian length that counts its own two bytes: 30 + 2 = 32, giving the
    // bytes 0x00 and 0x20.
    QByteArray app1("\xFF\xE1", 2);
    app1 += char((payload.size() + 2) >> 8);
    app1 += char((payload.size() + 2) & 0xFF);
    // The segment goes right after the JPEG's first two bytes, ahead of all its own segments.
    return aJpeg.left(2) + app1 + payload + aJpeg.mid(2);
}

// Builds every fixture once, before any test runs. The table and the single tests below all read
// them through Fixture.
class PhotoPrepEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // Metadata support is set up before any fixture's metadata is written or read.
        PhotoMetaInitialize();
        g_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(g_dir->isValid());

        // A 24 MP photo with orientation 1, GPS and camera EXIF. An IPTC caption is added next,
        // which the table expects back as the caption.
        const QImage big = MakePhoto(6000, 4000, 1);
        ASSERT_TRUE(WriteCameraJpeg(Fixture("big.jpg"), big, 1, true));
        EditMetadata(Fixture("big.jpg"), [](Exiv2::Image &image) {
            image.iptcData()["Iptc.Application2.Caption"] = "Harbour at dusk";
        });

        // Both are 800 × 600 at quality 85. Only the second carries GPS, so the pair isolates the
        // location option.
        ASSERT_TRUE(WriteCameraJpeg(Fixture("small.jpg"), MakePhoto(800, 600, 2), 1, false, 85));
        ASSERT_TRUE(WriteCameraJpeg(Fixture("small_gps.jpg"), MakePhoto(800, 600, 3), 1, true, 85));

        // A 1250 × 1250 PNG: within 2048 pixels, but heavy in bytes.
        ASSERT_TRUE(WriteBytes(Fixture("big.png"), Encode(NoisePng(1250), "PNG")));

        // Stored landscape with a red block at its top-left corner, to be shown turned a
        // quarter clockwise (orientation 6): the block then sits at the top right.
        QImage portrait = MakePhoto(3000, 2000, 4);
        // A 300 × 300 red block at the stored top-left corner.
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x)
                portrait.setPixel(x, y, qRgb(255, 0, 0));
        // Stored 3000 × 2000 with orientation 6, so upright it is 2000 × 3000.
        ASSERT_TRUE(WriteCameraJpeg(Fixture("portrait.jpg"), portrait, 6, true));

        // No camera EXIF here, only the damaged block, so the table expects no orientation and no
        // GPS for this photo.
        ASSERT_TRUE(WriteBytes(Fixture("damaged.jpg"),
                               WithDamagedExif(Encode(MakePhoto(3000, 2000, 5), "JPEG", 90))));
        // A 300 × 200 BMP, small enough that only its format can force a conversion.
        ASSERT_TRUE(WriteBytes(Fixture("small.bmp"), Encode(MakePhoto(300, 200, 6), "BMP")));

        // Disagreeing captions: XMP wins over IPTC, which wins over EXIF.
        ASSERT_TRUE(
            WriteBytes(Fixture("captions.jpg"), Encode(MakePhoto(640, 480, 7), "JPEG", 85)));
        // Each caption field gets a different text, so the caption and alt text read back show
        // which field was chosen.
        EditMetadata(Fixture("captions.jpg"), [](Exiv2::Image &image) {
            SetLangAlt(image.xmpData(), "Xmp.dc.description", "Kites over the dunes");
            SetLangAlt(image.xmpData(), "Xmp.iptc.AltTextAccessibility",
                       "Three red kites against a pale sky");
            image.iptcData()["Iptc.Application2.Caption"] = "Beach, July";
            image.exifData()["Exif.Image.ImageDescription"] = "OLYMPUS DIGITAL CAMERA";
        });
    }
    // Removes the fixture folder after the last test.
    void TearDown() override { g_dir.reset(); }
};

// Registered during static initialisation, before main runs the tests. Google Test takes ownership
// of the environment.
[[maybe_unused]] const auto *const g_env = ::testing::AddGlobalTestEnvironment(new PhotoPrepEnv);

// How the file to be sent relates to the source.
enum class TSent {
    Same,         // the file itself, byte for byte
    MetadataOnly, // a copy whose picture data is the file's, byte for byte
    Fitted,       // a JPEG made from it
};

// One row: a fixture name and the three options, then what is expected. Notes lists the note keys
// in order. Orientation and Gps describe the sent file, not the source.
struct TCase {
    const char *Photo;
    bool Fit;
    bool RemoveLocation;
    bool Graph;
    TSent Sent;
    QSize Dimensions; // upright
    bool Gps;
    int Orientation; // EXIF orientation of what is sent; 0: none
    QStringList Notes;
    QString Caption;
    QString AltText;
};

// Names each row in Google Test's output by its photo and options rather than by raw bytes.
void PrintTo(const TCase &c, std::ostream *os) {
    *os << c.Photo << (c.Fit ? " fit" : " original") << (c.RemoveLocation ? " no-location" : "")
        << (c.Graph ? " graph" : "");
}

class PhotoPrepTable : public ::testing::TestWithParam<TCase> {};

TEST_P(PhotoPrepTable, SendsWhatTheOptionsCallFor) {
    const TCase &c = GetParam();
    const QString source = Fixture(c.Photo);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // The source's bytes before preparation, to prove afterwards that it was never written to.
    const QByteArray before = ReadBytes(source);

    TPhotoPrepOptions options;
    options.Fit = c.Fit;
    options.RemoveLocation = c.RemoveLocation;
    options.GraphMode = c.Graph;
    const TPreparedPhoto p = PreparePhoto(source, options, out.path());

    EXPECT_EQ(ReadBytes(source), before) << "the source is never changed";
    QStringList keys;
    // Every note, whatever its key, has the source's file name as its first argument.
    for (const TPrepNote &note : p.Notes) {
        keys << note.Key;
        ASSERT_FALSE(note.Args.isEmpty());
        EXPECT_EQ(note.Args.first(), QFileInfo(source).fileName());
    }
    EXPECT_EQ(keys, c.Notes);
    // The reported size must be the sent file's real size on disk.
    EXPECT_EQ(p.Size, QFileInfo(p.Path).size());
    EXPECT_EQ(p.Dimensions, c.Dimensions);
    const QByteArray sent = ReadBytes(p.Path);

    switch (c.Sent) {
    case TSent::Same:
        EXPECT_EQ(p.Path, source);
        EXPECT_FALSE(p.Temporary);
        break;
    // A temporary copy in the output folder under the source's own name. Its scan data equals the
    // source's, so only metadata segments changed. The non-empty check keeps two failed
    // extractions from comparing equal.
    case TSent::MetadataOnly:
        EXPECT_TRUE(p.Temporary);
        EXPECT_TRUE(p.Path.startsWith(out.path()));
        EXPECT_EQ(QFileInfo(p.Path).fileName(), QFileInfo(source).fileName());
        EXPECT_FALSE(JpegScanData(sent).isEmpty());
        EXPECT_EQ(JpegScanData(sent), JpegScanData(before)) << "picture data changed";
        break;
    // A fitted file is a JPEG named after the source with a .jpg suffix, within kMaxBytes. Read
    // with auto-transform, it must already have its upright size.
    case TSent::Fitted: {
        EXPECT_TRUE(p.Temporary && p.Fitted);
        EXPECT_EQ(QFileInfo(p.Path).fileName(), QFileInfo(source).completeBaseName() + u".jpg"_s);
        EXPECT_TRUE(sent.startsWith("\xFF\xD8\xFF"));
        EXPECT_LE(p.Size, PhotoLimits::kMaxBytes);
        QImageReader reader(p.Path);
        reader.setAutoTransform(true);
        EXPECT_EQ(reader.size(), c.Dimensions) << "no orientation left to apply";
        break;
    }
    }

    // These checks apply to every kind of sent file, including the untouched source.
    const TMetaView meta = ViewMetadata(p.Path);
    EXPECT_EQ(meta.ExifGps || meta.XmpGps, c.Gps);
    EXPECT_EQ(meta.Orientation, c.Orientation);
    const TPhotoTexts texts = ReadPhotoTexts(p.Path);
    EXPECT_EQ(texts.Caption, c.Caption);
    EXPECT_EQ(texts.AltText, c.AltText);
}

// 6000 × 4000 fitted to a long side of 2048: 4000 × 2048 / 6000 = 1365.3, kept as 1365. The
// portrait, upright at 2000 × 3000, fits to 1365 × 2048.
const QSize kBigFitted(2048, 1365);
const QStringList kNone;

// Fit lets an over-limit photo be turned into a JPEG. Original with Graph still forces a fit when
// the photo is too large, noted as Prep.OriginalTooLarge first. RemoveLocation alone rewrites only
// the metadata of a photo that has a location. A small photo without location is sent as it is in
// every mode. A BMP is always converted, and damaged EXIF skips the metadata step: under Original
// it is sent with Prep.LocationKept.
INSTANTIATE_TEST_SUITE_P(
    Photos, PhotoPrepTable,
    ::testing::Values(
        // 24 MP, 8 MB, with location and a caption.
        TCase{"big.jpg",
              true,
              true,
              false,
              TSent::Fitted,
              kBigFitted,
              false,
              1,
              {u"Prep.Fitted"_s},
              u"Harbour at dusk"_s,
              {}},
        TCase{"big.jpg",
              true,
              false,
              false,
              TSent::Fitted,
              kBigFitted,
              true,
              1,
              {u"Prep.Fitted"_s},
              u"Harbour at dusk"_s,
              {}},
        TCase{"big.jpg",
              false,
              true,
              false,
              TSent::MetadataOnly,
              QSize(6000, 4000),
              false,
              1,
              kNone,
              u"Harbour at dusk"_s,
              {}},
        TCase{"big.jpg",
              false,
              false,
              false,
              TSent::Same,
              QSize(6000, 4000),
              true,
              1,
              kNone,
              u"Harbour at dusk"_s,
              {}},
        TCase{"big.jpg",
              false,
              true,
              true,
              TSent::Fitted,
              kBigFitted,
              false,
              1,
              {u"Prep.OriginalTooLarge"_s, u"Prep.Fitted"_s},
              u"Harbour at dusk"_s,
              {}},
        // Under every limit: sent as it is in every mode.
        TCase{"small.jpg", true, true, true, TSent::Same, QSize(800, 600), false, 1, kNone, {}, {}},
        TCase{
            "small.jpg", false, true, false, TSent::Same, QSize(800, 600), false, 1, kNone, {}, {}},
        // Under every limit but with a location: only the metadata changes.
        TCase{"small_gps.jpg",
              true,
              true,
              false,
              TSent::MetadataOnly,
              QSize(800, 600),
              false,
              1,
              kNone,
              {},
              {}},
        TCase{"small_gps.jpg",
              true,
              false,
              true,
              TSent::Same,
              QSize(800, 600),
              true,
              1,
              kNone,
              {},
              {}},
        // 5 MB PNG within 2048 pixels: too many bytes, so a JPEG of the same size.
        TCase{"big.png",
              true,
              true,
              false,
              TSent::Fitted,
              QSize(1250, 1250),
              false,
              0,
              {u"Prep.Fitted"_s},
              {},
              {}},
        TCase{
            "big.png", false, true, false, TSent::Same, QSize(1250, 1250), false, 0, kNone, {}, {}},
        TCase{"big.png",
              false,
              false,
              true,
              TSent::Fitted,
              QSize(1250, 1250),
              false,
              0,
              {u"Prep.OriginalTooLarge"_s, u"Prep.Fitted"_s},
              {},
              {}},
        // Stored turned: fitted upright, orientation 1; as it is, orientation 6 stays.
        TCase{"portrait.jpg",
              true,
              true,
              false,
              TSent::Fitted,
              QSize(1365, 2048),
              false,
              1,
              {u"Prep.Fitted"_s},
              {},
              {}},
        TCase{"portrait.jpg",
              false,
              true,
              true,
              TSent::MetadataOnly,
              QSize(2000, 3000),
              false,
              6,
              kNone,
              {},
              {}},
        // BMP: never taken by Facebook, so converted even for "Original".
        TCase{"small.bmp",
              true,
              true,
              false,
              TSent::Fitted,
              QSize(300, 200),
              false,
              0,
              {u"Prep.Fitted"_s},
              {},
              {}},
        TCase{"small.bmp",
              false,
              true,
              false,
              TSent::Fitted,
              QSize(300, 200),
              false,
              0,
              {u"Prep.OriginalFormat"_s, u"Prep.Fitted"_s},
              {},
              {}},
        // Damaged EXIF: the photo still goes, without the metadata step.
        TCase{"damaged.jpg",
              true,
              true,
              false,
              TSent::Fitted,
              QSize(2048, 1365),
              false,
              0,
              {u"Prep.MetadataNotCopied"_s, u"Prep.Fitted"_s},
              {},
              {}},
        TCase{"damaged.jpg",
              false,
              true,
              false,
              TSent::Same,
              QSize(3000, 2000),
              false,
              0,
              {u"Prep.LocationKept"_s},
              {},
              {}},
        // Captions that disagree travel untouched with the file.
        TCase{"captions.jpg", true, true, true, TSent::Same, QSize(640, 480), false, 0, kNone,
              u"Kites over the dunes"_s, u"Three red kites against a pale sky"_s}));

// Guards the table's premises: big.jpg over the byte limit, big.png over 5 MB, small.jpg under 1
// MB. big.jpg must carry both kinds of GPS, a thumbnail and a colour profile. damaged.jpg must
// report a metadata problem.
TEST(PhotoPrep, FixturesAreWhatTheTableSaysTheyAre) {
    EXPECT_GT(QFileInfo(Fixture("big.jpg")).size(), PhotoLimits::kMaxBytes);
    EXPECT_GT(QFileInfo(Fixture("big.png")).size(), 5'000'000);
    EXPECT_LT(QFileInfo(Fixture("small.jpg")).size(), 1'000'000);
    const TMetaView big = ViewMetadata(Fixture("big.jpg"));
    EXPECT_TRUE(big.ExifGps && big.XmpGps && big.Thumbnail && big.ColourProfile);
    EXPECT_EQ(ReadPhotoTexts(Fixture("damaged.jpg")).Problem.isEmpty(), false);
}

TEST(PhotoPrep, FittedPhotoKeepsItsMetadataButThumbnailAndStaleSizes) {
    QTemporaryDir out;
    // Default options, under which big.jpg comes out fitted, as asserted next.
    const TPreparedPhoto p = PreparePhoto(Fixture("big.jpg"), {}, out.path());
    ASSERT_TRUE(p.Fitted);
    const TMetaView meta = ViewMetadata(p.Path);
    EXPECT_EQ(meta.Make, "Lumafinch Test Camera");
    // The camera's make survives the fit, while the thumbnail is dropped and the pixel sizes
    // become the fitted 2048 × 1365.
    EXPECT_FALSE(meta.Thumbnail);
    EXPECT_TRUE(meta.ColourProfile);
    EXPECT_EQ(meta.PixelX, 2048);
    EXPECT_EQ(meta.PixelY, 1365);
    // The same colour profile, byte for byte.
    EXPECT_EQ(QImageReader(p.Path).read().colorSpace().iccProfile(),
              QImageReader(Fixture("big.jpg")).read().colorSpace().iccProfile());
}

// Auto-transform is off, so the stored pixels themselves must already be upright. Scaled from 3000
// to 2048, the 300-pixel red block becomes about 204 pixels wide, so points 20 pixels in from the
// corners lie inside it or clear of it.
TEST(PhotoPrep, TurnedPhotoIsFittedUpright) {
    QTemporaryDir out;
    const TPreparedPhoto p = PreparePhoto(Fixture("portrait.jpg"), {}, out.path());
    QImageReader reader(p.Path);
    reader.setAutoTransform(false); // nothing left to turn: what is stored is upright
    const QImage image = reader.read();
    ASSERT_EQ(image.size(), QSize(1365, 2048));
    // The stored top-left block is now at the top right.
    const QColor topRight = image.pixelColor(image.width() - 20, 20);
    const QColor topLeft = image.pixelColor(20, 20);
    EXPECT_GT(topRight.red(), 200);
    EXPECT_LT(topRight.green(), 60);
    EXPECT_LT(topLeft.red(), 200);
}

// The transparent corner must come out nearly white. The limit of 245 leaves room for JPEG error.
TEST(PhotoPrep, TransparencyIsFlattenedOntoWhite) {
    QTemporaryDir out;
    const TPreparedPhoto p = PreparePhoto(Fixture("big.png"), {}, out.path());
    const QImage image(p.Path);
    const QColor corner = image.pixelColor(40, 40);
    EXPECT_GT(corner.red(), 245);
    EXPECT_GT(corner.green(), 245);
    EXPECT_GT(corner.blue(), 245);
}

// Needs ImageMagick's convert and is skipped without it. Two frames, red then blue, 2100 × 100 and
// looping. 2100 is over 2048, so the result is fitted to 100 × 2048 / 2100 = 97.5, kept as 98. The
// first note is Prep.AnimatedStill, and the still shows the red first frame.
TEST(PhotoPrep, AnimatedGifToFitBecomesAStill) {
    const QString convert = QStandardPaths::findExecutable(u"convert"_s);
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const QString gif = g_dir->filePath(u"wide.gif"_s);
    ASSERT_EQ(QProcess::execute(convert, {u"-size"_s, u"2100x100"_s, u"xc:red"_s, u"xc:blue"_s,
                                          u"-loop"_s, u"0"_s, gif}),
              0);
    QTemporaryDir out;
    const TPreparedPhoto fitted = PreparePhoto(gif, {}, out.path());
    EXPECT_TRUE(fitted.Fitted);
    EXPECT_EQ(fitted.Dimensions, QSize(2048, 98));
    ASSERT_FALSE(fitted.Notes.isEmpty());
    EXPECT_EQ(fitted.Notes.first().Key, u"Prep.AnimatedStill"_s);
    EXPECT_GT(QImage(fitted.Path).pixelColor(10, 10).red(), 200) << "the first picture";

    // Within the limits it stays animated: sent as it is.
    const QString small = g_dir->filePath(u"small.gif"_s);
    // A 200 × 100 animation is within every limit, so it is handed back at its own path with no
    // notes.
    ASSERT_EQ(QProcess::execute(convert, {u"-size"_s, u"200x100"_s, u"xc:red"_s, u"xc:blue"_s,
                                          u"-loop"_s, u"0"_s, small}),
              0);
    const TPreparedPhoto kept = PreparePhoto(small, {}, out.path());
    EXPECT_EQ(kept.Path, small);
    EXPECT_TRUE(kept.Notes.isEmpty());
}

TEST(PhotoPrep, FilesThatCannotBeDecodedAreSentAsTheyAre) {
    QTemporaryDir out;
    // Named as a photo, but not one: Facebook would refuse it, and it cannot be made
    // into a JPEG.
    const QString junk = out.filePath(u"junk.jpg"_s);
    // 5000 'x' bytes under a .jpg name cannot be decoded, so the file goes unchanged with exactly
    // one Prep.CannotFit note. The note's second argument gives the reason.
    ASSERT_TRUE(WriteBytes(junk, QByteArray(5000, 'x')));
    const TPreparedPhoto p = PreparePhoto(junk, {}, out.path());
    EXPECT_EQ(p.Path, junk);
    ASSERT_EQ(p.Notes.size(), 1);
    EXPECT_EQ(p.Notes.first().Key, u"Prep.CannotFit"_s);
    EXPECT_FALSE(p.Notes.first().Args.value(1).isEmpty()) << "says why";

    // A file gone: handed back as it is, for the sending step to report.
    const TPreparedPhoto gone = PreparePhoto(out.filePath(u"gone.jpg"_s), {}, out.path());
    // A missing file is handed back at its own path with no notes.
    EXPECT_EQ(gone.Path, out.filePath(u"gone.jpg"_s));
    EXPECT_TRUE(gone.Notes.isEmpty());
}

// Preparing the same source twice into one folder must give two distinct files, both still
// present.
TEST(PhotoPrep, SameNamesInOneFolderDoNotOverwriteEachOther) {
    QTemporaryDir out;
    const TPreparedPhoto a = PreparePhoto(Fixture("small.bmp"), {}, out.path());
    const TPreparedPhoto b = PreparePhoto(Fixture("small.bmp"), {}, out.path());
    EXPECT_NE(a.Path, b.Path);
    EXPECT_TRUE(QFileInfo::exists(a.Path) && QFileInfo::exists(b.Path));
}

// Formats are detected from the first bytes alone, never from the name. An ftyp box with brand
// heic is Heif, avif is Unknown, and RIFF with WEBP is WebP. Heif is accepted and Bmp is not.
TEST(PhotoPrep, FormatsAreKnownByTheirContent) {
    EXPECT_EQ(DetectPhotoFormat(ReadBytes(Fixture("small.bmp")).left(32)), TPhotoFormat::Bmp);
    EXPECT_EQ(DetectPhotoFormat(ReadBytes(Fixture("big.png")).left(32)), TPhotoFormat::Png);
    EXPECT_EQ(DetectPhotoFormat(QByteArray("\0\0\0\x18"
                                           "ftypheic\0\0\0\0",
                                           16)),
              TPhotoFormat::Heif);
    EXPECT_EQ(DetectPhotoFormat(QByteArray("\0\0\0\x18"
                                           "ftypavif\0\0\0\0",
                                           16)),
              TPhotoFormat::Unknown);
    EXPECT_EQ(DetectPhotoFormat(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)), TPhotoFormat::WebP);
    EXPECT_TRUE(FacebookTakes(TPhotoFormat::Heif));
    EXPECT_FALSE(FacebookTakes(TPhotoFormat::Bmp));
}

} // namespace
