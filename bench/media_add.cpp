// Adding many photos to the photo page: the time until the list is usable (the paths
// added, sorted and painted) and the peak memory, for large photos and for small ones.
// Memory must not follow the photos' pixel sizes: only the thumbnails on screen are
// made, each from a reduced-size decode.
//
//   bench_media_add [--count N]
//
// Runs itself once per photo size (each in its own process, so each peak is its own)
// and ends with the large photos' figures: add_ms=... peak_rss_mib=...

#include "app/uUploadPhotos.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

double PeakRssMiB() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

QImage MakePhoto(int w, int h, int seed) {
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double v = std::sin(x * 0.004 + seed) + std::cos(y * 0.005);
            line[x] = qRgb(int(128 + 60 * std::sin(v)) + int(rng.bounded(8)),
                           int(128 + 60 * std::cos(v * 1.3)), int(128 + 60 * std::sin(v + 1)));
        }
    }
    return img;
}

bool WaitLoaded(TPtListview *lv, int ms = 120000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        lv->repaint();
        QCoreApplication::processEvents();
        const TThumbLoader *l = lv->ThumbLoader();
        if (l->TaskCount() == 0 && !l->Busy())
            return true;
        QThread::msleep(2);
    }
    return false;
}

constexpr int kDistinct = 6;

// One run: count photos (symbolic links to the pictures src0.jpg ... in folder) into a
// shown page. The pictures are made by the parent, so this process's peak is the page's.
int Child(int count, const QString &folder) {
    QTemporaryDir dir;
    TRqSettingsPaths paths;
    paths.ProgramFolder = QCoreApplication::applicationDirPath() + u'/';
    paths.ProgramFile = QCoreApplication::applicationFilePath();
    paths.PerUserBase = dir.filePath(u"data"_s);
    paths.AllUsersBase = dir.filePath(u"none/lib"_s);
    QFile(dir.filePath(u"none"_s)).open(QIODevice::WriteOnly);
    SetGlobalSettingsPaths(paths);
    GlobalSettings();

    const QSize size = QImageReader(folder + u"/src0.jpg"_s).size();
    const int w = size.width(), h = size.height();
    QDir().mkpath(dir.filePath(u"photos"_s));
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString link = dir.filePath(u"photos/IMG_%1.jpg"_s.arg(i, 5, 10, QChar(u'0')));
        QFile::link(folder + u"/src%1.jpg"_s.arg(i % kDistinct), link);
        files << link;
    }

    QWidget host;
    host.resize(522, 375);
    auto *page = new TfrmUploadPhotos(&host);
    page->setGeometry(host.rect());
    host.show();
    QCoreApplication::processEvents();
    TPtListview *lv = page->lstPhotos;
    WaitLoaded(lv);
    const double baseRss = PeakRssMiB();

    QElapsedTimer t;
    t.start();
    page->AddPhotos(files);
    lv->repaint();
    const qint64 addMs = t.elapsed();
    WaitLoaded(lv);
    const qint64 firstScreenMs = t.elapsed();
    // Scroll through the list in a few jumps, loading what each stop shows.
    QScrollBar *sb = page->sbPhotos;
    for (int stop = 1; stop <= 8; ++stop) {
        sb->setValue(sb->maximum() * stop / 8);
        WaitLoaded(lv);
    }
    const qint64 totalMs = t.elapsed();
    std::printf("photos=%d size=%dx%d listed=%d add_ms=%lld first_screen_ms=%lld "
                "scrolled_ms=%lld base_rss_mib=%.1f peak_rss_mib=%.1f\n",
                count, w, h, page->GetPhotosCount(), qint64(addMs), qint64(firstScreenMs),
                qint64(totalMs), baseRss, PeakRssMiB());
    std::fflush(stdout);
    DestroyGlobalSettings();
    return page->GetPhotosCount() == count ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int count = 5000;
    if (const qsizetype i = args.indexOf(u"--count"_s); i > 0 && i + 1 < args.size())
        count = args.at(i + 1).toInt();
    if (const qsizetype i = args.indexOf(u"--child"_s); i > 0 && i + 1 < args.size())
        return Child(count, args.at(i + 1));

    QString last;
    for (const QSize size : {QSize(640, 480), QSize(4000, 3000)}) {
        QTemporaryDir pictures;
        for (int i = 0; i < kDistinct; ++i)
            MakePhoto(size.width(), size.height(), i)
                .save(pictures.filePath(u"src%1.jpg"_s.arg(i)), "JPEG", 90);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(),
                    {u"--count"_s, QString::number(count), u"--child"_s, pictures.path()});
        child.waitForFinished(-1);
        const QString line = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        std::printf("%s\n", qPrintable(line));
        if (child.exitCode() != 0) {
            std::fprintf(stderr, "run failed\n");
            return 1;
        }
        last = line;
    }
    // The large photos' figures on the last line.
    QString add, peak;
    for (const QString &kv : last.split(u' ')) {
        if (kv.startsWith(u"add_ms="_s))
            add = kv;
        else if (kv.startsWith(u"peak_rss_mib="_s))
            peak = kv;
    }
    std::printf("%s %s\n", qPrintable(add), qPrintable(peak));
    return 0;
}
