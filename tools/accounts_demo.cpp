// Shows the accounts step or the login window against the stand-in service,
// for looking at them; everything the program writes goes to a temporary
// folder.
//
//   accounts_demo accounts|login [--expired] [--shipped] [--https CERT KEY] [--grab FILE]
//                 [--seconds N]
//
// "accounts": the main window at the accounts step with the service's two
// accounts stored (their names and pictures come from the service);
// --expired adds a third whose token the service refuses.
// "login": the login window on the service's sign-in page; --shipped leaves
// the shipped sign-in settings (Facebook's own, no application id) in place.
// --https serves the sandbox over https with that certificate, which the
// login window is told to accept (to look at its padlock).
// --grab saves the screen once the page has settled, then the tool ends.

#include "FacebookSandbox.h"
#include "app/AppWindows.h"
#include "app/uAccountInfo.h"
#include "app/uLogin.h"
#include "app/uMain.h"
#include "framework/RqEngine.h"
#include "framework/RqSettings.h"
#include "listview/ThumbLoaderCache.h"
#include "net/SingleDownloader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
    RqRegisterUrlSchemes();
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    const QString mode = args.value(0);
    if (mode != u"accounts"_s && mode != u"login"_s) {
        std::fprintf(stderr, "usage: accounts_demo accounts|login [--grab FILE] [--seconds N]\n");
        return 2;
    }
    const qsizetype g = args.indexOf(u"--grab"_s);
    const QString grab = g > 0 ? args.value(g + 1) : QString();
    const qsizetype s = args.indexOf(u"--seconds"_s);
    const int seconds = s > 0 ? args.value(s + 1).toInt() : 4;

    QTemporaryDir home;
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(var, home.filePath(QString::fromLatin1(var)).toUtf8());
    SetThumbnailCacheFolder(home.filePath(u"thumbnails"_s));
    const qsizetype h = args.indexOf(u"--https"_s);
    sandbox::TlsFiles tls;
    if (h > 0)
        tls = {args.value(h + 1).toStdString(), args.value(h + 2).toStdString()};
    sandbox::FacebookSandbox service(home.filePath(u"service"_s).toStdString(), tls);
    if (!service.Start()) {
        std::fprintf(stderr, "sandbox: %s\n", service.ErrorText().c_str());
        return 1;
    }
    TRqSettingsPaths paths = TRqSettingsPaths::FromEnvironment();
    paths.PerUserBase = home.filePath(u"data"_s);
    paths.AllUsersBase = home.filePath(u"all"_s);
    const QString settingDat = paths.PerUserBase + u"/LumafinchForFacebook/setting.dat"_s;
    std::string extra = args.contains(u"--shipped"_s) ? std::string() : service.ProfileText();
    if (mode == u"accounts"_s) {
        const auto accounts = service.Accounts();
        const bool expired = args.contains(u"--expired"_s);
        extra += std::string("Token.Count=") + (expired ? "3" : "2") +
                 "\nToken.0=" + accounts[0].token + "\nToken.1=" + accounts[1].token +
                 "\nLastAccount=1\n";
        if (expired)
            extra += "Token.2=SBX.expired.0\nSBX.expired.0.name=Carol Reed\n";
    }
    QDir().mkpath(QFileInfo(settingDat).absolutePath());
    QFile flag(QFileInfo(settingDat).absolutePath() + u"/UserFlag.ini"_s);
    if (flag.open(QIODevice::WriteOnly))
        flag.write("[Flag]\nAllUsers=0\n");
    flag.close();
    sandbox::MergeSettings(settingDat.toStdString(), extra);
    SetGlobalSettingsPaths(paths);
    GlobalSettings();

    RqRegisterWizardPages();
    std::unique_ptr<TDornFBUMainForm> main;
    std::unique_ptr<TfrmLogin> login;
    if (mode == u"accounts"_s) {
        main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
        main->show();
        main->ShowWindow(wwAccounts);
    } else {
        login = std::make_unique<TfrmLogin>();
        if (h > 0)
            QObject::connect(login->Browser()->page(), &QWebEnginePage::certificateError,
                             [](QWebEngineCertificateError e) { e.acceptCertificate(); });
        login->open();
    }
    QTimer::singleShot(seconds * 1000, &app, [&] {
        if (!grab.isEmpty()) {
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            if (!shot.save(grab))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(grab));
            QApplication::quit();
        }
    });
    const int rc = QApplication::exec();
    login.reset();
    main.reset();
    THttpRequestBase::WaitForWorkers(2000);
    return rc;
}
