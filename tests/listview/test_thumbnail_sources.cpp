// Which way LoadThumbnail makes a thumbnail of camera-like photos (the embedded preview
// or a reduced decode), and that either way the user sees the same picture.

#include "ExifTestUtil.h"
#include "ListviewTestUtil.h"
#include "common/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace lvtest;

namespace {

// Four coloured quarters over a soft gradient: any turn or mirror shows, and it
// compresses like a photo.
QImage QuarterPhoto(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    const QRgb quarters[4] = {qRgb(220, 40, 40), qRgb(40, 200, 40), qRgb(40, 60, 220),
                              qRgb(230, 220, 40)};
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb q = quarters[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            const int shade = (x + y) * 30 / (w + h);
            line[x] = qRgb(qBound(0, qRed(q) - shade, 255), qBound(0, qGreen(q) - shade, 255),
                           qBound(0, qBlue(q) - shade, 255));
        }
    }
    return img;
}

// Mean difference per channel over the whole picture.
double MeanDifference(const QImage &a, const QImage &b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(r));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) {
            sum += std::abs(qRed(p[c]) - qRed(q[c])) + std::abs(qGreen(p[c]) - qGreen(q[c])) +
                   std::abs(qBlue(p[c]) - qBlue(q[c]));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

// A 4:3 preview of a 3:2 photo, with black bands above and below, as cameras make them.
QByteArray LetterboxedPreview(const QImage &photo) {
    QImage preview(160, 120, QImage::Format_RGB32);
    preview.fill(Qt::black);
    QPainter(&preview).drawImage(QRect(0, 7, 160, 106), photo);
    return JpegBytes(preview, 85);
}

// Sets the 32-bit value of an entry of the preview's directory in a little-endian block
// made by ExifTiff (directory at 26, entries of 12 bytes from 28, value at +8).
QByteArray WithPreviewEntry(QByteArray tiff, int entry, quint32 value) {
    for (int i = 0; i < 4; ++i)
        tiff[28 + 12 * entry + 8 + i] = char((value >> (8 * i)) & 0xFF);
    return tiff;
}

} // namespace

TEST(ThumbnailSources, PreviewOrDecodeLooksTheSame) {
    QTemporaryDir dir;
    const QImage photo = QuarterPhoto(400, 300);
    const QImage wide = QuarterPhoto(450, 300);
    const QByteArray preview =
        JpegBytes(photo.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
    const QByteArray plain = JpegBytes(photo);
    const QByteArray tiff = ExifTiff(1, preview);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "PNG");
    }

    struct Case {
        QString name;
        QByteArray bytes;
        int box;
        TThumbSource source;
        QSize size;
    };
    QList<Case> cases = {
        {QStringLiteral("preview.jpg"),
         CameraJpeg(photo, 1, {160, 120}),
         100,
         TThumbSource::Preview,
         {100, 75}},
        {QStringLiteral("big-endian.jpg"),
         WithExif(plain, 1, preview, true),
         100,
         TThumbSource::Preview,
         {100, 75}},
        {QStringLiteral("preview-smaller-than-box.jpg"),
         CameraJpeg(photo, 1, {160, 120}),
         200,
         TThumbSource::Decode,
         {200, 150}},
        {QStringLiteral("too-small.jpg"),
         CameraJpeg(photo, 1, {80, 60}),
         100,
         TThumbSource::Decode,
         {100, 75}},
        {QStringLiteral("letterboxed.jpg"),
         WithExif(JpegBytes(wide), 1, LetterboxedPreview(wide)),
         100,
         TThumbSource::Decode,
         {100, 66}},
        {QStringLiteral("no-preview.jpg"),
         WithExif(plain, 1),
         100,
         TThumbSource::Decode,
         {100, 75}},
        {QStringLiteral("preview-offset-outside.jpg"),
         WithExifTiff(plain, WithPreviewEntry(tiff, 1, 0xFFFFFFF0u)),
         100,
         TThumbSource::Decode,
         {100, 75}},
        {QStringLiteral("preview-length-outside.jpg"),
         WithExifTiff(plain, WithPreviewEntry(tiff, 2, quint32(preview.size()) + 1)),
         100,
         TThumbSource::Decode,
         {100, 75}},
        {QStringLiteral("exif-cut-short.jpg"),
         WithExifTiff(plain, tiff.left(40)),
         100,
         TThumbSource::Decode,
         {100, 75}},
        {QStringLiteral("exif-garbage.jpg"),
         WithExifTiff(plain, QByteArray(300, '\xA5')),
         100,
         TThumbSource::Decode,
         {100, 75}},
        {QStringLiteral("picture.png"), png, 100, TThumbSource::Decode, {100, 75}},
    };
    // Stored as the camera held it: the preview is turned as the photo is.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        cases.append({QStringLiteral("orientation%1.jpg").arg(orientation),
                      CameraJpeg(photo, orientation, {160, 120}), 100, TThumbSource::Preview,
                      orientation >= 5 ? QSize(75, 100) : QSize(100, 75)});
    }

    for (const Case &c : std::as_const(cases)) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.filePath(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();

        QImage thumb;
        TThumbSource source = TThumbSource::None;
        ASSERT_TRUE(LoadThumbnail(path, c.box, c.box, thumb, &source));
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(thumb.size(), c.size);
        EXPECT_FALSE(thumb.hasAlphaChannel());

        QImage decoded;
        TThumbSource decodedBy = TThumbSource::None;
        ASSERT_TRUE(LoadThumbnail(path, c.box, c.box, decoded, &decodedBy,
                                  {.ReadCache = false, .UsePreview = false, .WriteCache = false}));
        ASSERT_EQ(decodedBy, TThumbSource::Decode);
        ASSERT_EQ(decoded.size(), thumb.size());
        EXPECT_LT(MeanDifference(thumb, decoded), 8.0);
    }
}

TEST(ThumbnailSources, TurnedPreviewStandsUpright) {
    // Orientation 6 ("turn 90 degrees clockwise"): the stored top-left quarter (red) is
    // the upright top-right one; the stored bottom-left quarter (blue) the top-left one.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("turned.jpg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(CameraJpeg(QuarterPhoto(400, 300), 6, {160, 120}));
    f.close();
    QImage thumb;
    TThumbSource source = TThumbSource::None;
    ASSERT_TRUE(LoadThumbnail(path, 100, 100, thumb, &source));
    ASSERT_EQ(source, TThumbSource::Preview);
    ASSERT_EQ(thumb.size(), QSize(75, 100));
    const QColor topLeft = thumb.pixelColor(15, 20), topRight = thumb.pixelColor(60, 20);
    EXPECT_GT(topLeft.blue(), 150);
    EXPECT_LT(topLeft.red(), 100);
    EXPECT_GT(topRight.red(), 150);
    EXPECT_LT(topRight.blue(), 100);
}
