#pragma once

// The desktop's shared thumbnail cache (freedesktop thumbnail managing standard):
// "$XDG_CACHE_HOME/thumbnails/<size>/<MD5 of the file URI>.png", valid while its
// "Thumb::URI" and "Thumb::MTime" (and "Thumb::Size" when present) match the file.
// Everything here is safe to call on any thread.

#include <QByteArray>
#include <QImage>
#include <QString>

// The file URI of a path as GLib makes it, which is what names the cache files: the
// path's bytes as the file system sees them, with every byte outside GLib's allowed set
// written as %XX (upper-case). Qt escapes "[", "]", ";" and others differently.
QByteArray ThumbnailUri(const QByteArray &aNativeAbsolutePath);
// "<MD5 of aUri in lower-case hex>.png".
QString ThumbnailCacheFileName(const QByteArray &aUri);

// The cache's root folder ("…/thumbnails"): set explicitly, or else from
// $XDG_CACHE_HOME (when absolute) or ~/.cache at the time of the call.
QString ThumbnailCacheFolder();
void SetThumbnailCacheFolder(const QString &aFolder); // empty: back to the environment
// Whether thumbnails made here are written to the cache (on unless turned off).
bool ThumbnailCacheWriting();
void SetThumbnailCacheWriting(bool aOn);

struct TThumbCacheSize {
    const char *Folder; // "normal", "large", "x-large", "xx-large"
    int Pixels;         // the longer side of the thumbnails kept there
};
// The standard's sizes, smallest first.
extern const TThumbCacheSize kThumbCacheSizes[4];

// A picture file as the cache knows it.
struct TThumbCacheKey {
    QString Root;     // cache root at the time the key was made
    QByteArray Uri;   // "file:///…"
    QString FileName; // "<md5>.png"
    qint64 MTime = 0; // whole seconds, as stat reports them
    qint64 Size = 0;
    bool InCache = false; // the picture itself lies in the cache: never cached again
};
// False when the file cannot be stat'ed.
bool MakeThumbCacheKey(const QString &aFileName, TThumbCacheKey &aKey);

// The cached thumbnail of size folder aFolder when it is valid for the key; a null image
// otherwise.
QImage ReadCachedThumbnail(const TThumbCacheKey &aKey, const char *aFolder);
// Writes aPicture into aFolder as the standard asks: PNG with the keys, folders 0700,
// files 0600, written to a temporary file and renamed into place. False on failure
// (nothing is left behind).
bool WriteCachedThumbnail(const TThumbCacheKey &aKey, const char *aFolder, const QImage &aPicture);

// The standard's record of a file this program could not make a thumbnail of
// ("fail/<program>-<version>/"), so that it is not decoded again until it changes.
bool HasFailedThumbnail(const TThumbCacheKey &aKey);
bool WriteFailedThumbnail(const TThumbCacheKey &aKey);
// "<program>-<version>", the fail folder's name.
QString ThumbnailFailFolderName();
