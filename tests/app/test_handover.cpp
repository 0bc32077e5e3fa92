// Handing "pic"/"video" files to a running instance: the running side's
// rules in this process, and whole starts of the real program (build/bin/
// lumafinch on the offscreen platform, each test with its own HOME, XDG
// folders and runtime folder).

#include "ProgramSandbox.h"
#include "WizardTestUtil.h"
#include "app/uInstall.h"
#include "app/uUploadPhotos.h"
#include "framework/RqInstance.h"
#include "framework/RqMain.h"
#include "framework/RqSettings.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace wiztest;
using progtest::Ended;
using progtest::Stderr;

namespace {

// ---------------------------------------------------------------- this process

struct RulesFixture : ::testing::Test {
    // Paths under env.Path() hold this test's photo files and the "run" folder that the instance
    // names point into.
    TAppEnv env;
    TBoxes boxes;
    std::unique_ptr<TDornFBUMainForm> main;
    // Members are initialised in declaration order, so env already exists when names asks it for
    // the "run" path.
    TRqInstanceNames names{u"{handover-test}"_s, env.Path(u"run"_s)};
    std::unique_ptr<TRqInstanceServer> server;

    void SetUp() override {
        // The window is made first because the handlers installed at the end of SetUp are bound to
        // it through main.get().
        main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList{});
        // The folder given to names is created before the server is built and listens.
        QDir().mkpath(env.Path(u"run"_s));
        server = std::make_unique<TRqInstanceServer>(names);
        // A failed Listen ends SetUp here, and googletest then skips the test body.
        ASSERT_TRUE(server->Listen(true));
        main->InstallInstanceHandlers(server.get());
        // The hand-over rules go onto the same server, after the window's own instance handlers.
        InstallHandOverRules(main.get(), server.get());
    }
    void TearDown() override {
        // The server goes before the window, so no handler bound to main.get() outlives it.
        server.reset();
        main.reset();
    }
    int Send(const QString &name, const QString &text, const QString &target = {}) {
        // The request goes through SendFromThread to this fixture's server. When no answer comes
        // back, the result is -100 instead of a page's answer.
        const auto answer = SendFromThread(names, server->SocketName(), name, text, target);
        return answer ? answer->Result : -100;
    }
    int Page(const QString &page, const QString &text) {
        // A page request carries the page's class name as Target and the handed text. For photos,
        // that text is one or more paths joined by NUL characters.
        return Send(QString::fromUtf16(RqMsg::PageText), text, page);
    }
    QStringList Photos() const {
        QStringList out;
        // frmUploadPhotos() is checked on every pass, so the list is simply empty while no photo
        // page exists.
        for (int i = 0; frmUploadPhotos() && i < frmUploadPhotos()->GetPhotosCount(); ++i)
            out << frmUploadPhotos()->GetPhotoPath(i);
        return out;
    }
};

} // namespace

TEST_F(RulesFixture, OnlyThePageOfTheCurrentStepTakesAHandOver) {
    // Photo returns the path that the photo page is later expected to list.
    const QString a = Photo(env.Path(u"a.jpg"_s)), b = Photo(env.Path(u"b.jpg"_s));
    EXPECT_NE(Page(u"TfrmUploadPhotos"_s, a), 0); // the choice step shows
    // On the choice page, "0" picks picture uploads, as the next check confirms.
    EXPECT_EQ(Page(u"TfrmActionSwitch"_s, u"0"_s), 0);
    EXPECT_EQ(main->WizardWindow(), wwPictureUploads);
    // Once the photo step shows, the same request is taken and the page lists exactly a.
    EXPECT_EQ(Page(u"TfrmUploadPhotos"_s, a), 0);
    EXPECT_EQ(Photos(), QStringList{a});

    // The user moved on between a second start's step query and its files.
    main->ShowWindow(wwAccounts);
    // Every page now refuses: the photo page because it is not the current step, the switch
    // because the choice is no longer shown, and an unknown page name as well.
    EXPECT_NE(Page(u"TfrmUploadPhotos"_s, b), 0);
    EXPECT_NE(Page(u"TfrmActionSwitch"_s, u"1"_s), 0);
    EXPECT_NE(Page(u"TfrmNoSuchPage"_s, b), 0);
    // Refusals leave both the window and the photo list as they were.
    EXPECT_EQ(main->WizardWindow(), wwAccounts);
    EXPECT_EQ(Photos(), QStringList{a});
}

TEST_F(RulesFixture, FilesNotTakenAreToldInANoteThatDoesNotStopTheWindow) {
    // The note must appear even while uploading, a step on which files are refused.
    main->ShowWindow(wwUploading);
    // The payload is the not-taken paths, one per line, and the handler answers 0.
    EXPECT_EQ(Send(QString::fromUtf16(RqMsg::FilesNotTaken), u"/p/one.jpg\n/p/two.jpg"_s), 0);
    QMessageBox *note = nullptr;
    // The note may show only after the handler has returned, so its named child is polled. The
    // lambda stores what it finds in note.
    WaitFor([&] { return (note = main->findChild<QMessageBox *>(u"FilesNotTakenBox"_s)); });
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    // Non-modal, so the window underneath keeps working.
    EXPECT_FALSE(note->isModal());
    // Worked case: from "/p/one.jpg\n/p/two.jpg" the note shows "one.jpg\ntwo.jpg", so at least
    // the second name appears without its folder.
    EXPECT_TRUE(note->text().contains(u"one.jpg\ntwo.jpg"_s)) << note->text().toStdString();
    EXPECT_EQ(main->WizardWindow(), wwUploading);
    EXPECT_TRUE(boxes.Keys.isEmpty()); // no modal box of the engine
}

// The sending side against a stand-in running instance in this process.
TEST(HandOverSender, FollowsTheStepAndStopsAtTheFirstRefusal) {
    // env supplies a, b, c and the "run" folder for each case's server.
    TAppEnv env;
    const QString a = env.Path(u"a.jpg"_s), b = env.Path(u"b.jpg"_s), c = env.Path(u"c.jpg"_s);
    // In each case, step is what GetStep answers and params is the second start's command line.
    // result is what HandOverFiles must return, heard is every PageText request in order as
    // "Target|Text", and notTaken is the last FilesNotTaken text.
    struct Case {
        const char *name;
        int step;
        QStringList params;
        int refuseFrom; // the page refuses from this file on (-1: never)
        bool result;
        QStringList heard;
        QString notTaken;
    };
    // These prefixes match the "Target|" form that the PageText handler records.
    const QString choice = u"TfrmActionSwitch|"_s, photos = u"TfrmUploadPhotos|"_s,
                  videos = u"TfrmUploadVideos|"_s;
    // Worked case: on step 0, "-pic a b" first sends "0" to the switch, then one request to the
    // photo page holding a, NUL, b. "\video" counts as a switch too and picks "1" and the video
    // page. On step 5, or with videos on the photo step, nothing is paged and the files go to
    // FilesNotTaken. After "--", "-s" is a file, made absolute against the current folder.
    const Case cases[] = {
        {"choice step, photos",
         0,
         {u"-pic"_s, a, b},
         -1,
         false,
         {choice + u"0"_s, photos + a + QChar(0) + b},
         {}},
        {"choice step, video", 0, {u"\\video"_s, c}, -1, false, {choice + u"1"_s, videos + c}, {}},
        {"photo step, nothing to give", 1, {u"-pic"_s}, -1, true, {}, {}},
        {"uploading", 5, {u"-pic"_s, a}, -1, true, {}, a},
        {"photo step, video files", 1, {u"-video"_s, c}, -1, true, {}, c},
        {"the page stops taking",
         1,
         {u"-pic"_s, a, b, c},
         0,
         true,
         {photos + a + QChar(0) + b + QChar(0) + c},
         a + u'\n' + b + u'\n' + c},
        {"a file named like a switch, after \"--\"",
         1,
         {u"-pic"_s, u"--"_s, u"-s"_s},
         -1,
         false,
         {photos + QDir::current().absoluteFilePath(u"-s"_s)},
         {}},
    };
    // Every case builds its own server on the same names. It is destroyed at the end of the pass,
    // before the next one listens.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TRqInstanceNames names{u"{sender-test}"_s, env.Path(u"run"_s)};
        QDir().mkpath(env.Path(u"run"_s));
        TRqInstanceServer server(names);
        ASSERT_TRUE(server.Listen(true));
        QStringList heard;
        QString notTaken;
        int files = 0;
        server.SetHandler(QString::fromUtf16(RqMsg::GetStep), [&](const TRqInstanceRequest &) {
            // The answer's Result field carries the step.
            return TRqInstanceAnswer{k.step, {}};
        });
        server.SetHandler(QString::fromUtf16(RqMsg::PageText), [&](const TRqInstanceRequest &r) {
            heard << r.Target + u'|' + r.Text;
            // Only requests to a page other than the switch count as file requests.
            const bool file = r.Target != u"TfrmActionSwitch"_s;
            // Worked case: with refuseFrom 0, the first file request sees files 0 >= 0 and is
            // refused with answer 1. files counts requests, not paths, so one request holding
            // three paths counts once and all three end up in notTaken, newline-joined.
            const bool refused = file && k.refuseFrom >= 0 && files >= k.refuseFrom;
            files += file ? 1 : 0;
            return TRqInstanceAnswer{refused ? 1 : 0, {}};
        });
        server.SetHandler(QString::fromUtf16(RqMsg::FilesNotTaken),
                          [&](const TRqInstanceRequest &r) {
                              notTaken = r.Text;
                              return TRqInstanceAnswer{0, {}};
                          });
        std::atomic<bool> done{false};
        bool result = false;
        // HandOverFiles runs on its own thread while this thread, which built the server, waits in
        // WaitFor. done is atomic because both threads touch it.
        std::thread sender([&] {
            result = HandOverFiles(k.params, server.SocketName());
            done = true;
        });
        // The wait lasts at most 20000 ms. The join after it makes the sender's write to result
        // visible here.
        WaitFor([&] { return done.load(); }, 20000);
        sender.join();
        EXPECT_EQ(result, k.result);
        EXPECT_EQ(heard, k.heard);
        EXPECT_EQ(notTaken, k.notTaken);
    }
    // No running instance: this process starts and takes the files itself.
    EXPECT_TRUE(HandOverFiles({u"-pic"_s, a}, std::nullopt));
}

TEST_F(RulesFixture, NamesArriveExactlyAndTogether) {
    // Blanks at either end belong to the name: "trail.jpg " is not the file
    // "trail.jpg" (nor a photo by its name), " lead.jpg" is not "lead.jpg".
    const QString trail = Photo(env.Path(u"trail.jpg "_s)), lead = Photo(env.Path(u" lead.jpg"_s));
    // Plain-named twins exist, so a name trimmed of its blank would land on a real photo. The
    // lists below show that no trimming happened.
    const QString plainTrail = Photo(env.Path(u"trail.jpg"_s));
    Photo(env.Path(u"lead.jpg"_s));
    EXPECT_EQ(Page(u"TfrmActionSwitch"_s, u"0"_s), 0);
    // Both names go in one request, split only at the NUL. "trail.jpg " ends in a blank and is not
    // listed, while " lead.jpg" is.
    EXPECT_EQ(Page(u"TfrmUploadPhotos"_s, trail + QChar(0) + lead), 0);
    EXPECT_EQ(Photos(), QStringList{lead});
    EXPECT_EQ(Page(u"TfrmUploadPhotos"_s, plainTrail), 0);
    // Later hand-overs append, keeping earlier entries first.
    EXPECT_EQ(Photos(), (QStringList{lead, plainTrail}));
}

// Switches stand only before the files.
TEST(CommandLine, AfterPicOrVideoAndAfterDoubleDashEveryParameterIsAFile) {
    // Each case holds the parameters, a switch name to look for, whether it is found, and the file
    // parameters expected.
    struct Case {
        QStringList params;
        QString sw;
        bool found;
        QStringList files;
    };
    // Worked cases: "-pic -s -u -uninstall" finds no switch s and yields all three as files, and a
    // bare "pic" with no prefix starts the files as well. "-d" before "-pic" is still found, and
    // after "--" even "-pic" is a file. Without a file marker, as in "-r -h", switches are found
    // and no files follow. Names come back as given, not made absolute.
    const Case cases[] = {
        {{u"-pic"_s, u"-s"_s, u"-u"_s, u"-uninstall"_s},
         u"s"_s,
         false,
         {u"-s"_s, u"-u"_s, u"-uninstall"_s}},
        {{u"pic"_s, u"/u"_s}, u"u"_s, false, {u"/u"_s}},
        {{u"\\video"_s, u"-install"_s}, u"install"_s, false, {u"-install"_s}},
        {{u"-d"_s, u"-pic"_s, u"a.jpg"_s}, u"d"_s, true, {u"a.jpg"_s}},
        {{u"-pic"_s, u"--"_s, u"-s"_s}, u"s"_s, false, {u"-s"_s}},
        {{u"--"_s, u"-s"_s}, u"s"_s, false, {u"-s"_s}},
        {{u"--"_s, u"-pic"_s, u"a.jpg"_s}, u"pic"_s, false, {u"-pic"_s, u"a.jpg"_s}},
        {{u"-s"_s}, u"s"_s, true, {}},
        {{u"-r"_s, u"-h"_s}, u"h"_s, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params.join(u' ').toStdString());
        // The third argument holds the accepted switch prefixes: '-', '/' and '\'.
        EXPECT_EQ(RqFindCmdLineSwitch(c.params, c.sw, u"-/\\"), c.found);
        EXPECT_EQ(RqFileParams(c.params), c.files);
    }
}

// ---------------------------------------------------------------- real processes

namespace {

// The step the running program's main window answers (none before it has
// one).
std::optional<int> Step(const progtest::Sandbox &box, const QString &socket) {
    const auto a = box.Client().Send(socket, QString::fromUtf16(RqMsg::GetStep));
    // Result carries the step. A request with no answer gives nullopt, which the optional keeps
    // apart from step 0.
    return a ? std::optional<int>(a->Result) : std::nullopt;
}

// The running program's socket once its main window answers.
std::optional<QString> WaitForWindow(const progtest::Sandbox &box) {
    // Polls every 50 ms until kStartMs runs out.
    QDeadlineTimer deadline(progtest::kStartMs);
    do {
        // A socket alone is not enough: it counts only once a GetStep request on it answers too.
        // Step's optional is tested for having a value, so step 0 counts as an answer.
        if (auto socket = box.Client().FindRunning(box.AppId()); socket && Step(box, *socket))
            return socket;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

} // namespace

TEST(HandOver, ASecondStartHandsItsFilesToTheFirstOnTheChoiceStep) {
    struct Case {
        QString sw;
        QStringList names;
        int step;
        QString listLine;
    };
    // Worked case: "-pic" with "a.jpg", "b b.jpg" and "sub/c.jpg" must bring the first start to
    // step 1 and log "Photo page lists: " followed by the three absolute paths joined by " | ".
    // "/video" with one clip must give step 2.
    const Case cases[] = {
        {u"-pic"_s, {u"a.jpg"_s, u"b b.jpg"_s, u"sub/c.jpg"_s}, 1, u"Photo page lists: "_s},
        {u"/video"_s, {u"clip.avi"_s}, 2, u"Video page lists: "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sw.toStdString());
        progtest::Sandbox box;
        // The first start must reach its window on step 0 before the second start begins.
        QProcess *first = box.Start({u"-d"_s});
        const auto socket = WaitForWindow(box);
        ASSERT_TRUE(socket);
        EXPECT_EQ(Step(box, *socket), 0);

        // Relative paths, meant against the second start's folder.
        QStringList absolute;
        for (const QString &n : c.names)
            absolute << Photo(box.Root(u"photos/"_s + n));
        // Set only now, so only the second start runs in the photos folder, and its relative names
        // resolve there.
        box.SetWorkingDirectory(box.Root(u"photos"_s));
        QProcess *second = box.Start(QStringList{c.sw} + c.names);
        // ASSERT stops the case if the second start does not end.
        ASSERT_TRUE(Ended(second));
        EXPECT_EQ(second->exitCode(), 0);

        EXPECT_EQ(Step(box, *socket), c.step);
        QString log;
        const QString listed = c.listLine + absolute.join(u" | "_s);
        // Stderr is given up to kStartMs for that line in the first start's error output. What it
        // read is left in log and printed on failure.
        EXPECT_TRUE(Stderr(first, log, listed, progtest::kStartMs).contains(listed))
            << log.toStdString();
        // Asked for its step and given the files, but not raised.
        EXPECT_TRUE(log.contains(u"Request Rq GetStep answered 0"_s));
        EXPECT_FALSE(log.contains(u"Rq ForceFront"_s));
        EXPECT_FALSE(log.contains(u"Rq BringtoFront"_s));
        // The hand-over prints nothing to the second start's error output.
        EXPECT_TRUE(second->readAllStandardError().isEmpty());
        // The first start is closed through its socket before the next case builds a new sandbox.
        box.Close(first, *socket);
    }
}

TEST(HandOver, DuringAnUploadNothingIsDeliveredAndTheFirstComesToTheFront) {
    progtest::Sandbox box;
    // A running instance that says it is uploading and records what it hears.
    const QString record = box.Root(u"heard.txt"_s);
    QProcess first;
    first.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // The impostor gets the sandbox's lock file, primary socket, app id, the file to record into
    // and the step to answer.
    first.start(QStringLiteral(INSTANCE_IMPOSTOR),
                {box.Names().LockFile(), box.Names().PrimarySocket(), QString::number(box.AppId()),
                 record, QString::number(int(wwUploading))});
    // The impostor's first output is taken as readiness. On a timeout, its error output is shown.
    ASSERT_TRUE(first.waitForReadyRead(progtest::kStartMs)) << first.readAllStandardError().data();

    const QString a = Photo(box.Root(u"photos/a.jpg"_s)), b = Photo(box.Root(u"photos/b.jpg"_s));
    box.SetWorkingDirectory(box.Root(u"photos"_s));
    // Relative names again, resolved in the photos folder.
    QProcess *second = box.Start({u"-pic"_s, u"a.jpg"_s, u"b.jpg"_s});
    ASSERT_TRUE(Ended(second));
    // Even with nothing delivered, the second start ends with 0 and reports it on its error
    // output.
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second->readAllStandardError())
                    .contains(u"could not take these files now"_s));

    // The record is read only after the second start has ended.
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString heard = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(heard.contains(u"Rq GetStep|"_s)) << heard.toStdString();
    EXPECT_FALSE(heard.contains(u"Rq PageText"_s));
    // The not-taken paths arrive absolute and newline-separated, in command-line order.
    EXPECT_TRUE(heard.contains(u"Rq FilesNotTaken|"_s + a + u'\n' + b + u'\n'));
    EXPECT_TRUE(heard.contains(u"Rq ForceFront|"_s));
    EXPECT_FALSE(heard.contains(u"Rq CmdLine"_s)); // the first parameter is a switch
    // The impostor is not closed through a socket, so it is killed.
    first.kill();
    first.waitForFinished(5000);
}

TEST(HandOver, FirstStartInstallsTheIntegrationAndUninstallTakesItAway) {
    progtest::Sandbox box;
    const QString entry = box.Root(u"data/applications/org.lumafinch.Lumafinch.desktop"_s);
    // A start without parameters writes the integration.
    QProcess *first = box.Start({});
    const auto socket = WaitForWindow(box);
    ASSERT_TRUE(socket);
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The Exec line starts the built program with "-pic". Its folder comes from LUMAFINCH_BIN_DIR,
    // joined to the literal at compile time.
    EXPECT_TRUE(f.readAll().contains("\nExec=" LUMAFINCH_BIN_DIR "/lumafinch -pic\n"));
    EXPECT_TRUE(QFileInfo::exists(box.Root(u"config/Thunar/uca.xml"_s)));
    box.Close(first, *socket);

    // "uninstall" without a prefix still acts as the switch. It lists each removed file on
    // standard output after "removed: ".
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
    // The explicit install fails on the Thunar file and exits 1. Yet the desktop entry, removed by
    // the uninstall above, is written again.
    QProcess *install = box.Start({u"-install"_s});
    ASSERT_TRUE(Ended(install));
    EXPECT_EQ(install->exitCode(), 1);
    EXPECT_TRUE(QFileInfo::exists(entry));
}

// Files named like switches, selected in Nautilus while an instance runs: they
// reach its photo page as files, and none acts as a switch (closing the
// instance, dropping the selection, removing the desktop integration).
TEST(HandOver, FilesNamedLikeSwitchesArriveAsFilesThroughTheNautilusScript) {
    progtest::Sandbox box;
    QProcess *first = box.Start({u"-d"_s});
    const auto socket = WaitForWindow(box);
    ASSERT_TRUE(socket);
    const QString script = box.Root(u"data/nautilus/scripts/Upload photos to Facebook"_s);
    // The first start writes the Nautilus script, so the test waits for it before using it.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(script); }, progtest::kStartMs));
    const QString entry = box.Root(u"data/applications/"_s + DesktopEntryId() + u".desktop"_s);
    ASSERT_TRUE(QFileInfo::exists(entry));

    // Three names spelled like the switches from the command-line cases, plus one plain photo.
    const QStringList names{u"-s"_s, u"-u"_s, u"-uninstall"_s, u"a.jpg"_s};
    QStringList absolute;
    for (const QString &n : names)
        absolute << Photo(box.Root(u"photos/"_s + n));
    QProcess nautilus;
    // The script runs with the sandbox's environment, so it starts the sandboxed program.
    nautilus.setProcessEnvironment(box.Environment());
    // The names are relative, and the script resolves them against this folder.
    nautilus.setWorkingDirectory(box.Root(u"photos"_s));
    nautilus.start(script, names);
    ASSERT_TRUE(nautilus.waitForFinished(progtest::kStartMs));
    EXPECT_EQ(nautilus.exitCode(), 0) << nautilus.readAllStandardError().data();

    QString log;
    // Worked case: all four arrive as one hand-over, "TfrmUploadPhotos is handed: " followed by
    // the absolute paths joined by " | ", with "-s" among them.
    const QString handed = u"TfrmUploadPhotos is handed: "_s + absolute.join(u" | "_s);
    EXPECT_TRUE(Stderr(first, log, handed, progtest::kStartMs).contains(handed))
        << log.toStdString();
    EXPECT_EQ(Step(box, *socket), 1); // still running, on the photo step
    // A name like "-s" did not end the instance.
    EXPECT_EQ(first->state(), QProcess::Running);
    // "-uninstall" did not remove the entry.
    EXPECT_TRUE(QFileInfo::exists(entry));
    // Of the four handed names, the page lists only a.jpg.
    const QString listed = u"Photo page lists: "_s + box.Root(u"photos/a.jpg"_s);
    EXPECT_TRUE(Stderr(first, log, listed, progtest::kStartMs).contains(listed))
        << log.toStdString();
    box.Close(first, *socket);
}

// A first start given a list file that would block (a FIFO) or never end
// (/dev/zero) shows its window, says so, and keeps answering.
TEST(HandOver, ListFilesThatWouldBlockGiveAMessageWhileTheWindowAnswers) {
    for (const QString &target : {u"fifo"_s, u"/dev/zero"_s}) {
        SCOPED_TRACE(target.toStdString());
        progtest::Sandbox box;
        const QString list = box.Root(u"lists/lumafinchforfacebook_pic.txt"_s);
        QDir().mkpath(box.Root(u"lists"_s));
        if (target == u"fifo"_s)
            ASSERT_EQ(::mkfifo(QFile::encodeName(list).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(target, list));
        // t measures the whole span: start, message and answer.
        QElapsedTimer t;
        t.start();
        QProcess *first = box.Start({u"-d"_s, u"-pic"_s, list});
        std::optional<QString> socket;
        QDeadlineTimer deadline(10000);
        // Only FindRunning is polled here, not the step, so a start held up by the list file shows
        // as no socket within 10 s.
        while (!(socket = box.Client().FindRunning(box.AppId())) && !deadline.hasExpired())
            QThread::msleep(50);
        ASSERT_TRUE(socket) << "no answer after " << t.elapsed() << " ms";
        QString log;
        // The message line ends with the full path of the list file.
        const QString said = u"Message MsgBox.FilesRefused: "_s + list;
        EXPECT_TRUE(Stderr(first, log, said, 10000).contains(said)) << log.toStdString();
        // The message is up, and the window still answers.
        EXPECT_TRUE(WaitFor([&] { return Step(box, *socket) == 1; }, 10000));
        // The whole span, from start to answer, must stay under 10 s.
        EXPECT_LT(t.elapsed(), 10000);
        first->kill();
        first->waitForFinished(5000);
    }
}
