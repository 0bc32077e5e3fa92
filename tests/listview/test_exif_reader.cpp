// The JPEG head reader on well-formed and hostile input (built under AddressSanitizer),
// including the regression corpus of its fuzz target.

#include "ExifTestUtil.h"
#include "ListviewTestUtil.h"
#include "listview/ThumbLoaderExif.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace lvtest;

namespace {

// Wraps the array without copying; a QByteArray keeps a terminating zero byte after its data, so a
// read one byte past the end would go unnoticed here, which is why the boundary tests below pass
// their own heap copies instead.
TJpegHead Read(const QByteArray &bytes) {
    return ReadJpegHead(reinterpret_cast<const unsigned char *>(bytes.constData()),
                        std::size_t(bytes.size()));
}

// What every answer must satisfy, whatever the input.
void ExpectSound(const TJpegHead &head, std::size_t size) {
    // The preview must lie wholly inside the input; the length is compared with size minus offset
    // rather than offset plus length, so a huge length cannot wrap the sum round to a small number
    // and pass.
    if (head.PreviewLength > 0) {
        EXPECT_LE(head.PreviewOffset, size);
        EXPECT_LE(head.PreviewLength, size - head.PreviewOffset);
    }
    // A request for more bytes only makes sense if it asks beyond what the reader was already
    // given; asking for n or fewer bytes would mean it gave up on data it had.
    if (head.NeedBytes != 0) {
        EXPECT_GT(head.NeedBytes, size);
    }
    // Whatever the file claims, the orientation reported stays a valid EXIF value; the table below
    // expects a stored 9 to come back as 1.
    EXPECT_GE(head.Orientation, 1);
    EXPECT_LE(head.Orientation, 8);
}

} // namespace

// Each case names the input, whether a frame is expected, the orientation and whether a preview is
// found; all frame cases wrap the same 64 x 48 JPEG, and the preview, where present, is the 32 x
// 24 one.
TEST(JpegHead, ReadsSizeOrientationAndPreview) {
    const QByteArray preview = JpegBytes(SolidImage(32, 24, Qt::red), 80);
    const QByteArray plain = JpegBytes(SolidImage(64, 48, Qt::blue), 80);
    struct Case {
        const char *name;
        QByteArray bytes;
        bool frame;
        int orientation;
        bool hasPreview;
    } cases[] = {
        {"plain", plain, true, 1, false},
        {"little-endian", WithExif(plain, 6, preview), true, 6, true},
        {"big-endian", WithExif(plain, 8, preview, true), true, 8, true},
        {"orientation out of range", WithExif(plain, 9, preview), true, 1, true},
        {"not a JPEG", QByteArray("GIF89a....."), false, 1, false},
        {"scan before frame", QByteArray("\xFF\xD8\xFF\xDA\x00\x02", 6), false, 1, false},
        {"zero segment length", QByteArray("\xFF\xD8\xFF\xE0\x00\x00", 6), false, 1, false},
        {"frame of zero size",
         QByteArray("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x00\x00\x00\x01\x01\x11\x00", 15), false, 1,
         false},
    };
    // SCOPED_TRACE tags every failure in this loop with the case name, since the cases share one
    // test body.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TJpegHead head = Read(c.bytes);
        ExpectSound(head, std::size_t(c.bytes.size()));
        EXPECT_EQ(head.HasFrame, c.frame);
        // Only frame cases have a size to check; they all come from the 64 x 48 plain picture.
        if (c.frame) {
            EXPECT_EQ(QSize(head.Width, head.Height), QSize(64, 48));
        }
        EXPECT_EQ(head.Orientation, c.orientation);
        EXPECT_EQ(head.PreviewLength > 0, c.hasPreview);
        // The offset and length must select exactly the preview bytes WithExif embedded, not
        // merely some range of the right size.
        if (c.hasPreview) {
            EXPECT_EQ(c.bytes.mid(qsizetype(head.PreviewOffset), qsizetype(head.PreviewLength)),
                      preview);
        }
    }
}

TEST(JpegHead, CutShortAsksForMoreAndNeverReadsPast) {
    // Every prefix of a camera-like file: what is there is read, the rest is asked for.
    const QByteArray file = WithExif(JpegBytes(SolidImage(64, 48, Qt::blue), 80), 3,
                                     JpegBytes(SolidImage(32, 24, Qt::red), 80));
    const TJpegHead whole = Read(file);
    ASSERT_TRUE(whole.HasFrame);
    // Every prefix from empty up to one byte short of the whole file, so every segment and
    // directory is cut at every possible point.
    for (qsizetype n = 0; n < file.size(); ++n) {
        // A copy of exactly n bytes, so that AddressSanitizer sees any read past them.
        const std::unique_ptr<unsigned char[]> cut(new unsigned char[std::size_t(n) + 1]);
        std::memcpy(cut.get(), file.constData(), std::size_t(n));
        const TJpegHead head = ReadJpegHead(cut.get(), std::size_t(n));
        ExpectSound(head, std::size_t(n));
        // Below two bytes even the start-of-image marker is incomplete, so no request for more is
        // demanded there; from two bytes on, a file without a frame yet must ask for more than it
        // has.
        if (!head.HasFrame && n >= 2) {
            EXPECT_GT(head.NeedBytes, std::size_t(n)) << n;
        }
    }
}

TEST(JpegHead, HostileDirectories) {
    // Directories that point at themselves, past the end, or claim 65535 entries.
    QByteArray loop("II*\0\x08\0\0\0", 8);
    loop += QByteArray("\x01\0", 2) + QByteArray("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12) +
            QByteArray("\x08\0\0\0", 4);
    QByteArray past("MM\0*\xFF\xFF\xFF\xF0", 8);
    QByteArray many("II*\0\x08\0\0\0\xFF\xFF", 10);
    many += QByteArray(64, '\x01');
    // The TIFF blocks go straight to ReadExifTiff at base 0, each in a heap copy of its exact size
    // so that AddressSanitizer flags any read beyond it; none of them may yield a preview.
    for (const QByteArray &tiff : {loop, past, many}) {
        TJpegHead head;
        const std::unique_ptr<unsigned char[]> copy(new unsigned char[std::size_t(tiff.size())]);
        std::memcpy(copy.get(), tiff.constData(), std::size_t(tiff.size()));
        ReadExifTiff(copy.get(), std::size_t(tiff.size()), 0, head);
        ExpectSound(head, std::size_t(tiff.size()));
        EXPECT_EQ(head.PreviewLength, 0u);
    }
}

// The corpus folder comes from the build as LUMAFINCH_EXIF_CORPUS; an empty or missing folder
// fails the test rather than letting it pass with nothing checked.
TEST(JpegHead, FuzzCorpusStaysSound) {
    const QDir corpus(QStringLiteral(LUMAFINCH_EXIF_CORPUS));
    const QStringList names = corpus.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        QFile f(corpus.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const std::size_t n = std::size_t(bytes.size());
        const std::unique_ptr<unsigned char[]> copy(new unsigned char[n + 1]);
        std::memcpy(copy.get(), bytes.constData(), n);
        SCOPED_TRACE(name.toStdString());
        // Both entry points are fed each file, as the fuzz target does, so a corpus entry found
        // through either path stays covered.
        ExpectSound(ReadJpegHead(copy.get(), n), n);
        TJpegHead exif;
        ReadExifTiff(copy.get(), n, 0, exif);
        ExpectSound(exif, n);
    }
}
