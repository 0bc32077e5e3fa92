/*
 * Builds request bodies from in-memory bytes and file ranges, and reads them back in order while a
 * request is sent. Adjacent byte appends merge into one segment. Each file range records its
 * file's size and modification time when it is added. THttpBodyReader keeps at most one file open,
 * compares that stamp when it opens the file and again after the range's last bytes, and returns
 * -1 with Error() set on any mismatch. ToByteArray reads everything at once and skips files it
 * cannot open.
 */
#include "net/DownloaderDefPrivate.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

void THttpBody::Clear() {
    FSegments.clear();
    FSize = 0;
    FError.clear();
}

void THttpBody::AppendBytes(const QByteArray &bytes) {
    if (bytes.isEmpty())
        return;
    // Consecutive in-memory appends share one segment: appending "ab" then "cd" gives one segment
    // of length 4.
    if (!FSegments.empty() && FSegments.back().FilePath.isEmpty()) {
        FSegments.back().Bytes += bytes;
        FSegments.back().Length += bytes.size();
    } else {
        Segment s;
        s.Bytes = bytes;
        s.Length = bytes.size();
        FSegments.push_back(std::move(s));
    }
    FSize += bytes.size();
}

bool THttpBody::AppendFile(const QString &path) {
    QFile f(path);
    const QFileInfo fi(path);
    // Only the first failure's message is kept. No segment is added, so Size() leaves the file
    // out.
    if (path.isEmpty() || !fi.isFile() || !f.open(QIODevice::ReadOnly)) {
        if (FError.isEmpty())
            FError = QStringLiteral("Cannot read file: ") + path;
        return false;
    }
    // An empty file adds nothing, since AppendFileRange drops lengths of 0 or less.
    AppendFileRange(path, 0, f.size());
    return true;
}

namespace {
// Size and modification time (ns) of an open file or a path; false when unknown.
bool FileStamp(int fd, const QString &path, qint64 &size, qint64 &mtimeNs) {
    struct stat st {};
    // With an open descriptor, fstat describes the file actually being read, even if another file
    // now stands at the path.
    const int rc = fd >= 0 ? ::fstat(fd, &st) : ::stat(QFile::encodeName(path).constData(), &st);
    if (rc != 0)
        return false;
    size = qint64(st.st_size);
    // For example, 2 s and 500 ns give 2000000500.
    mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}
} // namespace

void THttpBody::AppendFileRange(const QString &path, qint64 offset, qint64 length) {
    if (length <= 0)
        return;
    Segment s;
    s.FilePath = path;
    s.Offset = offset;
    s.Length = length;
    // A stamp of -1 turns off the change check in Unchanged for this segment.
    if (!FileStamp(-1, path, s.FileSize, s.FileMTimeNs))
        s.FileSize = s.FileMTimeNs = -1;
    FSegments.push_back(std::move(s));
    FSize += length;
}

bool THttpBody::HasFiles() const {
    return std::any_of(FSegments.begin(), FSegments.end(),
                       [](const Segment &s) { return !s.FilePath.isEmpty(); });
}

QByteArray THttpBody::ToByteArray() const {
    if (!HasFiles()) {
        QByteArray out;
        for (const Segment &s : FSegments)
            out += s.Bytes;
        return out;
    }
    QByteArray out;
    out.reserve(FSize);
    for (const Segment &s : FSegments) {
        if (s.FilePath.isEmpty()) {
            out += s.Bytes;
            continue;
        }
        QFile f(s.FilePath);
        // A file that cannot be opened or positioned, or reads short, yields fewer bytes, so the
        // result can be shorter than Size().
        if (!f.open(QIODevice::ReadOnly) || !f.seek(s.Offset))
            continue;
        out += f.read(s.Length);
    }
    return out;
}

THttpBodyReader::~THttpBodyReader() {
    if (FFile)
        std::fclose(FFile);
}

qint64 THttpBodyReader::Read(char *buffer, qint64 maxLen) {
    qint64 done = 0;
    const auto &segs = FBody.Segments();
    while (done < maxLen && FIndex < segs.size()) {
        const THttpBody::Segment &s = segs[FIndex];
        // For example, with maxLen 4096, done 0, segment Length 10000 and FInSegment 8000, want is
        // 2000.
        const qint64 want = std::min(maxLen - done, s.Length - FInSegment);
        if (s.FilePath.isEmpty()) {
            std::memcpy(buffer + done, s.Bytes.constData() + FInSegment, size_t(want));
        } else {
            if (!FFile) {
                FFile = std::fopen(QFile::encodeName(s.FilePath).constData(), "rb");
                // The seek includes FInSegment, so a range split over several Read calls resumes
                // where the previous call stopped.
                if (!FFile || fseeko(FFile, off_t(s.Offset + FInSegment), SEEK_SET) != 0) {
                    FError = QStringLiteral("Cannot read file: ") + s.FilePath;
                    return -1;
                }
                if (!Unchanged(s))
                    return -1;
            }
            const size_t got = std::fread(buffer + done, 1, size_t(want), FFile);
            if (qint64(got) != want) {
                // The file shrank or cannot be read any more.
                if (Unchanged(s))
                    FError = QStringLiteral("Cannot read file to its end: ") + s.FilePath;
                return -1;
            }
            // Its last bytes read: it must still be the file it was, or the
            // upload would succeed with a cut-off or mixed copy.
            if (FInSegment + want == s.Length && !Unchanged(s))
                return -1;
        }
        done += want;
        FInSegment += want;
        FPosition += want;
        // Each file segment opens its own handle, even when the next segment names the same path.
        if (FInSegment == s.Length) {
            if (FFile) {
                std::fclose(FFile);
                FFile = nullptr;
            }
            ++FIndex;
            FInSegment = 0;
        }
    }
    // After the last segment this returns 0, which marks the end of the body.
    return done;
}

bool THttpBodyReader::Unchanged(const THttpBody::Segment &s) {
    if (s.FileSize < 0)
        return true;
    qint64 size = -1, mtime = -1;
    if (!FileStamp(FFile ? fileno(FFile) : -1, s.FilePath, size, mtime)) {
        FError = QStringLiteral("Cannot read file: ") + s.FilePath;
        return false;
    }
    if (size != s.FileSize) {
        FError = QStringLiteral("The file changed while it was sent (its size went from %1 to %2 "
                                "bytes): ")
                     .arg(s.FileSize)
                     .arg(size) +
                 s.FilePath;
        return false;
    }
    if (mtime != s.FileMTimeNs) {
        FError = QStringLiteral("The file changed while it was sent (its modification time "
                                "changed): ") +
                 s.FilePath;
        return false;
    }
    return true;
}
