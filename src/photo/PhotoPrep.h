#pragma once

// What is sent for one photo. Facebook keeps photos at most 2048 pixels on the long side
// and its Graph API refuses files over 4 MB or in formats other than JPEG, PNG, GIF,
// TIFF, HEIF and WebP. "Fit" makes a photo beyond any of these limits into a JPEG of at
// most 2048 pixels; everything else is sent as it is, byte for byte, unless its location
// must go, which then changes its metadata alone.
//
// Pure work on files: no event loop, no windows; safe on any thread once
// PhotoMetaInitialize has run.

#include <QSize>
#include <QString>
#include <QStringList>

struct TPhotoPrepOptions {
    bool Fit = true;            // "Fit for Facebook"; false: "Original"
    bool RemoveLocation = true; // strip EXIF GPS and XMP exif:GPS*
    // Graph API: with "Original", a file Facebook would refuse is still fitted.
    bool GraphMode = false;
};

// A line for the run's log: a key of the language table's "AppRes" section and its
// arguments ({1} is always the photo's file name).
struct TPrepNote {
    QString Key;
    QStringList Args;
    bool operator==(const TPrepNote &) const = default;
};

struct TPreparedPhoto {
    QString Source;
    // What to send: Source itself, or a file in the folder given to PreparePhoto.
    QString Path;
    bool Temporary = false; // Path is a file made here
    qint64 Size = 0;        // bytes of Path
    QSize Dimensions;       // pixels of what is sent, upright; invalid when not known
    bool Fitted = false;    // re-encoded as a JPEG
    QList<TPrepNote> Notes;
};

namespace PhotoLimits {
constexpr int kLongSide = 2048;
// Facebook's limit ("less than 4 MB"), counted in decimal megabytes so that a file
// just under 4 MiB is not refused.
constexpr qint64 kMaxBytes = 4'000'000;
constexpr int kQuality = 90;
} // namespace PhotoLimits

// The formats Facebook takes, by their content.
enum class TPhotoFormat { Unknown, Jpeg, Png, Gif, Tiff, Bmp, WebP, Heif };
TPhotoFormat DetectPhotoFormat(const QByteArray &aHead);
bool FacebookTakes(TPhotoFormat aFormat);

// Decides and makes what is sent for aSource. A file that must be made goes into
// aFolder (which must exist and be private), under the photo's own file name (".jpg"
// when re-encoded). A source that cannot be read is returned as the path to send, so
// that the sending step reports it as before.
TPreparedPhoto PreparePhoto(const QString &aSource, const TPhotoPrepOptions &aOptions,
                            const QString &aFolder);
