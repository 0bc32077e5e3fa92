// Photo preparation speed: 24 MP camera-like JPEGs fitted to 2048 pixels at quality 90
// by PreparePhoto (location removed, metadata carried over) against
// `vipsthumbnail --size 2048` at the same quality, in interleaved pairs, one photo at a
// time. vips is timed as the command a user would run, start included.
//
//   bench_photo_prep [--pairs N] [--photos N]
//
// The photos are made by a child process, so that this process's memory high-water mark
// is what preparing the photos costs. Ends with one line of key=value figures.

#include "PhotoFixtures.h"
#include "photo/PhotoMeta.h"
#include "photo/PhotoPrep.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// Reads the VmHWM line of /proc/self/status, which the kernel gives in kB, and divides by 1024 to
// get MiB: "VmHWM:   204800 kB" becomes "204800" after trimming and splitting, so 200.0. It
// returns 0 when the file cannot be opened or has no such line.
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

// Works on its own sorted copy. With an even count it averages the two middle values: {3, 1, 4, 2}
// sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double Median(QList<double> v) {
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// After sorting, the first and last values are the fastest and slowest times, each printed with
// one decimal.
QString Spread(QList<double> v) {
    std::sort(v.begin(), v.end());
    return QStringLiteral("min %1, max %2 ms").arg(v.first(), 0, 'f', 1).arg(v.last(), 0, 'f', 1);
}

// Runs only in the child started with --make. The four-digit zero padding (IMG_0001.jpg,
// IMG_0002.jpg, ...) makes the parent's name-sorted listing follow creation order. It stops with
// exit code 1 at the first photo that cannot be written, which the parent treats as failure.
int MakePhotos(const QString &aFolder, int aCount) {
    PhotoMetaInitialize();
    for (int i = 0; i < aCount; ++i) {
        const QString path = QDir(aFolder).filePath(
            QStringLiteral("IMG_%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')));
        if (!phototest::WriteCameraJpeg(path, phototest::MakePhoto(6000, 4000, quint32(i + 1)), 1,
                                        true))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Child mode needs exactly three arguments: --make, the folder and the count.
    if (args.size() == 3 && args[0] == QStringLiteral("--make"))
        return MakePhotos(args[1], args[2].toInt());
    int pairs = 9, photos = 4;
    // The loop bound guarantees each flag has a value after it, and a later flag overrides an
    // earlier one. Pairs are raised to at least 7, so --pairs 3 runs 7 pairs.
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--pairs"))
            pairs = std::max(7, args[i + 1].toInt());
        if (args[i] == QStringLiteral("--photos"))
            photos = std::max(1, args[i + 1].toInt());
    }
    QTextStream out(stdout);
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (vips.isEmpty()) {
        out << "vipsthumbnail not found (Debian package libvips-tools)\n";
        return 1;
    }

    QTemporaryDir dir;
    const QString sources = dir.filePath(QStringLiteral("photos"));
    QDir().mkpath(sources);
    // Any nonzero result counts as failure, including a child that could not start or crashed.
    if (QProcess::execute(app.applicationFilePath(),
                          {QStringLiteral("--make"), sources, QString::number(photos)}) != 0) {
        out << "could not make the photos\n";
        return 1;
    }
    const QStringList files =
        QDir(sources).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    qint64 sourceBytes = 0;
    for (const QString &f : files)
        sourceBytes += QFileInfo(QDir(sources).filePath(f)).size();
    out << "photos: " << files.size() << " of 6000 x 4000, "
        << QString::number(sourceBytes / files.size() / 1e6, 'f', 1) << " MB each; " << pairs
        << " pairs\n";
    out.flush();

    PhotoMetaInitialize();
    QList<double> ours, theirs;
    qint64 oursBytes = 0, theirsBytes = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        // Pairs cycle through the photos: 9 pairs over 4 photos use photos 1, 2, 3, 4, 1, 2, 3, 4,
        // 1.
        const QString source = QDir(sources).filePath(files[pair % files.size()]);
        const QString outDir = dir.filePath(QStringLiteral("out%1").arg(pair));
        QDir().mkpath(outDir + QStringLiteral("/ours"));
        QDir().mkpath(outDir + QStringLiteral("/vips"));
        // The output size is overwritten on every pair, so the reported MB comes from the last
        // pair. For a 6000 x 4000 source fitted to 2048, the short side is 4000 * 2048 / 6000 =
        // 1365.3, so the expected size is 2048 x 1365.
        const auto runOurs = [&] {
            QElapsedTimer t;
            t.start();
            const TPreparedPhoto p = PreparePhoto(source, {}, outDir + QStringLiteral("/ours"));
            ours << t.nsecsElapsed() / 1e6;
            oursBytes = p.Size;
            if (!p.Fitted || p.Dimensions != QSize(2048, 1365))
                out << "unexpected result for " << source << "\n";
        };
        // vipsthumbnail replaces %s with the source's base name and [Q=90] sets the JPEG quality.
        // The timing includes starting the process, and the output size is read back from that
        // same file name.
        const auto runVips = [&] {
            QElapsedTimer t;
            t.start();
            const int rc = QProcess::execute(vips, {source, QStringLiteral("--size"),
                                                    QStringLiteral("2048"), QStringLiteral("-o"),
                                                    outDir + QStringLiteral("/vips/%s.jpg[Q=90]")});
            theirs << t.nsecsElapsed() / 1e6;
            if (rc != 0)
                out << "vipsthumbnail failed\n";
            theirsBytes = QFileInfo(outDir + QStringLiteral("/vips/") +
                                    QFileInfo(source).completeBaseName() + QStringLiteral(".jpg"))
                              .size();
        };
        // Alternate who goes first, so that neither always meets a warm or a cold cache.
        if (pair % 2 == 0) {
            runOurs();
            runVips();
        } else {
            runVips();
            runOurs();
        }
        out << "pair " << pair + 1 << ": ours " << QString::number(ours.last(), 'f', 1)
            << " ms, vips " << QString::number(theirs.last(), 'f', 1) << " ms\n";
        out.flush();
        // Deleting each pair's output keeps only one pair's files on disk at a time, so every run
        // writes into an empty folder.
        QDir(outDir).removeRecursively();
    }
    const double mOurs = Median(ours), mVips = Median(theirs);
    out << "ours: median " << QString::number(mOurs, 'f', 1) << " ms (" << Spread(ours) << "), "
        << QString::number(oursBytes / 1e6, 'f', 2) << " MB out\n";
    out << "vips: median " << QString::number(mVips, 'f', 1) << " ms (" << Spread(theirs) << "), "
        << QString::number(theirsBytes / 1e6, 'f', 2) << " MB out\n";
    out << "ours_ms=" << QString::number(mOurs, 'f', 1)
        << " vips_ms=" << QString::number(mVips, 'f', 1)
        << " prep_ratio=" << QString::number(mOurs / mVips, 'f', 3)
        << " peak_rss_mib=" << qRound(PeakRssMiB()) << "\n";
    return 0;
}
