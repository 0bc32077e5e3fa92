#pragma once

// Builds camera-like JPEG files for the tests and the benchmark: an EXIF block with an
// orientation in its first directory and, when given, a JPEG preview in its second.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cmath>

namespace lvtest {

inline QByteArray JpegBytes(const QImage &aImage, int aQuality = 90) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    aImage.save(&buffer, "JPEG", aQuality);
    return out;
}

// The TIFF structure of an EXIF block, little- or big-endian.
inline QByteArray ExifTiff(int aOrientation, const QByteArray &aPreview, bool aBigEndian = false) {
    QByteArray t;
    const auto u16 = [&](int v) {
        if (aBigEndian) {
            t += char((v >> 8) & 0xFF);
            t += char(v & 0xFF);
        } else {
            t += char(v & 0xFF);
            t += char((v >> 8) & 0xFF);
        }
    };
    const auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = aBigEndian ? 24 - 8 * i : 8 * i;
            t += char((v >> shift) & 0xFF);
        }
    };
    const auto entry = [&](int tag, int type, quint32 value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == 3) { // a SHORT sits in the first two bytes of the value field
            u16(int(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    t += aBigEndian ? QByteArray("MM") : QByteArray("II");
    u16(42);
    u32(8); // first directory right after the header
    const bool preview = !aPreview.isEmpty();
    u16(1);
    entry(0x0112, 3, quint32(aOrientation));
    u32(preview ? 8 + 18 : 0); // the second directory follows the first
    if (preview) {
        const quint32 data = 8 + 18 + 42;
        u16(3);
        entry(0x0103, 3, 6); // JPEG compression
        entry(0x0201, 4, data);
        entry(0x0202, 4, quint32(aPreview.size()));
        u32(0);
        t += aPreview;
    }
    return t;
}

// aJpeg with an APP1 segment holding aTiff inserted after its start-of-image marker.
inline QByteArray WithExifTiff(const QByteArray &aJpeg, const QByteArray &aTiff) {
    const QByteArray payload = QByteArray("Exif\0\0", 6) + aTiff;
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char((length >> 8) & 0xFF);
    app1 += char(length & 0xFF);
    return aJpeg.left(2) + app1 + payload + aJpeg.mid(2);
}

inline QByteArray WithExif(const QByteArray &aJpeg, int aOrientation,
                           const QByteArray &aPreview = {}, bool aBigEndian = false) {
    return WithExifTiff(aJpeg, ExifTiff(aOrientation, aPreview, aBigEndian));
}

// A camera-like photo: aImage with an orientation tag and a preview of it scaled to
// aPreviewSize (none when empty).
inline QByteArray CameraJpeg(const QImage &aImage, int aOrientation, QSize aPreviewSize,
                             int aQuality = 90) {
    const QByteArray preview =
        aPreviewSize.isEmpty()
            ? QByteArray()
            : JpegBytes(
                  aImage.scaled(aPreviewSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
    return WithExif(JpegBytes(aImage, aQuality), aOrientation, preview);
}

} // namespace lvtest
