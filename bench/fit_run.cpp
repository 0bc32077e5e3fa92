// What fitting photos for Facebook saves on a home uplink: 40 camera-like 24 MP JPEGs
// (with a location and detail that survives fitting) go through the upload run, as the upload page
// runs it (REST publisher behind the preparing publisher, location removal on as by default), to
// the sandbox throttled to 2.5 MB/s: once with "Fit for Facebook", once with "Original", in this
// order, in one invocation. Times are from the run's start to its end, pauses included.
//
//   bench_fit_run [--count N] [--photos DIR] [--rate BYTES_PER_SECOND]
//
// --photos keeps the photos in DIR (made there when missing) for later invocations.
// Last line: fit_run_ratio=<fitted/original> (goal: at most 0.25).

#include "FacebookSandbox.h"
#include "PhotoFixtures.h"
#include "SandboxProgramSetup.h"
#include "app/uPreparingPublisher.h"
#include "app/uRestPublisher.h"
#include "app/uUploadRun.h"
#include "facebook/Facebook.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "photo/PhotoMeta.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The fixtures' camera-like picture with grain in 3 x 3 blocks on top: detail that,
// unlike grain of single pixels, survives the scaling to 2048 pixels, so that a fitted
// photo is about as large as a fitted camera photo (near 1 MB rather than 0.3 MB).
QImage MakeDetailedPhoto(int aWidth, int aHeight, quint32 aSeed) {
    QImage image = phototest::MakePhoto(aWidth, aHeight, aSeed, 12);
    for (int y = 0; y < aHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < aWidth; ++x) {
            quint32 h =
                (quint32(x / 3) * 73856093u) ^ (quint32(y / 3) * 19349663u) ^ (aSeed * 83492791u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            const int grain = int(h % 40u) - 20;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + grain, 255), qBound(0, qGreen(c) + grain, 255),
                           qBound(0, qBlue(c) + grain, 255));
        }
    }
    return image;
}

int Fail(const char *what) {
    std::fprintf(stderr, "bench_fit_run: %s\n", what);
    return 1;
}

double CpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

struct TRunFigures {
    bool Ok = false;
    double Seconds = 0;
    double CpuSeconds = 0;
    qint64 SentBytes = 0; // what the service kept
    int Fitted = 0;       // log lines of fitted photos
};

TRunFigures Run(sandbox::FacebookSandbox &service, const QStringList &photos,
                const TPhotoPrepOptions &options, const QString &album) {
    TRunFigures figures;
    TFacebook client;
    client.SetGraphURL(QString::fromStdString(service.GraphURL()));
    client.SetRestURL(QString::fromStdString(service.RestURL()));
    auto preparing =
        std::make_unique<TPreparingPublisher>(std::make_unique<TRestPublisher>(&client));
    preparing->SetOptions(options);
    preparing->OnLog = [&](const QString &line) {
        if (line.contains(u"is sent as a JPEG"_s))
            ++figures.Fitted;
    };
    TUploadRun run(std::move(preparing));
    TUploadRequest request;
    request.Token = QString::fromStdString(service.Accounts()[0].token);
    request.Destination.AlbumID = album;
    for (const QString &photo : photos)
        request.Files.append({photo, QFileInfo(photo).baseName(), {}, {}});

    QElapsedTimer clock;
    clock.start();
    const double cpu = CpuSeconds();
    run.Start(request);
    if (!WaitFor([&] { return run.Step() == TUploadRun::Finished; }, 3600 * 1000))
        return figures;
    figures.Seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.CpuSeconds = CpuSeconds() - cpu;
    figures.Ok = run.Outcome().Succeeded == photos.size();
    const nlohmann::json state = service.State();
    for (const auto &p : state["photos"])
        if (QString::fromStdString(p["aid"].get<std::string>()) == album)
            figures.SentBytes += qint64(service.PhotoBytes(p["pid"].get<std::string>()).size());
    return figures;
}

QString MakeAlbum(const sandbox::FacebookSandbox &service, const QString &name) {
    TFacebook fb;
    fb.SetRestURL(QString::fromStdString(service.RestURL()));
    fb.SetAccessToken(QString::fromStdString(service.Accounts()[0].token));
    bool done = false;
    fb.OnMethodStateChanged = [&](QObject *, const QString &, TFacebookConnectionState s) {
        done = done || s == csSuccessed || s == csFailed;
    };
    fb.CreateAlbum(name, {}, {}, avEveryone);
    if (!WaitFor([&] { return done; }, 20000))
        return {};
    fb.GetAlbums();
    done = false;
    WaitFor([&] { return done; }, 20000);
    return fb.GetAlbumIDFromName(name);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 40;
    long long rate = 2'500'000;
    QString photoDir;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--count"_s)
            count = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--photos"_s)
            photoDir = args[i + 1];
        else if (args[i] == u"--rate"_s)
            rate = args[i + 1].toLongLong();
    }
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return Fail("no temporary folder");
    KeepOutOfHome(tmp);
    if (photoDir.isEmpty())
        photoDir = tmp.filePath(u"photos"_s);
    QDir().mkpath(photoDir);

    // The photos: camera-like, 6000 x 4000, EXIF with a thumbnail and a location.
    PhotoMetaInitialize();
    QStringList photos;
    qint64 photoBytes = 0;
    QElapsedTimer making;
    making.start();
    for (int i = 0; i < count; ++i) {
        const QString path =
            QDir(photoDir).filePath(u"IMG_%1.jpg"_s.arg(i + 1, 4, 10, QChar(u'0')));
        if (!QFileInfo::exists(path) &&
            !phototest::WriteCameraJpeg(path, MakeDetailedPhoto(6000, 4000, quint32(i + 1)), 1,
                                        true))
            return Fail("cannot write the photos");
        photos << path;
        photoBytes += QFileInfo(path).size();
    }
    std::printf("photos=%d size_mb=%.1f (made in %.1f s)\n", count, double(photoBytes) / 1e6,
                double(making.elapsed()) / 1000.0);
    std::fflush(stdout);

    // The texts of the preparation's log lines.
    QWidget owner; // never shown
    auto *data = new TRqMultiLangData(&owner);
    data->LoadBuiltinTables();
    auto *engine = new TRqEngine(&owner);
    engine->SetLanguageData(data);

    sandbox::FacebookSandbox service(tmp.filePath(u"sbx"_s).toStdString());
    if (!service.Start())
        return Fail(service.ErrorText().c_str());
    const QString fitAlbum = MakeAlbum(service, u"Bench fitted"_s);
    const QString originalAlbum = MakeAlbum(service, u"Bench original"_s);
    if (fitAlbum.isEmpty() || originalAlbum.isEmpty())
        return Fail("cannot make the albums");
    service.SetThrottle(rate);

    const TRunFigures fitted = Run(service, photos, {true, true, false}, fitAlbum);
    if (!fitted.Ok)
        return Fail("the fitted run failed");
    std::printf("fitted: %.1f s (cpu %.1f s), %.1f MB sent, %d photos fitted\n", fitted.Seconds,
                fitted.CpuSeconds, double(fitted.SentBytes) / 1e6, fitted.Fitted);
    std::fflush(stdout);
    const TRunFigures original = Run(service, photos, {false, true, false}, originalAlbum);
    if (!original.Ok)
        return Fail("the original run failed");
    std::printf("original: %.1f s (cpu %.1f s), %.1f MB sent, %d photos fitted\n", original.Seconds,
                original.CpuSeconds, double(original.SentBytes) / 1e6, original.Fitted);
    std::printf("throttle_bytes_per_s=%lld pauses_s=%.1f fit_run_ratio=%.3f\n", rate,
                0.5 * (count + 1), fitted.Seconds / original.Seconds);
    return 0;
}
