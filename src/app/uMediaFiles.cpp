#include "app/uMediaFiles.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// An open file descriptor, closed on scope exit.
struct TFd {
    int Fd = -1;
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() {
        if (Fd >= 0)
            ::close(Fd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
};

// Opens for reading without ever waiting (a FIFO with no writer, a device).
int OpenNonBlocking(const QByteArray &path) {
    return ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

QByteArray ReadAt(int fd, qint64 offset, qint64 length) {
    QByteArray out(qsizetype(length), '\0');
    qint64 done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, out.data() + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    out.truncate(qsizetype(done));
    return out;
}

constexpr qint64 kTail = 64 * 1024;
constexpr qint64 kBlock = 1024 * 1024;

// Whether `needle` occurs in the file from `from` on: the tail first, the rest
// only when the tail does not hold it.
bool FoundFrom(int fd, qint64 size, qint64 from, const QByteArray &needle) {
    const qint64 tailStart = std::max(from, size - kTail);
    if (ReadAt(fd, tailStart, size - tailStart).contains(needle))
        return true;
    for (qint64 pos = from; pos < tailStart; pos += kBlock - needle.size()) {
        const qint64 len = std::min(kBlock, size - pos);
        if (ReadAt(fd, pos, len).contains(needle))
            return true;
    }
    return false;
}

// Where a JPEG's entropy-coded data starts (after its first start-of-scan
// header); -1 when the headers end early, 0 when the file is not a JPEG.
qint64 JpegScanStart(int fd, qint64 size) {
    if (ReadAt(fd, 0, 2) != QByteArray("\xFF\xD8", 2))
        return 0;
    qint64 pos = 2;
    for (;;) {
        const QByteArray head = ReadAt(fd, pos, 4);
        if (head.size() < 2 || quint8(head[0]) != 0xFF)
            return -1;
        const quint8 marker = quint8(head[1]);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || head.size() < 4)
            return -1; // ends before any picture data
        const qint64 length = (qint64(quint8(head[2])) << 8) | quint8(head[3]);
        if (length < 2 || pos + 2 + length > size)
            return -1;
        pos += 2 + length;
        if (marker == 0xDA)
            return pos;
    }
}

} // namespace

QString MediaFileRefusal(const QString &path) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::stat(encoded.constData(), &st) != 0) {
        // A name that was not valid UTF-8 reached us with replacement
        // characters: no file has that name, and none could be sent under it.
        if (path.contains(QChar::ReplacementCharacter))
            return u"Media.Refused.Name"_s;
        return {}; // a missing file is listed and fails with its reason later
    }
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return u"Media.Refused.Folder"_s;
    if (S_ISFIFO(st.st_mode))
        return u"Media.Refused.Fifo"_s;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return u"Media.Refused.Device"_s;
    return u"Media.Refused.Special"_s;
}

QString PictureDamage(const QString &path) {
    const QByteArray encoded = QFile::encodeName(path);
    const TFd fd(OpenNonBlocking(encoded));
    struct stat st {};
    if (fd.Fd < 0 || ::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {}; // refused or reported elsewhere
    const qint64 size = st.st_size;
    if (size == 0)
        return u"Media.Damaged.Undecodable"_s;

    const qint64 jpegScan = JpegScanStart(fd.Fd, size);
    if (jpegScan < 0)
        return u"Media.Damaged.Truncated"_s;
    // Qt's reader pads a JPEG that stops short and calls it a success: the
    // end-of-image marker is what tells a whole one. Inside the picture data
    // 0xFF is always followed by 0x00 or a restart marker, so the first
    // 0xFF 0xD9 after the scan header is the end.
    if (jpegScan > 0)
        return FoundFrom(fd.Fd, size, jpegScan, QByteArray("\xFF\xD9", 2))
                   ? QString()
                   : u"Media.Damaged.Truncated"_s;

    static const QByteArray kPng("\x89PNG\r\n\x1A\n", 8);
    if (ReadAt(fd.Fd, 0, 8) == kPng)
        return FoundFrom(fd.Fd, size, 8, QByteArray("IEND\xAE\x42\x60\x82", 8))
                   ? QString()
                   : u"Media.Damaged.Truncated"_s;

    // Other formats: the reader must know the content and read the picture.
    QFile file;
    if (!file.open(fd.Fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return u"Media.Damaged.Undecodable"_s;
    if (reader.read().isNull())
        return u"Media.Damaged.Undecodable"_s;
    return {};
}

TListFileRead ReadListFile(const QString &path, qint64 maxBytes) {
    TListFileRead out;
    const TFd fd(OpenNonBlocking(QFile::encodeName(path)));
    if (fd.Fd < 0) {
        out.Refusal = u"Media.List.Unreadable"_s;
        out.Detail = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    struct stat st {};
    if (::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.Refusal = u"Media.List.NotAFile"_s;
        return out;
    }
    if (st.st_size > maxBytes) {
        out.Refusal = u"Media.List.TooLarge"_s;
        return out;
    }
    // Read one byte beyond the limit, so a file that grew since is caught.
    out.Bytes = ReadAt(fd.Fd, 0, maxBytes + 1);
    if (out.Bytes.size() > maxBytes) {
        out.Bytes.clear();
        out.Refusal = u"Media.List.TooLarge"_s;
    }
    return out;
}
