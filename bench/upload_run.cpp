// The upload run's own cost: 200 photos of 4 MB each go through the wizard's
// run (album step, upload page, results) to the sandbox over loopback, and the
// same files go to the same service through the curl command line, one file
// at a time. The run's wall time less its 500 ms pauses (one after the
// profile check, one after every file) is compared with curl's.
//
//   bench_upload_run [--count N] [--mib M]
//
// Last line: run_overhead_ratio=... (goal: at most 1.2).

#include "FacebookSandbox.h"
#include "SandboxProgramSetup.h"
#include "app/AppShared.h"
#include "app/AppWindows.h"
#include "app/uAlbum.h"
#include "app/uMain.h"
#include "app/uProgress.h"
#include "app/uUploadPhotos.h"
#include "facebook/Facebook.h"
#include "framework/RqEngine.h"
#include "framework/RqMessageBox.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"
#include "listview/ThumbLoaderCache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// An album of the first account, made empty for this bench; its aid.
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

int Fail(const char *what) {
    std::fprintf(stderr, "bench_upload_run: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 200, mib = 4;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--count"_s)
            count = args[i + 1].toInt();
        else if (args[i] == u"--mib"_s)
            mib = args[i + 1].toInt();
    }
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return Fail("no temporary folder");
    KeepOutOfHome(tmp);

    sandbox::FacebookSandbox service(tmp.filePath(u"sbx"_s).toStdString());
    if (!service.Start())
        return Fail(service.ErrorText().c_str());
    const QString runAid = MakeAlbum(service, u"Bench run"_s);
    const QString curlAid = MakeAlbum(service, u"Bench curl"_s);
    if (runAid.isEmpty() || curlAid.isEmpty())
        return Fail("cannot make the albums");

    // The photos: random bytes (never shown, so never decoded).
    QStringList files;
    qint64 bytes = 0;
    QRandomGenerator rng(7);
    QByteArray block(mib * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const QString path = tmp.filePath(u"photos/p%1.jpg"_s.arg(i, 3, 10, QChar(u'0')));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
            return Fail("cannot write the photos");
        files << path;
        bytes += block.size();
    }

    // The program's settings in the temporary folder, pointing at the service.
    if (!UseSandboxSettings(tmp, service, QStringLiteral(LUMAFINCH_BIN_DIR "/")))
        return Fail("cannot write setting.dat");
    RqSetMessageBoxHandler([](TRqMessageBox &box) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(box.Key));
        return int(mrOk);
    });

    RqRegisterWizardPages();
    auto main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
    main->SetCurrentToken(QString::fromStdString(service.Accounts()[0].token));
    main->ShowWindow(wwPictureUploads);
    frmUploadPhotos()->AddPhotos(files);
    main->btnNextClick();
    main->ShowWindow(wwAlbums);
    auto *albums = qobject_cast<TfrmAlbum *>(main->WizardPage(wwAlbums));
    if (!WaitFor([&] { return albums->lstAlbum->Items().Count() > 2; }, 20000))
        return Fail("the albums were not listed");
    for (int i = 0; i < albums->lstAlbum->Items().Count(); ++i)
        if (albums->lstAlbum->Items()[i]->Extension() == runAid)
            albums->lstAlbum->Items()[i]->SetSelected(true);
    if (albums->GetSelectedAlbumID() != runAid)
        return Fail("the album was not listed");

    // The run: from the step's entry to the results step. (Next refuses a
    // full album's worth of photos, so the step is shown directly.)
    QElapsedTimer clock;
    clock.start();
    main->ShowWindow(wwUploading);
    if (!WaitFor([&] { return main->WizardWindow() == wwFinished; }, 3600 * 1000))
        return Fail("the run did not end");
    const double runMs = double(clock.nsecsElapsed()) / 1e6;
    auto *progress = qobject_cast<TfrmProgress *>(main->WizardPage(wwUploading));
    if (progress->SucceededCount() != count)
        return Fail("not every photo went up");
    const double pausesMs = 500.0 * (count + 1);
    main.reset();

    // curl, one file at a time, the same fields and files.
    const QString token = QString::fromStdString(service.Accounts()[0].token);
    const QString rest = QString::fromStdString(service.RestURL());
    clock.restart();
    for (const QString &file : files) {
        QProcess curl;
        curl.start(u"curl"_s,
                   {u"-s"_s, u"-S"_s, u"-o"_s, u"/dev/null"_s, u"--noproxy"_s, u"*"_s, u"-F"_s,
                    u"method=photos.upload"_s, u"-F"_s, u"access_token="_s + token, u"-F"_s,
                    u"format=json"_s, u"-F"_s, u"aid="_s + curlAid, u"-F"_s, u"caption="_s, u"-F"_s,
                    u"filename=@"_s + file, rest});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
            return Fail("curl failed");
    }
    const double curlMs = double(clock.nsecsElapsed()) / 1e6;

    const double mb = double(bytes) / (1024.0 * 1024.0);
    std::printf("files=%d size_mib=%.0f\n", count, mb);
    std::printf("run_ms=%.0f pauses_ms=%.0f run_without_pauses_ms=%.0f (%.1f MiB/s)\n", runMs,
                pausesMs, runMs - pausesMs, mb / ((runMs - pausesMs) / 1000.0));
    std::printf("curl_ms=%.0f (%.1f MiB/s)\n", curlMs, mb / (curlMs / 1000.0));
    std::printf("run_overhead_ratio=%.3f\n", (runMs - pausesMs) / curlMs);
    return 0;
}
