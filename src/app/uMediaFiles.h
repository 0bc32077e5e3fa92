#pragma once

// Checks of the files a media page is given, before they are listed: only
// regular files whose names survive the trip to the disk and back, pictures
// that can be decoded to their end, and list files read without blocking and
// within a size limit.

#include <QByteArray>
#include <QString>

// Why a path cannot be listed as a file to upload (a language key of
// "AppRes", "Media.Refused.*"), or empty when it can: it names a regular file
// (after links) under a name the program can represent.
QString MediaFileRefusal(const QString &path);

// Why a picture cannot be uploaded as it is (a language key,
// "Media.Damaged.*"), or empty when it looks whole: its format is readable,
// and a JPEG's data goes on to its end-of-image marker, a PNG's to its end
// chunk. Reads the head and the tail of the file, and the whole file only when
// data follows the end (a camera's trailer).
QString PictureDamage(const QString &path);

// Largest list file read (larger ones are refused with a message).
inline constexpr qint64 kListFileMaxBytes = 8 * 1024 * 1024;

struct TListFileRead {
    QByteArray Bytes;
    QString Refusal; // language key when the file is not read; empty when it was
    QString Detail;  // the system's reason, when there is one
};

// Reads a list file: a regular file only (after links), opened without
// blocking (a FIFO or a device is refused, not waited on), of at most maxBytes.
TListFileRead ReadListFile(const QString &path, qint64 maxBytes = kListFileMaxBytes);
