// The desktop's shared thumbnail cache: entries are found under the names GLib gives
// them, used only while they match the file, and written as other programs expect.

#include "ExifTestUtil.h"
#include "ListviewTestUtil.h"
#include "common/QtPrinters.h"
#include "listview/ThumbLoaderCache.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lvtest;

namespace {

// Returns the path it was given, so a call can be nested where the path is needed. A failed open
// is recorded as a test failure and the path is still returned. The QFile flushes and closes when
// it goes out of scope.
QString WriteFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path;
    f.write(bytes);
    return path;
}

// Keeps whole seconds from stat, the form in which the entries under test hold Thumb::MTime as
// decimal text. If stat fails, the zeroed struct makes the result 0.
qint64 MTime(const QString &path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return qint64(st.st_mtime);
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a result can be compared directly with 0700 or 0600.
int Mode(const QString &path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path;
    return int(st.st_mode & 07777);
}

// Gives the path the entry for photo would have in the named size folder under the current cache
// folder. The file name comes from the key, so the path tracks ThumbnailCacheFolder() as it
// changes between tests.
QString CachePath(const QString &folder, const QString &photo) {
    TThumbCacheKey key;
    EXPECT_TRUE(MakeThumbCacheKey(photo, key));
    return ThumbnailCacheFolder() + u'/' + folder + u'/' + key.FileName;
}

// A cache entry as another program would leave it (Qt writes the longer keys compressed).
void PlantEntry(const QString &path, const QImage &picture, const QByteArray &uri, qint64 mtime,
                const QString &size = {}) {
    // QImage::save does not create folders, so the entry's folder is made first; a failed ASSERT
    // here only leaves this helper.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QImage entry = picture;
    entry.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uri));
    entry.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
    // Thumb::Size is written only when given, so a case can plant an entry either with or without
    // it.
    if (!size.isEmpty())
        entry.setText(QStringLiteral("Thumb::Size"), size);
    ASSERT_TRUE(entry.save(path, "png"));
}

// An independent reader of PNG files: the size and every text chunk, as JSON.
const char kPythonReader[] = R"PY(
import hashlib, json, os, struct, sys, zlib
photo, thumb = sys.argv[1], sys.argv[2]
data = open(thumb, 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, texts, size = 8, {}, None
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    pos += 12 + length
    if kind == b'IHDR':
        size = struct.unpack('>II', body[:8])
    elif kind == b'tEXt':
        k, v = body.split(b'\0', 1)
        texts[k.decode('latin-1')] = v.decode('latin-1')
    elif kind == b'zTXt':
        k, rest = body.split(b'\0', 1)
        texts[k.decode('latin-1')] = zlib.decompress(rest[1:]).decode('latin-1')
    elif kind == b'iTXt':
        k, rest = body.split(b'\0', 1)
        flag, rest = rest[0], rest[2:]
        _, _, v = rest.split(b'\0', 2)
        texts[k.decode('latin-1')] = (zlib.decompress(v) if flag else v).decode('utf-8')
st = os.stat(photo)
uri = texts.get('Thumb::URI', '')
print(json.dumps({
    'width': size[0], 'height': size[1],
    'uri': uri,
    'named_by_uri': os.path.basename(thumb) == hashlib.md5(uri.encode()).hexdigest() + '.png',
    'mtime_ok': texts.get('Thumb::MTime') == str(int(st.st_mtime)),
    'size_ok': texts.get('Thumb::Size', str(st.st_size)) == str(st.st_size),
}))
)PY";

// A cache folder not yet made, for the duration of a test.
struct TFreshCache {
    // Dir is declared first, so Old is read from the current cache folder before the constructor
    // points the cache at a subfolder that does not exist yet. The destructor puts the old folder
    // back for later tests.
    QTemporaryDir Dir;
    const QString Old = ThumbnailCacheFolder();
    TFreshCache() { SetThumbnailCacheFolder(Dir.filePath(QStringLiteral("thumbnails"))); }
    ~TFreshCache() { SetThumbnailCacheFolder(Old); }
};

} // namespace

TEST(ThumbnailCache, UriAndNameAsGLibMakesThem) {
    // Computed once with GLib (g_filename_to_uri, then MD5 of the URI).
    struct Case {
        QByteArray path;
        QByteArray uri;
        const char *md5;
    } cases[] = {
        {"/home/user/Pictures/photo 1.jpg", "file:///home/user/Pictures/photo%201.jpg",
         "f5857b2bddae7194caf69bf6eb0f3756"},
        {"/home/user/[2024] Trip; day 1/IMG_0001.JPG",
         "file:///home/user/%5B2024%5D%20Trip%3B%20day%201/IMG_0001.JPG",
         "da0a4c1151f18a194790e9a84d51bef5"},
        {"/home/user/Photos/Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
         "e/Zo\xC3\xAB.jpg",
         "file:///home/user/Photos/Cr%C3%A8me%20br%C3%BBl%C3%A9e/Zo%C3%AB.jpg",
         "f916359811f7dd7c174c58a6fc78802e"},
        {"/tmp/\xE6\x97\xA5\xE6\x9C\xAC/\xE5\x86\x99\xE7\x9C\x9F.jpg",
         "file:///tmp/%E6%97%A5%E6%9C%AC/%E5%86%99%E7%9C%9F.jpg",
         "a53946b798bcf1b56350a70aad270b67"},
        {"/tmp/a#b%c?d&e=f+g,h'i(j)k!l$m*n@o~p:q.jpg",
         "file:///tmp/a%23b%25c%3Fd&e=f+g,h'i(j)k!l$m*n@o~p:q.jpg",
         "f0ea2a84cdf27d4e08dbc5856f5dbe87"},
        {"/tmp/{}|^`\\\"<>.png", "file:///tmp/%7B%7D%7C%5E%60%5C%22%3C%3E.png",
         "003ba9dab2d46f463077bc4616cfc38b"},
        // Not valid UTF-8: the bytes are escaped as they are.
        {"/tmp/\xFF\xFE.jpg", "file:///tmp/%FF%FE.jpg", "a26940065d37db30fb09e6860b86d5a6"},
    };
    // Each path is checked twice: once for how its bytes are escaped into the URI, and once for
    // the entry name made from that URI.
    for (const Case &c : cases) {
        EXPECT_EQ(ThumbnailUri(c.path), c.uri);
        EXPECT_EQ(ThumbnailCacheFileName(c.uri), QLatin1String(c.md5) + QStringLiteral(".png"));
    }
}

TEST(ThumbnailCache, EntryUsedOnlyWhileItMatchesTheFile) {
    QTemporaryDir dir;
    // Brackets, a semicolon, spaces and a non-ASCII letter in the name make the key go through
    // escaping.
    const QString photo = WriteFile(dir.filePath(QStringLiteral("[1] red; photo é.jpg")),
                                    JpegBytes(SolidImage(1000, 750, Qt::red)));
    // The photo's real modification time and size are used to build both matching and mismatched
    // entries.
    const qint64 mtime = MTime(photo);
    const qint64 size = QFileInfo(photo).size();
    const QString entry = CachePath(QStringLiteral("normal"), photo);
    TThumbCacheKey key;
    ASSERT_TRUE(MakeThumbCacheKey(photo, key));
    // 128 x 96 has the photo's 4:3 shape. For a box of 100 it scales to 100 x 75, the same size as
    // decoding 1000 x 750 would give.
    const QImage green = SolidImage(128, 96, Qt::green);

    struct Case {
        const char *name;
        QByteArray uri;
        qint64 mtime;
        QString size;
        bool used;
    } cases[] = {
        {"valid", key.Uri, mtime, {}, true},
        {"valid with its size", key.Uri, mtime, QString::number(size), true},
        {"other modification time", key.Uri, mtime - 1, {}, false},
        {"other size", key.Uri, mtime, QString::number(size + 1), false},
        {"other file", key.Uri + "x", mtime, {}, false},
    };
    // Every case overwrites the same entry, so one case's result cannot carry over into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlantEntry(entry, green, c.uri, c.mtime, c.size);
        QImage thumb;
        TThumbSource source = TThumbSource::None;
        ASSERT_TRUE(LoadThumbnail(photo, 100, 100, thumb, &source));
        // The size is the same whichever way the thumbnail is made, so only source and colour tell
        // the cases apart.
        EXPECT_EQ(thumb.size(), QSize(100, 75));
        if (c.used) {
            EXPECT_EQ(source, TThumbSource::SharedCache);
            EXPECT_EQ(thumb.pixelColor(50, 37), QColor(Qt::green));
            continue;
        }
        // A mismatched entry is passed over and the red photo itself is decoded.
        EXPECT_EQ(source, TThumbSource::Decode);
        EXPECT_TRUE(thumb.pixelColor(50, 37).red() > 200);
        // Replaced by an entry that matches the file, used from then on.
        const QImage replaced(entry);
        EXPECT_EQ(replaced.text(QStringLiteral("Thumb::URI")), QLatin1String(key.Uri));
        EXPECT_EQ(replaced.text(QStringLiteral("Thumb::MTime")), QString::number(mtime));
        EXPECT_TRUE(replaced.pixelColor(64, 48).red() > 200);
        ASSERT_TRUE(LoadThumbnail(photo, 100, 100, thumb, &source));
        EXPECT_EQ(source, TThumbSource::SharedCache);
    }
}

// Boxes larger than 128 cannot be served from the normal folder, so the large folder has to be
// used.
TEST(ThumbnailCache, LargerBoxesUseLargerEntries) {
    // A box of 200 is served by "large" (256), not by "normal" (128).
    QTemporaryDir dir;
    const QString photo =
        WriteFile(dir.filePath(QStringLiteral("p.jpg")), JpegBytes(SolidImage(1000, 750, Qt::red)));
    TThumbCacheKey key;
    ASSERT_TRUE(MakeThumbCacheKey(photo, key));
    PlantEntry(CachePath(QStringLiteral("normal"), photo), SolidImage(128, 96, Qt::green), key.Uri,
               key.MTime);
    PlantEntry(CachePath(QStringLiteral("large"), photo), SolidImage(256, 192, Qt::blue), key.Uri,
               key.MTime);
    QImage thumb;
    TThumbSource source = TThumbSource::None;
    ASSERT_TRUE(LoadThumbnail(photo, 200, 200, thumb, &source));
    EXPECT_EQ(source, TThumbSource::SharedCache);
    // The 256 x 192 large entry is scaled down to fit the 200 box: 200 x 150.
    EXPECT_EQ(thumb.size(), QSize(200, 150));
    EXPECT_EQ(thumb.pixelColor(100, 75), QColor(Qt::blue));
    // An entry of another shape (a photo cropped within the second) is passed over; the
    // next larger one serves.
    PlantEntry(CachePath(QStringLiteral("normal"), photo), SolidImage(128, 128, Qt::green), key.Uri,
               key.MTime);
    // A box of 100 would first look in the normal folder. Its 128 x 128 entry does not have the
    // photo's 4:3 shape, so the large entry serves instead, scaled to 100 x 75 and blue.
    ASSERT_TRUE(LoadThumbnail(photo, 100, 100, thumb, &source));
    EXPECT_EQ(source, TThumbSource::SharedCache);
    EXPECT_EQ(thumb.size(), QSize(100, 75));
    EXPECT_EQ(thumb.pixelColor(50, 37), QColor(Qt::blue));
}

TEST(ThumbnailCache, WrittenEntriesFollowTheStandard) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is needed for the independent reader";
    // A fresh cache means the folder modes checked below belong to folders the loader created
    // itself.
    const TFreshCache cache;
    QTemporaryDir dir;
    // A box of 100 or 128 writes a normal entry and 200 writes a large one. 300 is beyond every
    // listed size, so no entry is written for it.
    struct Case {
        int box;
        const char *folder; // null: nothing written
        QSize size;
    } cases[] = {
        {100, "normal", {128, 96}},
        {128, "normal", {128, 96}},
        {200, "large", {256, 192}},
        {300, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        // Each box gets its own photo so entries do not collide. The space and é must appear in
        // the URI as %20 and %C3%A9.
        const QString photo = WriteFile(dir.filePath(QStringLiteral("photo %1 é.jpg").arg(c.box)),
                                        JpegBytes(SolidImage(1000, 750, Qt::red)));
        QImage thumb;
        ASSERT_TRUE(LoadThumbnail(photo, c.box, c.box, thumb));
        // Every size folder is checked, so an entry may exist only in the expected one.
        for (const TThumbCacheSize &s : kThumbCacheSizes) {
            const QString entry = CachePath(QString::fromLatin1(s.Folder), photo);
            EXPECT_EQ(QFile::exists(entry), c.folder && qstrcmp(c.folder, s.Folder) == 0)
                << s.Folder;
        }
        if (!c.folder)
            continue;
        const QString folder = ThumbnailCacheFolder() + u'/' + QLatin1String(c.folder);
        const QString entry = CachePath(QLatin1String(c.folder), photo);
        EXPECT_EQ(Mode(ThumbnailCacheFolder()), 0700);
        EXPECT_EQ(Mode(folder), 0700);
        EXPECT_EQ(Mode(entry), 0600);
        // Only finished entries: no temporary file is left beside them.
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            EXPECT_TRUE(name.endsWith(QStringLiteral(".png"))) << name;

        QProcess reader;
        // The script receives the photo and the entry as its arguments and prints one JSON object.
        reader.start(python,
                     {QStringLiteral("-c"), QString::fromUtf8(kPythonReader), photo, entry});
        ASSERT_TRUE(reader.waitForFinished(30000));
        // On failure, the script's standard error is shown.
        ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError();
        const QJsonObject seen = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        EXPECT_EQ(
            QSize(seen[QStringLiteral("width")].toInt(), seen[QStringLiteral("height")].toInt()),
            c.size);
        EXPECT_TRUE(seen[QStringLiteral("uri")].toString().startsWith(QStringLiteral("file:///")));
        EXPECT_TRUE(seen[QStringLiteral("uri")].toString().endsWith(
            QStringLiteral("/photo%20") + QString::number(c.box) +
            QStringLiteral("%20%C3%A9.jpg")));
        // The script works out the MD5 of the stored URI itself, so this checks the entry's name
        // independently of the code under test.
        EXPECT_TRUE(seen[QStringLiteral("named_by_uri")].toBool());
        EXPECT_TRUE(seen[QStringLiteral("mtime_ok")].toBool());
        // Thumb::Size may be absent; if it is present it must equal the photo's size in bytes.
        EXPECT_TRUE(seen[QStringLiteral("size_ok")].toBool());
    }
}

TEST(ThumbnailCache, NothingWrittenWhereNothingIsGained) {
    QTemporaryDir dir;
    const QString big = WriteFile(dir.filePath(QStringLiteral("big.jpg")),
                                  JpegBytes(SolidImage(1000, 750, Qt::red)));
    const QString small = WriteFile(dir.filePath(QStringLiteral("icon.jpg")),
                                    JpegBytes(SolidImage(100, 64, Qt::red)));
    ASSERT_TRUE(QDir().mkpath(ThumbnailCacheFolder() + QStringLiteral("/large")));
    // JPEG bytes stored under a .png name inside the cache folder, standing for a file that
    // already lives in the cache.
    const QString inside = WriteFile(ThumbnailCacheFolder() + QStringLiteral("/large/other.png"),
                                     JpegBytes(SolidImage(1000, 750, Qt::red)));
    struct Case {
        const char *name;
        QString file;
        bool writing;
    } cases[] = {
        {"writing turned off", big, false},
        {"no larger than the thumbnail", small, true},
        {"a thumbnail in the cache itself", inside, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetThumbnailCacheWriting(c.writing);
        QImage thumb;
        TThumbSource source = TThumbSource::None;
        EXPECT_TRUE(LoadThumbnail(c.file, 100, 100, thumb, &source));
        EXPECT_EQ(source, TThumbSource::Decode);
        EXPECT_FALSE(QFile::exists(CachePath(QStringLiteral("normal"), c.file)));
    }
    // Writing is turned back on so later tests still write entries.
    SetThumbnailCacheWriting(true);
}

TEST(ThumbnailCache, FailuresAreRecordedUntilTheFileChanges) {
    QTemporaryDir dir;
    // The file starts with the JPEG start marker but holds no picture, so decoding fails.
    const QString file =
        WriteFile(dir.filePath(QStringLiteral("broken.jpg")), "\xFF\xD8 not really a photo");
    const QString fail = CachePath(QStringLiteral("fail/") + ThumbnailFailFolderName(), file);
    QImage thumb;
    EXPECT_FALSE(LoadThumbnail(file, 100, 100, thumb));
    ASSERT_TRUE(QFile::exists(fail));
    EXPECT_EQ(Mode(fail), 0600);
    TThumbCacheKey key;
    ASSERT_TRUE(MakeThumbCacheKey(file, key));
    EXPECT_TRUE(HasFailedThumbnail(key));
    // The recorded failure still holds, so the file is not taken as loadable.
    EXPECT_FALSE(LoadThumbnail(file, 100, 100, thumb));

    // Mended (a download completed): a new modification time, so it is tried again.
    WriteFile(file, JpegBytes(SolidImage(400, 300, Qt::red)));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // WriteFile may leave the same whole second as before, so the time is pushed 10 seconds past
    // the recorded one to make sure the key changes.
    ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(key.MTime + 10),
                              QFileDevice::FileModificationTime));
    f.close();
    EXPECT_TRUE(LoadThumbnail(file, 100, 100, thumb));
    // Decoding 400 x 300 into a box of 100 gives 100 x 75.
    EXPECT_EQ(thumb.size(), QSize(100, 75));
}

TEST(ThumbnailCache, PathsQtCannotEncodeFailQuietly) {
    // A lone surrogate has no file-system form; nothing may break on it.
    const QString path = QStringLiteral("/tmp/") + QChar(0xD800) + QStringLiteral(".jpg");
    QImage thumb;
    EXPECT_FALSE(LoadThumbnail(path, 100, 100, thumb));
    // On failure the output image is left as it was, here still null.
    EXPECT_TRUE(thumb.isNull());
}
