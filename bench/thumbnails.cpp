// Thumbnail making speed: LoadThumbnail over a folder of large JPEG photos at item width
// 100, on one thread, by each of its ways on the same photos: the shared thumbnail cache,
// the camera's embedded preview, and the reduced-size decode. Without a folder argument
// it makes its own camera-like 4000 x 3000 photos with a 160 x 120 preview. The shared
// cache used is a temporary one, never the desktop's.
//
//   bench_thumbnails [folder] [--count N]
//
// Ends with one line of key=value figures.

#include "ExifTestUtil.h"
#include "listview/ThumbLoader.h"
#include "listview/ThumbLoaderCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

// The high-water mark of this process's resident memory (VmHWM: unlike getrusage, it
// starts afresh in a new program).
double PeakRssMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// A photo-like picture: smooth colour fields with some fine detail, so that it compresses
// like a real photo rather than like noise or a flat fill.
QImage MakePhoto(int w, int h, int seed) {
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    const double a = 0.002 + rng.bounded(0.004), b = 0.003 + rng.bounded(0.004);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double v = std::sin(x * a + seed) + std::cos(y * b) + std::sin((x + y) * 0.05);
            const int r = int(128 + 60 * std::sin(v)) + int(rng.bounded(12));
            const int g = int(128 + 60 * std::cos(v * 1.3)) + int(rng.bounded(12));
            const int bl = int(128 + 60 * std::sin(v * 0.7 + 1)) + int(rng.bounded(12));
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, bl, 255));
        }
    }
    return img;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList args = app.arguments().mid(1);
    int count = 12;
    const int countAt = int(args.indexOf(QStringLiteral("--count")));
    if (countAt >= 0 && countAt + 1 < args.size()) {
        count = args.at(countAt + 1).toInt();
        args.remove(countAt, 2);
    }

    QTemporaryDir temp;
    QString folder = args.value(0);
    if (folder.isEmpty()) {
        folder = temp.path();
        out << "making " << count << " photos of 4000 x 3000 with previews in " << folder
            << Qt::endl;
        for (int i = 0; i < count; ++i) {
            QFile photo(folder + QStringLiteral("/photo%1.jpg").arg(i, 3, 10, QChar(u'0')));
            if (!photo.open(QIODevice::WriteOnly))
                return 1;
            photo.write(lvtest::CameraJpeg(MakePhoto(4000, 3000, i), 1, {160, 120}));
        }
    }
    if (args.value(0).isEmpty()) {
        // Measured in a fresh process, so that making the photos does not count in its
        // peak memory.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {folder});
        child.waitForFinished(-1);
        return child.exitCode();
    }
    const QStringList names = QDir(folder).entryList(
        {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.JPG")}, QDir::Files,
        QDir::Name);
    if (names.isEmpty()) {
        out << "no JPEG files in " << folder << Qt::endl;
        return 1;
    }

    QTemporaryDir cacheDir;
    SetThumbnailCacheFolder(cacheDir.filePath(QStringLiteral("thumbnails")));
    const double rssBefore = PeakRssMiB();

    // Every photo once by the given way; the thumbnails are kept, as the list keeps them,
    // so memory may grow by them only. Returns CPU milliseconds per photo.
    struct TRun {
        double CpuMs = 0, WallMs = 0;
        int Made = 0, Other = 0; // made by the way asked for / by another
        QSize First;
    };
    double rssHalf = 0;
    const auto run = [&](const TThumbLoadSteps &steps, TThumbSource expected) {
        TRun r;
        QList<QImage> thumbs;
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = ThreadCpuMs();
        for (int i = 0; i < names.size(); ++i) {
            QImage bmp;
            TThumbSource source = TThumbSource::None;
            if (LoadThumbnail(folder + u'/' + names.at(i), 100, 100, bmp, &source, steps))
                ++(source == expected ? r.Made : r.Other);
            thumbs << bmp;
            if (i == names.size() / 2 && rssHalf == 0)
                rssHalf = PeakRssMiB();
        }
        r.CpuMs = (ThreadCpuMs() - cpu0) / names.size();
        r.WallMs = wall.nsecsElapsed() / 1e6 / names.size();
        r.First = thumbs.first().size();
        return r;
    };
    const auto report = [&](const char *what, const TRun &r) {
        out << what << ": " << r.Made << " of " << names.size() << " made that way (" << r.Other
            << " otherwise), " << r.CpuMs << " ms cpu, " << r.WallMs << " ms wall per photo, first "
            << r.First.width() << " x " << r.First.height() << Qt::endl;
    };

    // The decode alone first: it is what every photo cost before.
    const TRun decode =
        run({.ReadCache = false, .UsePreview = false, .WriteCache = false}, TThumbSource::Decode);
    report("decode", decode);
    const TRun preview =
        run({.ReadCache = false, .UsePreview = true, .WriteCache = false}, TThumbSource::Preview);
    report("preview", preview);
    // Fills the cache: the decode at the cache's size, plus writing the entry.
    const TRun fill =
        run({.ReadCache = false, .UsePreview = false, .WriteCache = true}, TThumbSource::Decode);
    report("decode and write to the cache", fill);
    const TRun cache = run({.ReadCache = true, .UsePreview = false, .WriteCache = false},
                           TThumbSource::SharedCache);
    report("cache", cache);
    // What the list does on a first start: an empty cache, every way allowed.
    SetThumbnailCacheFolder(cacheDir.filePath(QStringLiteral("empty")));
    const TRun first = run({}, TThumbSource::Preview);
    report("all ways, empty cache", first);

    out << "peak resident: " << rssBefore << " MiB before, " << rssHalf << " MiB at half, "
        << PeakRssMiB() << " MiB at end" << Qt::endl;
    const double peakRss = PeakRssMiB();
    // For comparison: what one full-size decode costs here.
    double fullMs;
    {
        const double t0 = ThreadCpuMs();
        QImageReader reader(folder + u'/' + names.first());
        const QImage full = reader.read();
        fullMs = ThreadCpuMs() - t0;
        out << "full decode of " << names.first() << ": " << full.width() << " x " << full.height()
            << ", " << fullMs << " ms" << Qt::endl;
    }
    const auto f2 = [](double v) { return QString::number(v, 'f', 2); };
    out << "cache_ms_per_photo=" << f2(cache.CpuMs) << " preview_ms_per_photo=" << f2(preview.CpuMs)
        << " decode_ms_per_photo=" << f2(decode.CpuMs)
        << " decode_write_ms_per_photo=" << f2(fill.CpuMs) << " ms_per_photo=" << f2(first.CpuMs)
        << " wall_ms_per_photo=" << f2(first.WallMs)
        << " full_decode_ms=" << QString::number(fullMs, 'f', 1)
        << " peak_rss_mib=" << QString::number(peakRss, 'f', 1) << " photos=" << names.size()
        << " with_preview=" << preview.Made << Qt::endl;
    SetThumbnailCacheFolder({});
    return decode.Made == names.size() && cache.Made == fill.Made ? 0 : 1;
}
