/*
 * Prepares a photo for sending by reading its head and what the image reader reports (format,
 * bytes, stored and upright size, quarter turn, animation), then deciding whether it must be
 * re-encoded. Fitting decodes with a libjpeg reduction where possible, scales to the exact size,
 * flattens transparency onto white and writes a JPEG, lowering quality until the byte limit holds.
 * It then carries the metadata over through CopyMetadataToFitted. When no fitting happens and
 * location removal is asked, a permission-adjusted copy is stripped of location instead. Failures
 * to fit or strip are added as notes rather than stopping the call.
 */
#include "photo/PhotoPrep.h"

#include "photo/PhotoMeta.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The name QImageReader is told to use; both readers here also decide from content, so a wrong
// guess from the head is corrected.
QByteArray QtFormatName(TPhotoFormat aFormat) {
    switch (aFormat) {
    case TPhotoFormat::Jpeg:
        return "jpeg";
    case TPhotoFormat::Png:
        return "png";
    case TPhotoFormat::Gif:
        return "gif";
    case TPhotoFormat::Tiff:
        return "tiff";
    case TPhotoFormat::Bmp:
        return "bmp";
    case TPhotoFormat::WebP:
        return "webp";
    case TPhotoFormat::Heif:
    case TPhotoFormat::Unknown:
        break;
    }
    return {}; // let the reader judge by the content
}

QString SizeText(QSize aSize) {
    return QString::number(aSize.width()) + u" × "_s + QString::number(aSize.height());
}

QString BytesText(qint64 aBytes) {
    // Below one million bytes this rounds up to whole KB, so 1 byte shows as 1 KB and 999 001 as
    // 1000 KB; from one million it shows MB with one decimal, e.g. 2 340 000 gives 2.3 MB.
    if (aBytes < 1'000'000)
        return QString::number((aBytes + 999) / 1000) + u" KB"_s;
    return QString::number(double(aBytes) / 1e6, 'f', 1) + u" MB"_s;
}

// What the file's head and the image reader tell without decoding the picture.
struct TProbe {
    TPhotoFormat Format = TPhotoFormat::Unknown;
    qint64 Bytes = 0;
    QSize Stored;        // as stored; invalid when the reader cannot tell
    QSize Upright;       // with the orientation applied
    bool Turned = false; // the orientation turns the picture by a quarter
    bool Animated = false;
};

// aFile must be open; only its size and first 32 bytes are used, while the reader opens aPath
// itself and reads no pixels.
TProbe Probe(const QString &aPath, QFile &aFile) {
    TProbe probe;
    probe.Bytes = aFile.size();
    probe.Format = DetectPhotoFormat(aFile.read(32));
    QImageReader reader(aPath, QtFormatName(probe.Format));
    reader.setDecideFormatFromContent(true);
    probe.Stored = reader.size();
    probe.Upright = probe.Stored;
    // The Rotate90 bit is set by every quarter-turn transformation, including 270 degrees and the
    // mirrored ones, so this one test decides whether width and height swap.
    probe.Turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (probe.Turned)
        probe.Upright.transpose();
    if (probe.Format == TPhotoFormat::Gif)
        probe.Animated = reader.imageCount() > 1;
    return probe;
}

// The largest libjpeg reduction (1/2, 1/4 or 1/8) whose picture still holds aTarget;
// 1 when none does.
int JpegReduction(QSize aStored, QSize aTarget) {
    // The division rounds up. For aStored 6000×4000 and aTarget 1400×933: 8 gives 750×500 and 4
    // gives 1500×1000, which holds it, so 4 is returned.
    for (int denom : {8, 4, 2}) {
        const int w = (aStored.width() + denom - 1) / denom;
        const int h = (aStored.height() + denom - 1) / denom;
        if (w >= aTarget.width() && h >= aTarget.height())
            return denom;
    }
    return 1;
}

// The picture fitted within the long-side limit and upright, on white where it was
// transparent. Decoding lets libjpeg skip what the reduction does not need, so a 24 MP
// photo is never held whole; one smooth scale then gives the exact size.
QImage DecodeFitted(const QString &aPath, const TProbe &aProbe, QString &aError) {
    QImageReader reader(aPath, QtFormatName(aProbe.Format));
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // The target stays in stored orientation because setScaledSize works before the
    // auto-transform. With a limit of 1500, a 3000×1000 picture gives scale 0.5 and 1500×500, each
    // side at least 1.
    QSize target = aProbe.Stored;
    const int longSide = std::max(target.width(), target.height());
    if (longSide > PhotoLimits::kLongSide) {
        const double scale = double(PhotoLimits::kLongSide) / longSide;
        target = QSize(std::max(1, int(target.width() * scale + 0.5)),
                       std::max(1, int(target.height() * scale + 0.5)));
    }
    // An invalid target means the reader could not tell the size; the reduction is then skipped,
    // and so is a picture already within the limit.
    if (aProbe.Format == TPhotoFormat::Jpeg && target.isValid() && target != aProbe.Stored) {
        // The reduced size is asked exactly, so the reader does no scaling of its own.
        const int denom = JpegReduction(aProbe.Stored, target);
        if (denom > 1)
            reader.setScaledSize(QSize((aProbe.Stored.width() + denom - 1) / denom,
                                       (aProbe.Stored.height() + denom - 1) / denom));
    }
    QImage image;
    if (!reader.read(&image)) {
        aError = reader.errorString();
        return {};
    }
    // Kept so it can be put back at the end: the flattened image is new and starts without the
    // decoded colour space.
    const QColorSpace colorSpace = image.colorSpace();
    if (target.isValid()) {
        // Auto-transform makes the decoded image upright, so a turned picture is compared with the
        // transposed target; a stored 4000×3000 target 2000×1500 becomes 1500×2000.
        const QSize upright = aProbe.Turned ? target.transposed() : target;
        if (image.size() != upright)
            image = image.scaled(upright, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        // The size was not known before decoding.
        const int side = std::max(image.width(), image.height());
        if (side > PhotoLimits::kLongSide)
            image = image.scaled(PhotoLimits::kLongSide, PhotoLimits::kLongSide,
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // JPEG stores no transparency, so transparent areas are painted over white rather than left to
    // the encoder.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(flat);
    }
    image.setColorSpace(colorSpace);
    return image;
}

bool WriteJpeg(const QImage &aImage, const QString &aPath, int aQuality, QString &aError) {
    QImageWriter writer(aPath, "jpeg");
    writer.setQuality(aQuality);
    if (writer.write(aImage))
        return true;
    // The partial file is removed so no broken JPEG stays behind and the next write starts afresh.
    aError = writer.errorString();
    QFile::remove(aPath);
    return false;
}

// A free name for aName in aFolder: the name itself, else "name (2).ext" and so on, so
// that Facebook still sees the photo's own name.
QString FreePath(const QString &aFolder, const QString &aName) {
    const QFileInfo info(aName);
    QString path = QDir(aFolder).filePath(aName);
    // "IMG.jpg" taken gives "IMG (2).jpg", then "IMG (3).jpg", until a name is free.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(aFolder).filePath(info.completeBaseName() + u" ("_s + QString::number(n) +
                                      u")."_s + info.suffix());
    return path;
}

} // namespace

// Each test checks a leading signature, so a head shorter than it never matches; the size checks
// keep mid inside the 12 bytes that WebP and the ISO media ftyp box need.
TPhotoFormat DetectPhotoFormat(const QByteArray &aHead) {
    if (aHead.startsWith("\xFF\xD8\xFF"))
        return TPhotoFormat::Jpeg;
    if (aHead.startsWith("\x89PNG\r\n\x1A\n"))
        return TPhotoFormat::Png;
    if (aHead.startsWith("GIF87a") || aHead.startsWith("GIF89a"))
        return TPhotoFormat::Gif;
    if (aHead.startsWith(QByteArray("II*\0", 4)) || aHead.startsWith(QByteArray("MM\0*", 4)))
        return TPhotoFormat::Tiff;
    if (aHead.startsWith("BM"))
        return TPhotoFormat::Bmp;
    if (aHead.size() >= 12 && aHead.startsWith("RIFF") && aHead.mid(8, 4) == "WEBP")
        return TPhotoFormat::WebP;
    if (aHead.size() >= 12 && aHead.mid(4, 4) == "ftyp") {
        static const char *const kHeifBrands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                                  "heis", "hevm", "hevs", "mif1", "msf1"};
        const QByteArray brand = aHead.mid(8, 4);
        for (const char *b : kHeifBrands) {
            if (brand == b)
                return TPhotoFormat::Heif;
        }
    }
    return TPhotoFormat::Unknown;
}

// Every detected format except BMP counts as accepted, HEIF included.
bool FacebookTakes(TPhotoFormat aFormat) {
    return aFormat != TPhotoFormat::Unknown && aFormat != TPhotoFormat::Bmp;
}

TPreparedPhoto PreparePhoto(const QString &aSource, const TPhotoPrepOptions &aOptions,
                            const QString &aFolder) {
    TPreparedPhoto result;
    result.Source = result.Path = aSource;
    const QString name = QFileInfo(aSource).fileName();
    QFile file(aSource);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const TProbe probe = Probe(aSource, file);
    file.close();
    result.Size = probe.Bytes;
    result.Dimensions = probe.Upright;

    // tooLarge counts bytes and tooBig counts pixels; tooBig stays false when the reader could not
    // tell the size.
    const bool tooLarge = probe.Bytes > PhotoLimits::kMaxBytes;
    const bool tooBig =
        probe.Stored.isValid() &&
        std::max(probe.Stored.width(), probe.Stored.height()) > PhotoLimits::kLongSide;
    const bool refused = !FacebookTakes(probe.Format);
    bool fit = false;
    // With Fit, any broken limit re-encodes. Without it, only a refused format, or too many bytes
    // in GraphMode, forces re-encoding, with a note saying why; too many pixels alone keeps the
    // original.
    if (aOptions.Fit) {
        fit = tooLarge || tooBig || refused;
    } else if (refused) {
        fit = true;
        result.Notes << TPrepNote{u"Prep.OriginalFormat"_s, {name}};
    } else if (aOptions.GraphMode && tooLarge) {
        fit = true;
        result.Notes << TPrepNote{u"Prep.OriginalTooLarge"_s, {name}};
    }

    if (fit) {
        QString error;
        QImage image = DecodeFitted(aSource, probe, error);
        if (!image.isNull()) {
            if (probe.Animated)
                result.Notes << TPrepNote{u"Prep.AnimatedStill"_s, {name}};
            const QString target =
                FreePath(aFolder, QFileInfo(aSource).completeBaseName() + u".jpg"_s);
            // Each retry rewrites the same target 10 lower; the loop ends at quality 60 or less,
            // so the last file may still exceed the byte limit.
            int quality = PhotoLimits::kQuality;
            bool written = WriteJpeg(image, target, quality, error);
            // A picture of fine noise can stay above the limit at 2048 pixels.
            while (written && QFileInfo(target).size() > PhotoLimits::kMaxBytes && quality > 60) {
                quality -= 10;
                written = WriteJpeg(image, target, quality, error);
            }
            if (written) {
                if (quality != PhotoLimits::kQuality)
                    result.Notes << TPrepNote{u"Prep.LowerQuality"_s,
                                              {name, QString::number(quality)}};
                // The upright size of the final image is passed; a metadata failure leaves the
                // fitted file in use with only a note.
                const TMetaStep meta =
                    CopyMetadataToFitted(aSource, target, image.size(), aOptions.RemoveLocation);
                if (!meta.Ok)
                    result.Notes << TPrepNote{u"Prep.MetadataNotCopied"_s, {name, meta.Problem}};
                result.Path = target;
                result.Temporary = true;
                result.Fitted = true;
                result.Size = QFileInfo(target).size();
                result.Dimensions = image.size();
                result.Notes << TPrepNote{
                    u"Prep.Fitted"_s,
                    {name, SizeText(image.size()), BytesText(result.Size),
                     probe.Upright.isValid() ? SizeText(probe.Upright) : u"?"_s,
                     BytesText(probe.Bytes)}};
                // Returns before the location step, because CopyMetadataToFitted already dropped
                // location when RemoveLocation was asked.
                return result;
            }
        }
        // Reached when decoding or every write failed; the original is then kept and still goes
        // through location removal below.
        result.Notes << TPrepNote{u"Prep.CannotFit"_s, {name, error}};
    }

    if (!aOptions.RemoveLocation)
        return result;
    const TMetaStep found = FindLocation(aSource);
    if (!found.Ok) {
        // Formats without metadata exiv2 knows have no location to remove.
        if (probe.Format != TPhotoFormat::Bmp && probe.Format != TPhotoFormat::Unknown)
            result.Notes << TPrepNote{u"Prep.LocationKept"_s, {name, found.Problem}};
        return result;
    }
    if (!found.Changed)
        return result;
    // Keeps the photo's own name, or the first free numbered one.
    const QString copy = FreePath(aFolder, name);
    if (!QFile::copy(aSource, copy)) {
        result.Notes << TPrepNote{u"Prep.LocationKept"_s, {name, u"cannot copy the file"_s}};
        return result;
    }
    // Gives the owner write access so exiv2 can rewrite the copy in place, whatever permissions it
    // was created with.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const TMetaStep removed = RemoveLocation(copy);
    if (!removed.Ok) {
        // The half-done copy is dropped, and Path still names the source.
        QFile::remove(copy);
        result.Notes << TPrepNote{u"Prep.LocationKept"_s, {name, removed.Problem}};
        return result;
    }
    result.Path = copy;
    result.Temporary = true;
    // Dimensions stay as probed, since only the metadata of the copy changed.
    result.Size = QFileInfo(copy).size();
    return result;
}
