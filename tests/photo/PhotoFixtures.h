#pragma once

// Photos for the preparation tests and the benchmark, made on the spot: camera-like
// JPEGs (a picture that compresses like a photo, EXIF with a thumbnail, GPS, an
// orientation, a colour profile) and the metadata helpers to write and inspect them.

#include "photo/PhotoExiv2.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace phototest {

// Smooth colour fields with grain, so that a JPEG of it is about as large as a camera's:
// about 8 MB at 6000 x 4000 and quality 92. Quick enough for 24 MP in a test.
inline QImage MakePhoto(int aWidth, int aHeight, quint32 aSeed = 1, int aGrain = 24) {
    QImage image(aWidth, aHeight, QImage::Format_RGB32);
    quint32 state = aSeed * 2654435761u + 1;
    for (int y = 0; y < aHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int gy = y * 255 / aHeight;
        for (int x = 0; x < aWidth; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int gx = x * 255 / aWidth;
            const int grain = int(state % unsigned(aGrain)) - aGrain / 2;
            const int r = gx + grain, g = gy + grain, b = (gx + gy) / 2 - grain;
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

inline QByteArray Encode(const QImage &aImage, const char *aFormat, int aQuality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    aImage.save(&buffer, aFormat, aQuality);
    return bytes;
}

inline bool WriteBytes(const QString &aPath, const QByteArray &aBytes) {
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aBytes) == aBytes.size();
}

inline QByteArray ReadBytes(const QString &aPath) {
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Changes a file's metadata through exiv2.
inline void EditMetadata(const QString &aPath, const std::function<void(Exiv2::Image &)> &aEdit) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(aPath.toStdString());
    image->readMetadata();
    aEdit(*image);
    image->writeMetadata();
}

inline void SetLangAlt(Exiv2::XmpData &aXmp, const char *aKey, const std::string &aText) {
    Exiv2::LangAltValue value("lang=x-default " + aText);
    aXmp.add(Exiv2::XmpKey(aKey), &value);
}

// GPS in EXIF and in XMP, as phones write it.
inline void AddLocation(Exiv2::Image &aImage) {
    Exiv2::ExifData &exif = aImage.exifData();
    exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 8/1 2400/100";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "11/1 34/1 4200/100";
    aImage.xmpData()["Xmp.exif.GPSLatitude"] = "48,8.4N";
    aImage.xmpData()["Xmp.exif.GPSLongitude"] = "11,34.7E";
}

// What a camera writes besides the picture: make, model, date, orientation and a
// thumbnail.
inline void AddCameraExif(Exiv2::Image &aImage, int aOrientation, const QImage &aPicture) {
    Exiv2::ExifData &exif = aImage.exifData();
    exif["Exif.Image.Make"] = "Lumafinch Test Camera";
    exif["Exif.Image.Model"] = "LT-24";
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(aOrientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2026:07:14 18:30:00";
    exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(aPicture.width());
    exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(aPicture.height());
    const QByteArray thumb = Encode(aPicture.scaled(160, 120), "JPEG", 80);
    Exiv2::ExifThumb(exif).setJpegThumbnail(
        reinterpret_cast<const Exiv2::byte *>(thumb.constData()), long(thumb.size()));
}

// A camera-like JPEG file: aPicture at aQuality with camera EXIF, and GPS when asked.
inline bool WriteCameraJpeg(const QString &aPath, const QImage &aPicture, int aOrientation,
                            bool aLocation, int aQuality = 92) {
    if (!WriteBytes(aPath, Encode(aPicture, "JPEG", aQuality)))
        return false;
    EditMetadata(aPath, [&](Exiv2::Image &image) {
        AddCameraExif(image, aOrientation, aPicture);
        if (aLocation)
            AddLocation(image);
    });
    return true;
}

// What the tests look at in a file's metadata.
struct TMetaView {
    bool Readable = false;
    bool ExifGps = false;
    bool XmpGps = false;
    int Orientation = 0; // 0: none
    bool Thumbnail = false;
    bool ColourProfile = false;
    long PixelX = 0, PixelY = 0;
    std::string Make;
};

inline TMetaView ViewMetadata(const QString &aPath) {
    TMetaView view;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(aPath.toStdString());
        image->readMetadata();
        view.Readable = true;
        const Exiv2::ExifData &exif = image->exifData();
        for (const auto &d : exif) {
            if (d.groupName() == "GPSInfo")
                view.ExifGps = true;
        }
        for (const auto &d : image->xmpData()) {
            if (d.key().rfind("Xmp.exif.GPS", 0) == 0)
                view.XmpGps = true;
        }
        auto o = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (o != exif.end())
            view.Orientation = int(o->toLong());
        Exiv2::ExifThumbC thumb(exif);
        view.Thumbnail = thumb.copy().size_ > 0;
        view.ColourProfile = image->iccProfileDefined();
        auto px = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
        auto py = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
        if (px != exif.end())
            view.PixelX = px->toLong();
        if (py != exif.end())
            view.PixelY = py->toLong();
        auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
        if (make != exif.end())
            view.Make = make->toString();
    } catch (const std::exception &) {
        view.Readable = false;
    }
    return view;
}

// The entropy-coded picture of a JPEG: everything from its first start-of-scan marker
// on. Equal for two files when only their metadata segments differ.
inline QByteArray JpegScanData(const QByteArray &aJpeg) {
    qsizetype pos = 2;
    while (pos + 4 <= aJpeg.size()) {
        if (uchar(aJpeg[pos]) != 0xFF)
            return {};
        const uchar marker = uchar(aJpeg[pos + 1]);
        if (marker == 0xDA)
            return aJpeg.mid(pos);
        const int length = uchar(aJpeg[pos + 2]) << 8 | uchar(aJpeg[pos + 3]);
        pos += 2 + length;
    }
    return {};
}

} // namespace phototest
