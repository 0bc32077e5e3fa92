/*
 * Reads and writes entries of the shared desktop thumbnail cache. A file becomes a key by stat'ing
 * it and building its GLib-style URI, whose MD5 names the entry. Reads compare the PNG's
 * Thumb::URI, Thumb::MTime and optional Thumb::Size text with the key and give a null image on any
 * mismatch. Writes make the folders with mode 0700, put the keys in uncompressed tEXt chunks, and
 * publish through a temporary file and a rename. Failures are recorded as a 1x1 transparent entry
 * under the fail folder; the root override and the writing switch are shared process-wide.
 */
#include "listview/ThumbLoaderCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <array>
#include <atomic>
#include <mutex>
#include <string_view>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMAFINCH_VERSION
// Builds without a version get "0", so their fail folder is "lumafinch-0".
#define LUMAFINCH_VERSION "0"
#endif

const TThumbCacheSize kThumbCacheSizes[4] = {
    {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

namespace {

// An empty GFolder means the root is taken from the environment on each call; the mutex guards it
// against SetThumbnailCacheFolder running on another thread.
std::mutex GFolderMutex;
QString GFolder;
std::atomic<bool> GWriting{true};

const QString kKeyUri = QStringLiteral("Thumb::URI");
const QString kKeyMTime = QStringLiteral("Thumb::MTime");
const QString kKeySize = QStringLiteral("Thumb::Size");

// The bytes GLib leaves as they are in the path of a file URI; everything else,
// including every byte above 127, becomes %XX.
bool KeptInUri(unsigned char c) {
    static constexpr std::string_view kMarks = "!$&'()*+,-./:=@_~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && kMarks.find(char(c)) != std::string_view::npos);
}

// Creates the folder with mode 0700 when it is missing; an existing one is left as it is.
bool MakePrivateFolder(const QString &aPath) {
    const QByteArray path = QFile::encodeName(aPath);
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    // Only a missing parent (ENOENT) is retried; any other error, such as EACCES, ends here.
    if (errno != ENOENT)
        return false;
    const QString parent = QFileInfo(aPath).absolutePath();
    // parent == aPath stops the climb at the file-system root; parents made by mkpath get default
    // permissions, and only this last level gets 0700.
    if (parent == aPath || !QDir().mkpath(parent))
        return false;
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

// The reflected CRC-32 with polynomial 0xEDB88320, which PNG chunks carry; the table is built
// once, on the first call.
quint32 Crc32(const QByteArray &aData) {
    static const auto kTable = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : aData)
        c = kTable[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Big-endian, as PNG stores chunk lengths and CRCs: 13 becomes 00 00 00 0D.
void AppendU32(QByteArray &aOut, quint32 aValue) {
    for (int shift = 24; shift >= 0; shift -= 8)
        aOut += char((aValue >> shift) & 0xFF);
}

// A PNG of the picture with the keys as plain tEXt chunks right after the header, where
// every reader finds them before the pixels (Qt would compress longer ones).
QByteArray PngWithKeys(const QImage &aPicture,
                       const QList<std::pair<QByteArray, QByteArray>> &aKeys) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(aPicture))
            return {};
    }
    // 8 signature bytes, then IHDR's 4-byte length, 4-byte type, 13 data bytes and 4-byte CRC: 33
    // bytes.
    constexpr qsizetype kAfterHeader = 8 + 12 + 13; // signature, IHDR chunk
    if (png.size() < kAfterHeader || png.mid(12, 4) != "IHDR")
        return {};
    QByteArray chunks;
    for (const auto &[key, value] : aKeys) {
        const QByteArray body = QByteArray("tEXt") + key + '\0' + value;
        // The length excludes the four type bytes, while the CRC covers them: "Thumb::Size" + NUL
        // + "2048" gives length 16 and a CRC over 20 bytes.
        AppendU32(chunks, quint32(body.size() - 4));
        chunks += body;
        AppendU32(chunks, Crc32(body));
    }
    return png.insert(kAfterHeader, chunks);
}

bool WriteAll(int aFd, const QByteArray &aData) {
    const char *p = aData.constData();
    qsizetype left = aData.size();
    // Short writes advance and loop; EINTR retries; an error or a zero-byte write fails.
    while (left > 0) {
        const ssize_t n = ::write(aFd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

QImage ReadValid(const TThumbCacheKey &aKey, const QString &aPath) {
    QImageReader reader(aPath, "png");
    QImage image;
    if (!reader.read(&image))
        return {};
    // The URI is pure ASCII because every byte above 127 was escaped, so the Latin-1 comparison is
    // exact.
    if (image.text(kKeyUri) != QLatin1String(aKey.Uri))
        return {};
    bool ok = false;
    // A missing MTime text leaves ok false, so the entry is rejected even when the key's MTime is
    // 0.
    if (image.text(kKeyMTime).trimmed().toLongLong(&ok) != aKey.MTime || !ok)
        return {};
    const QString size = image.text(kKeySize).trimmed();
    // Size is optional: an entry without it passes, one with it must match.
    if (!size.isEmpty() && (size.toLongLong(&ok) != aKey.Size || !ok))
        return {};
    return image;
}

bool WriteEntry(const TThumbCacheKey &aKey, const QString &aFolder, const QImage &aPicture) {
    if (aKey.Root.isEmpty() || aKey.InCache || aPicture.isNull())
        return false;
    if (!MakePrivateFolder(aKey.Root))
        return false;
    // The fail folder has one more level.
    QString folder = aKey.Root;
    // "normal" makes one level; "fail/lumafinch-0" makes "fail" and then "fail/lumafinch-0", each
    // at 0700.
    for (const QString &part : aFolder.split(u'/')) {
        folder += u'/' + part;
        if (!MakePrivateFolder(folder))
            return false;
    }

    const QByteArray png = PngWithKeys(aPicture, {{"Thumb::URI", aKey.Uri},
                                                  {"Thumb::MTime", QByteArray::number(aKey.MTime)},
                                                  {"Thumb::Size", QByteArray::number(aKey.Size)},
                                                  {"Software", "Lumafinch for Facebook"}});
    if (png.isEmpty())
        return false;

    // Readers must never see a half-written file: write beside it, then rename.
    const QByteArray target = QFile::encodeName(folder + u'/' + aKey.FileName);
    // mkstemp replaces the X's in place, so temp then holds the real name used by rename and
    // unlink.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, png);
    // close always runs, and its failure fails the write because buffered data can be lost there.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

QString FailFolder() {
    return QStringLiteral("fail/") + ThumbnailFailFolderName();
}

} // namespace

QByteArray ThumbnailUri(const QByteArray &aNativeAbsolutePath) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray uri("file://");
    uri.reserve(7 + aNativeAbsolutePath.size() * 3);
    for (const char ch : aNativeAbsolutePath) {
        const auto c = static_cast<unsigned char>(ch);
        if (KeptInUri(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

QString ThumbnailCacheFileName(const QByteArray &aUri) {
    return QString::fromLatin1(QCryptographicHash::hash(aUri, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

// Only an explicit folder is remembered; otherwise the environment is read again on every call,
// and an empty result leaves keys with an empty Root, which disables both reads and writes.
QString ThumbnailCacheFolder() {
    {
        std::lock_guard<std::mutex> lock(GFolderMutex);
        if (!GFolder.isEmpty())
            return GFolder;
    }
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME", QDir::homePath());
        if (home.isEmpty())
            return {};
        base = home + QStringLiteral("/.cache");
    }
    return QDir::cleanPath(base + QStringLiteral("/thumbnails"));
}

void SetThumbnailCacheFolder(const QString &aFolder) {
    std::lock_guard<std::mutex> lock(GFolderMutex);
    // Stored absolute and cleaned so that MakeThumbCacheKey's prefix test compares like paths.
    GFolder = aFolder.isEmpty() ? QString() : QDir::cleanPath(QDir(aFolder).absolutePath());
}

bool ThumbnailCacheWriting() {
    return GWriting.load();
}

void SetThumbnailCacheWriting(bool aOn) {
    GWriting.store(aOn);
}

QString ThumbnailFailFolderName() {
    return QStringLiteral("lumafinch-" LUMAFINCH_VERSION);
}

bool MakeThumbCacheKey(const QString &aFileName, TThumbCacheKey &aKey) {
    if (aFileName.isEmpty())
        return false;
    const QString absolute = QFileInfo(aFileName).absoluteFilePath();
    const QByteArray native = QFile::encodeName(absolute);
    struct stat st {};
    // stat follows symbolic links, yet the URI is built from the unresolved absolute path.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    aKey.Root = ThumbnailCacheFolder();
    aKey.Uri = ThumbnailUri(native);
    aKey.FileName = ThumbnailCacheFileName(aKey.Uri);
    aKey.MTime = qint64(st.st_mtime);
    aKey.Size = qint64(st.st_size);
    // With root "/h/.cache/thumbnails", "/h/.cache/thumbnails/normal/x.png" is InCache and is
    // neither read from nor written to the cache.
    aKey.InCache = aKey.Root.isEmpty() || absolute.startsWith(aKey.Root + u'/');
    return true;
}

QImage ReadCachedThumbnail(const TThumbCacheKey &aKey, const char *aFolder) {
    if (aKey.Root.isEmpty() || aKey.InCache)
        return {};
    return ReadValid(aKey, aKey.Root + u'/' + QLatin1String(aFolder) + u'/' + aKey.FileName);
}

bool WriteCachedThumbnail(const TThumbCacheKey &aKey, const char *aFolder, const QImage &aPicture) {
    return WriteEntry(aKey, QLatin1String(aFolder), aPicture);
}

bool HasFailedThumbnail(const TThumbCacheKey &aKey) {
    if (aKey.Root.isEmpty() || aKey.InCache)
        return false;
    // The fail entry's pixels are ignored; it counts while its keys still match, so a changed
    // mtime or size lets the file be tried again.
    return !ReadValid(aKey, aKey.Root + u'/' + FailFolder() + u'/' + aKey.FileName).isNull();
}

bool WriteFailedThumbnail(const TThumbCacheKey &aKey) {
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    return WriteEntry(aKey, FailFolder(), mark);
}
