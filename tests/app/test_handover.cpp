// Handing "pic"/"video" files to a running instance: the running side's
// rules in this process, and whole starts of the real program (build/bin/
// lumafinch on the offscreen platform, each test with its own HOME, XDG
// folders and runtime folder).

#include "WizardTestUtil.h"
#include "app/uInstall.h"
#include "app/uUploadPhotos.h"
#include "framework/RqInstance.h"
#include "framework/RqSettings.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace wiztest;

namespace {

constexpr int kStartMs = 20000; // generous: the machine is shared

// ---------------------------------------------------------------- this process

struct RulesFixture : ::testing::Test {
    TAppEnv env;
    TBoxes boxes;
    std::unique_ptr<TDornFBUMainForm> main;
    TRqInstanceNames names{u"{handover-test}"_s, env.Path(u"run"_s)};
    std::unique_ptr<TRqInstanceServer> server;

    void SetUp() override {
        main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList{});
        QDir().mkpath(env.Path(u"run"_s));
        server = std::make_unique<TRqInstanceServer>(names);
        ASSERT_TRUE(server->Listen(true));
        main->InstallInstanceHandlers(server.get());
        InstallHandOverRules(main.get(), server.get());
    }
    void TearDown() override {
        server.reset();
        main.reset();
    }
    // Sends from another thread, as a second process would, while this
    // thread answers.
    int Send(const QString &name, const QString &text, const QString &target = {}) {
        std::optional<TRqInstanceAnswer> answer;
        std::atomic<bool> done{false};
        const QString socket = server->SocketName();
        std::thread sender([&] {
            answer = TRqInstanceClient(names, 10000).Send(socket, name, text, target);
            done = true;
        });
        WaitFor([&] { return done.load(); });
        sender.join();
        return answer ? answer->Result : -100;
    }
    int Page(const QString &page, const QString &text) {
        return Send(QString::fromUtf16(RqMsg::PageText), text, page);
    }
    QStringList Photos() const {
        QStringList out;
        for (int i = 0; frmUploadPhotos() && i < frmUploadPhotos()->GetPhotosCount(); ++i)
            out << frmUploadPhotos()->GetPhotoPath(i);
        return out;
    }
};

} // namespace

TEST_F(RulesFixture, OnlyThePageOfTheCurrentStepTakesAHandOver) {
    const QString a = Photo(env.Path(u"a.jpg"_s)), b = Photo(env.Path(u"b.jpg"_s));
    EXPECT_NE(Page(u"TfrmUploadPhotos"_s, a), 0); // the choice step shows
    EXPECT_EQ(Page(u"TfrmActionSwitch"_s, u"0"_s), 0);
    EXPECT_EQ(main->WizardWindow(), wwPictureUploads);
    EXPECT_EQ(Page(u"TfrmUploadPhotos"_s, a), 0);
    EXPECT_EQ(Photos(), QStringList{a});

    // The user moved on between a second start's step query and its files.
    main->ShowWindow(wwAccounts);
    EXPECT_NE(Page(u"TfrmUploadPhotos"_s, b), 0);
    EXPECT_NE(Page(u"TfrmActionSwitch"_s, u"1"_s), 0);
    EXPECT_NE(Page(u"TfrmNoSuchPage"_s, b), 0);
    EXPECT_EQ(main->WizardWindow(), wwAccounts);
    EXPECT_EQ(Photos(), QStringList{a});
}

TEST_F(RulesFixture, FilesNotTakenAreToldInANoteThatDoesNotStopTheWindow) {
    main->ShowWindow(wwUploading);
    EXPECT_EQ(Send(QString::fromUtf16(RqMsg::FilesNotTaken), u"/p/one.jpg\n/p/two.jpg"_s), 0);
    QMessageBox *note = nullptr;
    WaitFor([&] { return (note = main->findChild<QMessageBox *>(u"FilesNotTakenBox"_s)); });
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(note->isModal());
    EXPECT_TRUE(note->text().contains(u"one.jpg\ntwo.jpg"_s)) << note->text().toStdString();
    EXPECT_EQ(main->WizardWindow(), wwUploading);
    EXPECT_TRUE(boxes.Keys.isEmpty()); // no modal box of the engine
}

// ---------------------------------------------------------------- real processes

namespace {

bool Ended(QProcess *p, int ms = kStartMs) {
    return p->state() == QProcess::NotRunning || p->waitForFinished(ms);
}

class Programs {
public:
    Programs() {
        for (const char16_t *d : {u"home", u"data", u"run", u"cache", u"config", u"photos"})
            QDir().mkpath(Root(QString::fromUtf16(d)));
        QFile(Root(u"run"_s))
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile blocker(Root(u"blocked"_s)); // the machine-wide data folder is never used
        blocker.open(QIODevice::WriteOnly);
        const TRqIniFile shipped(QStringLiteral(LUMAFINCH_BIN_DIR) + u"/const.dat"_s);
        FAppId = shipped.ReadInteger(u"setting"_s, u"App.ID"_s, 0);
        FGuid = shipped.ReadString(u"setting"_s, u"App.GUID"_s);
        FEnv = QProcessEnvironment::systemEnvironment();
        FEnv.insert(u"HOME"_s, Root(u"home"_s));
        FEnv.insert(u"XDG_DATA_HOME"_s, Root(u"data"_s));
        FEnv.insert(u"XDG_RUNTIME_DIR"_s, Root(u"run"_s));
        FEnv.insert(u"XDG_CACHE_HOME"_s, Root(u"cache"_s));
        FEnv.insert(u"XDG_CONFIG_HOME"_s, Root(u"config"_s));
        FEnv.insert(u"LUMAFINCH_ALLUSERS_DIR"_s, Root(u"blocked/lib"_s));
        FEnv.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }
    ~Programs() {
        for (auto &p : FProcs)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }
    QString Root(const QString &sub) const { return FRoot.filePath(sub); }
    TRqInstanceNames Names() const { return TRqInstanceNames(FGuid, Root(u"run"_s)); }
    int AppId() const { return FAppId; }

    QProcess *Start(const QStringList &args, const QString &cwd = {}) {
        return StartProgram(QStringLiteral(LUMAFINCH_BIN_DIR) + u"/lumafinch"_s, args, cwd);
    }
    QProcess *StartProgram(const QString &program, const QStringList &args,
                           const QString &cwd = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(FEnv);
        p->setWorkingDirectory(cwd.isEmpty() ? Root(u"home"_s) : cwd);
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(kStartMs));
        FProcs.push_back(std::move(p));
        return FProcs.back().get();
    }
    std::optional<int> Step(const QString &socket) const {
        const auto a =
            TRqInstanceClient(Names(), 5000).Send(socket, QString::fromUtf16(RqMsg::GetStep));
        return a ? std::optional<int>(a->Result) : std::nullopt;
    }
    // The running program's socket once its main window answers.
    std::optional<QString> WaitForWindow() const {
        QDeadlineTimer deadline(kStartMs);
        const TRqInstanceClient client(Names(), 5000);
        do {
            if (auto socket = client.FindRunning(FAppId); socket && Step(*socket))
                return socket;
            QThread::msleep(50);
        } while (!deadline.hasExpired());
        return std::nullopt;
    }
    void Close(QProcess *p, const QString &socket) {
        TRqInstanceClient(Names(), 5000).Send(socket, QString::fromUtf16(RqMsg::CloseApp));
        EXPECT_TRUE(Ended(p));
    }

private:
    QTemporaryDir FRoot;
    QProcessEnvironment FEnv;
    int FAppId = 0;
    QString FGuid;
    std::vector<std::unique_ptr<QProcess>> FProcs;
};

// Standard error of p so far, read until `waitFor` shows or ms pass.
QString Stderr(QProcess *p, QString &seen, const QString &waitFor = {}, int ms = 0) {
    QDeadlineTimer deadline(ms);
    for (;;) {
        seen += QString::fromUtf8(p->readAllStandardError());
        if (waitFor.isEmpty() || seen.contains(waitFor) || deadline.hasExpired())
            return seen;
        p->waitForReadyRead(50);
    }
}

} // namespace

TEST(HandOver, ASecondStartHandsItsFilesToTheFirstOnTheChoiceStep) {
    struct Case {
        QString sw;
        QStringList names;
        int step;
        QString listLine;
    };
    const Case cases[] = {
        {u"-pic"_s, {u"a.jpg"_s, u"b b.jpg"_s, u"sub/c.jpg"_s}, 1, u"Photo page lists: "_s},
        {u"/video"_s, {u"clip.avi"_s}, 2, u"Video page lists: "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sw.toStdString());
        Programs box;
        QProcess *first = box.Start({u"-d"_s});
        const auto socket = box.WaitForWindow();
        ASSERT_TRUE(socket);
        EXPECT_EQ(box.Step(*socket), 0);

        // Relative paths, meant against the second start's folder.
        QStringList absolute;
        for (const QString &n : c.names)
            absolute << Photo(box.Root(u"photos/"_s + n));
        QProcess *second = box.Start(QStringList{c.sw} + c.names, box.Root(u"photos"_s));
        ASSERT_TRUE(Ended(second));
        EXPECT_EQ(second->exitCode(), 0);

        EXPECT_EQ(box.Step(*socket), c.step);
        QString log;
        const QString listed = c.listLine + absolute.join(u" | "_s);
        EXPECT_TRUE(Stderr(first, log, listed, kStartMs).contains(listed)) << log.toStdString();
        // Asked for its step and given the files, but not raised.
        EXPECT_TRUE(log.contains(u"Request Rq GetStep answered 0"_s));
        EXPECT_FALSE(log.contains(u"Rq ForceFront"_s));
        EXPECT_FALSE(log.contains(u"Rq BringtoFront"_s));
        EXPECT_TRUE(second->readAllStandardError().isEmpty());
        box.Close(first, *socket);
    }
}

TEST(HandOver, DuringAnUploadNothingIsDeliveredAndTheFirstComesToTheFront) {
    Programs box;
    // A running instance that says it is uploading and records what it hears.
    const QString record = box.Root(u"heard.txt"_s);
    QProcess first;
    first.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    first.start(QStringLiteral(INSTANCE_IMPOSTOR),
                {box.Names().LockFile(), box.Names().PrimarySocket(), QString::number(box.AppId()),
                 record, QString::number(int(wwUploading))});
    ASSERT_TRUE(first.waitForReadyRead(kStartMs)) << first.readAllStandardError().data();

    const QString a = Photo(box.Root(u"photos/a.jpg"_s)), b = Photo(box.Root(u"photos/b.jpg"_s));
    QProcess *second = box.Start({u"-pic"_s, u"a.jpg"_s, u"b.jpg"_s}, box.Root(u"photos"_s));
    ASSERT_TRUE(Ended(second));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second->readAllStandardError())
                    .contains(u"could not take these files now"_s));

    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString heard = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(heard.contains(u"Rq GetStep|"_s)) << heard.toStdString();
    EXPECT_FALSE(heard.contains(u"Rq PageText"_s));
    EXPECT_TRUE(heard.contains(u"Rq FilesNotTaken|"_s + a + u'\n' + b + u'\n'));
    EXPECT_TRUE(heard.contains(u"Rq ForceFront|"_s));
    EXPECT_FALSE(heard.contains(u"Rq CmdLine"_s)); // the first parameter is a switch
    first.kill();
    first.waitForFinished(5000);
}

TEST(HandOver, FirstStartInstallsTheIntegrationAndUninstallTakesItAway) {
    Programs box;
    const QString entry = box.Root(u"data/applications/lumafinch.desktop"_s);
    QProcess *first = box.Start({});
    const auto socket = box.WaitForWindow();
    ASSERT_TRUE(socket);
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\nExec=" LUMAFINCH_BIN_DIR "/lumafinch -pic\n"));
    EXPECT_TRUE(QFileInfo::exists(box.Root(u"config/Thunar/uca.xml"_s)));
    box.Close(first, *socket);

    QProcess *uninstall = box.Start({u"uninstall"_s});
    ASSERT_TRUE(Ended(uninstall));
    EXPECT_EQ(uninstall->exitCode(), 0);
    EXPECT_TRUE(uninstall->readAllStandardOutput().contains(
        QByteArray(QByteArray("removed: ") + entry.toUtf8())));
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(QFileInfo::exists(box.Root(u"config/Thunar/uca.xml"_s)));

    // A failed install says so in its exit code.
    QFile bad(box.Root(u"config/Thunar/uca.xml"_s));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<not-actions/>");
    bad.close();
    QProcess *install = box.Start({u"-install"_s});
    ASSERT_TRUE(Ended(install));
    EXPECT_EQ(install->exitCode(), 1);
    EXPECT_TRUE(QFileInfo::exists(entry));
}
