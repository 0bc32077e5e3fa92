// Shows the album, upload and results steps against a sandbox started for
// the purpose, for looking at them (e.g. under xvfb-run):
//
//   upload_demo albums|create|progress|results|resume|pages [--grab FILE.png]
//               [--language NAME] [--skin NAME]
//   upload_demo pages [--video] [--person EMAIL] [--declined PERMISSION] [--run] ...
//
// albums: three photos chosen, the album step with its covers; create: the
// same with the create dialog open; progress: a throttled run, during its
// second file; results: a run whose first two files fail (after their tries
// again), with the failure details open; resume: the start of a program that
// finds a run cut off, with its question; pages: the Graph interface's
// destination step with a person's Pages. With --grab the screen is saved at that moment and the
// demo ends; without, the window stays until closed.

#include "FacebookSandbox.h"
#include "SandboxProgramSetup.h"
#include "app/AppShared.h"
#include "app/AppWindows.h"
#include "app/uAlbum.h"
#include "app/uFinished.h"
#include "app/uMain.h"
#include "app/uPageAlbums.h"
#include "app/uProgress.h"
#include "app/uRunRecord.h"
#include "app/uSignIn.h"
#include "app/uUploadPhotos.h"
#include "app/uUploadVideo.h"
#include "app/uViewDetail.h"
#include "framework/RqEngine.h"
#include "framework/RqMessageBox.h"
#include "framework/RqSettings.h"
#include "framework/RqWebBrowser.h"
#include "listview/PtListview.h"
#include "listview/ThumbLoaderCache.h"
#include "net/SingleDownloader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

void Settle(int ms) {
    WaitFor([] { return false; }, ms);
}

QString Picture(const QString &path, int i, int bytes = 0) {
    QImage img(640, 480, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 640, 480);
    g.setColorAt(0, QColor::fromHsv(i * 70 % 360, 160, 240));
    g.setColorAt(1, QColor::fromHsv((i * 70 + 140) % 360, 200, 120));
    p.fillRect(img.rect(), g);
    p.end();
    img.save(path, "JPG", 95);
    if (bytes > 0) {
        // Padding after the picture's end keeps it a picture and makes it big.
        QFile f(path);
        f.open(QIODevice::Append);
        f.write(QByteArray(qMax<qint64>(0, bytes - f.size()), '\0'));
    }
    return path;
}

bool Grab(const QString &file) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen->grabWindow(0).save(file)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    RqRegisterUrlSchemes();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const QString grab =
        args.indexOf(u"--grab"_s) > 0 ? args.value(args.indexOf(u"--grab"_s) + 1) : QString();
    const QString language = args.indexOf(u"--language"_s) > 0
                                 ? args.value(args.indexOf(u"--language"_s) + 1)
                                 : QString();
    const QString skin =
        args.indexOf(u"--skin"_s) > 0 ? args.value(args.indexOf(u"--skin"_s) + 1) : QString();
    if (!QStringList{u"albums"_s, u"create"_s, u"progress"_s, u"results"_s, u"resume"_s, u"pages"_s}
             .contains(mode)) {
        std::fprintf(stderr, "usage: upload_demo albums|create|progress|results|resume|pages "
                             "[--grab FILE.png] [--language NAME] [--skin NAME]\n");
        return 2;
    }
    QTemporaryDir tmp;
    KeepOutOfHome(tmp);
    sandbox::FacebookSandbox service(tmp.filePath(u"sbx"_s).toStdString());
    if (!service.Start()) {
        std::fprintf(stderr, "%s\n", service.ErrorText().c_str());
        return 1;
    }

    if (!UseSandboxSettings(tmp, service, QCoreApplication::applicationDirPath() + u'/'))
        return 1;
    // Tries again come at once.
    GlobalSettings()->SetSettingstring(u"Upload.RetryWaits"_s, u"0.05,0.05,0.05"_s);
    if (mode == u"resume"_s) {
        // A run of 12 photos to an album, cut off after the 7th.
        const sandbox::Account alice = service.Accounts()[0];
        const QString token = QString::fromStdString(alice.token);
        GlobalSettings()->SetSettingstring(u"Token.0"_s, token);
        GlobalSettings()->SetSettingstring(token + u".id"_s, QString::fromStdString(alice.id));
        TRunRecord record;
        record.Request.AccountID = QString::fromStdString(alice.id);
        record.Request.Destination.AlbumID = u"100001_2"_s;
        record.Started = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (int i = 0; i < 12; ++i) {
            record.Request.Files.append(
                {Picture(tmp.filePath(u"photo%1.jpg"_s.arg(i + 1)), i), {}, {}, {}});
            TUploadFileResult r;
            r.State = i < 7 ? TUploadFileResult::Sent : TUploadFileResult::Waiting;
            record.Files.append(r);
        }
        record.OnWire = 7;
        SaveRunRecord(record);
        RqRegisterWizardPages();
        auto main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
        if (!language.isEmpty())
            main->RqEngine1->SetLanguage(language);
        main->show();
        if (!grab.isEmpty())
            QTimer::singleShot(2500, &app, [&] {
                Grab(grab);
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *box = qobject_cast<QMessageBox *>(w))
                        box->reject();
                QTimer::singleShot(300, &app, &QApplication::quit);
            });
        return app.exec();
    }
    // Boxes are answered at once: a demo never waits for a click.
    RqSetMessageBoxHandler([](TRqMessageBox &) { return int(mrOk); });

    // "pages": the destination step of the Graph interface; the rest speak REST.
    GlobalSettings()->SetSettingstring(u"FB.API"_s, mode == u"pages"_s ? u"graph"_s : u"rest"_s);
    RqRegisterWizardPages();
    auto main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
    if (!language.isEmpty())
        main->RqEngine1->SetLanguage(language);
    if (!skin.isEmpty())
        main->RqEngine1->SetSkin(skin);
    main->show();
    if (mode == u"pages"_s) {
        // --person EMAIL (carol@example.com manages no Page), --video, --declined SCOPE.
        const auto option = [&args](const QString &name) {
            const qsizetype at = args.indexOf(name);
            return at > 0 ? args.value(at + 1) : QString();
        };
        const QString person = option(u"--person"_s);
        const QString declined = option(u"--declined"_s);
        TAccountScopes scopes;
        scopes.Known = true;
        std::vector<std::string> granted;
        for (const QString &scope : SignInScopes(true)) {
            if (scope == declined) {
                scopes.Declined << scope;
                continue;
            }
            scopes.Granted << scope;
            granted.push_back(scope.toStdString());
        }
        const QString token = QString::fromStdString(service.IssueGraphToken(
            person.isEmpty() ? "alice@example.com" : person.toStdString(), granted));
        SetAccountScopes(token, scopes);
        main->SetCurrentToken(token);
        if (args.contains(u"--video"_s)) {
            const QString clip = tmp.filePath(u"harbour.avi"_s);
            QFile file(clip);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(64 * 1024, 'v'));
            file.close();
            main->ShowWindow(wwVideoUploads);
            frmUploadVideos()->AddPhotos({clip});
        } else {
            main->ShowWindow(wwPictureUploads);
            frmUploadPhotos()->AddPhotos({Picture(tmp.filePath(u"photo1.jpg"_s), 0, 0),
                                          Picture(tmp.filePath(u"photo2.jpg"_s), 1, 0)});
        }
        main->btnNextClick();
        main->ShowWindow(wwAlbums);
        auto *pages = qobject_cast<TfrmPageAlbums *>(main->WizardPage(wwAlbums));
        WaitFor([&] { return pages && pages->Loaded(); }, 20000);
        Settle(1500); // the pictures
        // --run: on to the first Page's timeline (or its video item) and the results.
        if (args.contains(u"--run"_s) && pages && !pages->Entries().isEmpty()) {
            pages->Select(pages->Entries().first().Page.Id,
                          pages->ForPhotos() ? kJustOnWallMarker : kPageVideoMarker);
            main->btnNextClick();
            WaitFor([&] { return main->WizardWindow() == wwFinished; }, 60000);
            Settle(2000);
        }
        if (!grab.isEmpty())
            return Grab(grab) ? 0 : 1;
        return app.exec();
    }
    main->SetCurrentToken(QString::fromStdString(service.Accounts()[0].token));
    const int bytes = mode == u"progress"_s ? 3 * 1024 * 1024 : 0;
    QStringList photos;
    for (int i = 0; i < 3; ++i)
        photos << Picture(tmp.filePath(u"photo%1.jpg"_s.arg(i + 1)), i, bytes);
    main->ShowWindow(wwPictureUploads);
    frmUploadPhotos()->AddPhotos(photos);
    const QStringList captions{u"Sunrise"_s, u"Harbour"_s, u"Dunes"_s};
    for (int i = 0; i < 3; ++i)
        frmUploadPhotos()->FileItem(i)->SetCaption(captions[i]);
    main->btnNextClick();
    main->ShowWindow(wwAlbums);
    auto *albums = qobject_cast<TfrmAlbum *>(main->WizardPage(wwAlbums));
    WaitFor([&] { return albums->lstAlbum->Items().Count() > 2; }, 20000);
    WaitFor([&] { return !albums->sd->Busy() && albums->AlbumPictureList().isEmpty(); }, 20000);
    Settle(800);

    if (mode == u"albums"_s) {
        if (!grab.isEmpty())
            return Grab(grab) ? 0 : 1;
        return app.exec();
    }
    if (mode == u"create"_s) {
        if (!grab.isEmpty())
            QTimer::singleShot(1000, &app, [&] {
                Grab(grab);
                albums->CreateDialog()->reject();
            });
        albums->btnAddClick();
        return grab.isEmpty() ? app.exec() : 0;
    }
    for (int i = 0; i < albums->lstAlbum->Items().Count(); ++i)
        if (albums->lstAlbum->Items()[i]->Caption().startsWith(u"Trip to the Coast"_s))
            albums->lstAlbum->Items()[i]->SetSelected(true);
    if (mode == u"progress"_s) {
        service.SetThrottle(1024 * 1024);
        main->btnNextClick();
        auto *progress = qobject_cast<TfrmProgress *>(main->WizardPage(wwUploading));
        WaitFor(
            [&] {
                return progress->CurrentIndex() == 2 &&
                       progress->sgCurrent->value() > progress->sgCurrent->maximum() / 3;
            },
            60000);
        Settle(600);
        if (!grab.isEmpty()) {
            const bool ok = Grab(grab);
            progress->StopUpload();
            service.ResetControls();
            return ok ? 0 : 1;
        }
        return app.exec();
    }
    // The first file fails on every try, and so does the second.
    service.FailNext("photos.upload", 4, sandbox::FaultMode::Unavailable);
    service.FailNext("photos.upload", 4, sandbox::FaultMode::Drop);
    main->btnNextClick();
    WaitFor([&] { return main->WizardWindow() == wwFinished; }, 60000);
    Settle(3000); // the banner's page
    auto *results = qobject_cast<TfrmFinished *>(main->WizardPage(wwFinished));
    // The page alone, then with the details open.
    if (!grab.isEmpty())
        Grab(QString(grab).replace(u".png"_s, u"-page.png"_s));
    if (!grab.isEmpty())
        QTimer::singleShot(1000, &app, [&] {
            Grab(grab);
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *detail = qobject_cast<TfrmViewDetail *>(w))
                    detail->accept();
        });
    results->btnViewFailedClick();
    return grab.isEmpty() ? app.exec() : 0;
}
