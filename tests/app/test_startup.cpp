// Start-up and single instance with the real program: each test runs
// build/bin/lumafinch on the offscreen platform with its own HOME, XDG
// folders and runtime folder, and talks to the running instance over the
// instance channel the way a second start does.

#include "ProgramSandbox.h"
#include "framework/RqInstance.h"
#include "framework/RqMain.h"
#include "framework/RqSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace progtest;

namespace {

QStringList FilesUnder(const QString &root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

void MakeFolder(const QString &path, mode_t mode, uid_t owner = ::geteuid()) {
    QDir().mkpath(path);
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::chown(name.constData(), owner, owner), 0) << name.constData();
    ASSERT_EQ(::chmod(name.constData(), mode), 0) << name.constData();
}

// The rest of the line after `prefix` in the text, or nothing.
QString LineAfter(const QString &text, const QString &prefix) {
    const qsizetype at = text.indexOf(prefix);
    if (at < 0)
        return {};
    const qsizetype from = at + prefix.size();
    return text.mid(from, text.indexOf(u'\n', from) - from).trimmed();
}

} // namespace

TEST(Startup, SecondStartHandsFilePathToFirstAndEnds) {
    Sandbox box;
    QProcess *first = box.Start({u"-d"_s});
    const auto socket = box.WaitRunning();
    ASSERT_TRUE(socket);
    QString firstErr;
    EXPECT_TRUE(Stderr(first, firstErr, u"RqMain: Enter Debug Mode..."_s, kStartMs)
                    .contains(u"RqMain: Enter Debug Mode..."_s));

    const QString path = box.Root(u"photos/My Photo ü.jpg"_s);
    QProcess *second = box.Start({path});
    ASSERT_TRUE(Ended(second));
    EXPECT_EQ(second->exitCode(), 0);
    const QString handed = u"RqEngine: Command line handed over: "_s + path;
    EXPECT_TRUE(Stderr(first, firstErr, handed, kStartMs).contains(handed))
        << firstErr.toStdString();

    // A switch as first parameter is not handed over.
    QProcess *third = box.Start({u"-d"_s});
    ASSERT_TRUE(Ended(third));
    Stderr(first, firstErr, u"never"_s, 300);
    EXPECT_EQ(firstErr.count(u"Command line handed over"_s), 1);

    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(box.RunTimes(), 3); // every start counts, also those that hand over
    box.Close(first, *socket);
}

TEST(Startup, SwitchSClosesRunningInstanceAndDoesNothingWithoutOne) {
    Sandbox box;
    QProcess *lone = box.Start({u"-s"_s});
    ASSERT_TRUE(Ended(lone));
    EXPECT_EQ(lone->exitCode(), 0);
    EXPECT_FALSE(box.WaitRunning(200));

    QProcess *first = box.Start({});
    ASSERT_TRUE(box.WaitRunning());
    QProcess *closer = box.Start({u"/S"_s});
    ASSERT_TRUE(Ended(closer));
    EXPECT_TRUE(Ended(first));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
}

TEST(Startup, SwitchRWithNoneRunningStartsAfterAboutTwoSeconds) {
    Sandbox box;
    QElapsedTimer clock;
    clock.start();
    QProcess *p = box.Start({u"-r"_s});
    const auto socket = box.WaitRunning();
    ASSERT_TRUE(socket);
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_EQ(p->state(), QProcess::Running);
    box.Close(p, *socket);
}

TEST(Startup, SwitchesIAndUEndWithoutAnyFile) {
    for (const QString &sw : {u"-i"_s, u"/u"_s, u"-U"_s}) {
        Sandbox box;
        QProcess *p = box.Start({sw});
        ASSERT_TRUE(Ended(p));
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_EQ(FilesUnder(box.Root()), QStringList{box.Root(u"blocked"_s)}) << sw.toStdString();
    }
}

TEST(Startup, AutorunSwitchEndsBeforeSingleInstanceCheckUnlessAllowed) {
    Sandbox box;
    QProcess *p = box.Start({u"-a"_s});
    ASSERT_TRUE(Ended(p));
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_EQ(box.RunTimes(), 1);                            // settings were opened
    EXPECT_FALSE(QFileInfo::exists(box.Names().LockFile())); // no lock taken
    EXPECT_TRUE(box.Names().ExistingSockets().isEmpty());    // never listened

    box.Settings("[setting]\nApp.Autorun=1\n");
    QProcess *allowed = box.Start({u"-a"_s});
    const auto socket = box.WaitRunning();
    ASSERT_TRUE(socket);
    box.Close(allowed, *socket);
}

TEST(Startup, AppMultipleLetsTwoRun) {
    Sandbox box;
    box.Settings("[setting]\nApp.Multiple=1\n");
    QProcess *a = box.Start({});
    QProcess *b = box.Start({u"/tmp/x.jpg"_s});
    QStringList sockets;
    QDeadlineTimer deadline(kStartMs);
    while (sockets.size() < 2 && !deadline.hasExpired()) {
        sockets = box.Client().FindAllRunning(box.AppId());
        QThread::msleep(50);
    }
    ASSERT_EQ(sockets.size(), 2);
    EXPECT_EQ(a->state(), QProcess::Running);
    EXPECT_EQ(b->state(), QProcess::Running);
    for (const QString &s : sockets)
        box.Client().Send(s, QString::fromUtf16(RqMsg::CloseApp));
    EXPECT_TRUE(Ended(a));
    EXPECT_TRUE(Ended(b));
}

TEST(Startup, KilledFirstInstanceDoesNotBlockNextStart) {
    Sandbox box;
    QProcess *first = box.Start({});
    ASSERT_TRUE(box.WaitRunning());
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(Ended(first));
    // What it left behind.
    EXPECT_TRUE(QFileInfo::exists(box.Names().LockFile()));
    EXPECT_TRUE(QFileInfo::exists(box.Names().PrimarySocket()));

    QProcess *next = box.Start({u"/tmp/a.jpg"_s});
    const auto socket = box.WaitRunning();
    ASSERT_TRUE(socket);
    EXPECT_EQ(*socket, box.Names().PrimarySocket());
    EXPECT_EQ(next->state(), QProcess::Running);
    box.Close(next, *socket);
}

TEST(Startup, ChannelAnswersTheInstanceMessages) {
    Sandbox box;
    QProcess *p = box.Start({});
    const auto socket = box.WaitRunning();
    ASSERT_TRUE(socket);
    const TRqInstanceClient client = box.Client();
    const auto id = client.Send(*socket, QString::fromUtf16(RqMsg::GetAppID));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->Result, box.AppId());
    // Busy only until the loop runs; poll past that moment.
    QDeadlineTimer deadline(kStartMs);
    std::optional<TRqInstanceAnswer> busy;
    do
        busy = client.Send(*socket, QString::fromUtf16(RqMsg::IfBusy));
    while (busy && busy->Result == 1 && !deadline.hasExpired());
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Result, 0);
    const auto tray = client.Send(*socket, QString::fromUtf16(RqMsg::BringtoFront));
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->Result, 0);
    EXPECT_FALSE(client.Send(*socket, u"Rq NoSuchMessage"_s)); // no handler: no answer
    box.Close(p, *socket);
}

TEST(Startup, UnwritableSettingsAreReportedNotCrashed) {
    for (bool gui : {false, true}) {
        Sandbox box;
        // The data folder's place is taken by a file: nothing can be written.
        QFile blocker(box.DataFolder().chopped(1));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess *p = box.Start({}, gui);
        QString err;
        const QString expected = u"Cannot write file \""_s;
        EXPECT_TRUE(Stderr(p, err, expected, kStartMs).contains(expected))
            << gui << err.toStdString();
        if (gui) {
            // The message box waits for the user; the process is alive, not crashed.
            EXPECT_FALSE(p->waitForFinished(300));
            EXPECT_EQ(p->state(), QProcess::Running);
        } else {
            // Reading its output may already have seen it end.
            ASSERT_TRUE(Ended(p));
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 1);
        }
    }
}

TEST(Startup, SwitchesAndFileParameters) {
    // Switches stand before the files: "-s" after "-pic" is a file.
    const QStringList params{u"/D"_s, u"-install"_s, u"\\h"_s, u"-pic"_s, u"-s"_s};
    const struct {
        const char16_t *name;
        bool found;
    } switches[] = {{u"d", true},  {u"install", true}, {u"i", false},
                    {u"h", false}, {u"pic", true},     {u"s", false}};
    for (const auto &c : switches)
        EXPECT_EQ(RqFindCmdLineSwitch(params, QString::fromUtf16(c.name)), c.found)
            << QString::fromUtf16(c.name).toStdString();
    EXPECT_TRUE(RqFindCmdLineSwitch(params, u"h"_s, u"-/\\"));

    const struct {
        const char16_t *param;
        bool file;
    } files[] = {{u"/home/me/a.jpg", true},
                 {u"a.jpg", true},
                 {u"C:\\x.jpg", true},
                 {u"-d", false},
                 {u"/d", false},
                 {u"/install", false},
                 {u"", false}};
    for (const auto &c : files)
        EXPECT_EQ(RqIsFileParam(QString::fromUtf16(c.param)), c.file)
            << QString::fromUtf16(c.param).toStdString();
}

// Started without $XDG_RUNTIME_DIR (su, ssh, cron) and with the HOME of
// another user (su keeps it), where that user has taken every shared name
// first: "<tmp>/runtime-<user>", the lock and socket names in the temporary
// folder (with a listener posing as the running instance) and the first
// private name. The program keeps to a folder of its own: it runs, a second
// start hands its file to it, and the other user hears nothing at all.
TEST(Startup, AnotherUserHoldingTheSharedNamesHearsNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOther = 4242;
    Sandbox box;
    ASSERT_EQ(::chmod(QFile::encodeName(box.Root()).constData(), 0755),
              0); // the other user's way in
    const QString tmp = box.Root(u"tmp"_s);
    MakeFolder(tmp, 01777, 0);
    MakeFolder(box.Root(u"home"_s), 0755, kOther);
    MakeFolder(box.Root(u"other"_s), 0700, kOther);
    const passwd *me = ::getpwuid(::geteuid());
    ASSERT_TRUE(me);
    MakeFolder(tmp + u"/runtime-"_s + QString::fromLocal8Bit(me->pw_name), 0700, kOther);
    MakeFolder(tmp + u"/rq-instance-"_s + QString::number(::geteuid()), 0700, kOther);
    box.Env(u"XDG_RUNTIME_DIR"_s, {});
    box.Env(u"XDG_CACHE_HOME"_s, {});
    box.Env(u"TMPDIR"_s, tmp);

    const TRqInstanceNames shared(box.Guid(), tmp);
    const QString heard = box.Root(u"other/heard.txt"_s);
    QProcess impostor;
    impostor.start(u"setpriv"_s, {u"--reuid=4242"_s, u"--regid=4242"_s, u"--clear-groups"_s,
                                  QStringLiteral(INSTANCE_IMPOSTOR), shared.LockFile(),
                                  shared.PrimarySocket(), QString::number(box.AppId()), heard});
    ASSERT_TRUE(impostor.waitForReadyRead(kStartMs))
        << impostor.exitCode() << impostor.readAllStandardError().data();
    ASSERT_TRUE(QFileInfo::exists(shared.PrimarySocket()));

    QProcess *first = box.Start({u"-d"_s});
    QString firstErr;
    const QString listening = u"RqInstance: Listening on "_s;
    const QString socket = LineAfter(Stderr(first, firstErr, listening, kStartMs), listening);
    ASSERT_FALSE(socket.isEmpty()) << firstErr.toStdString();
    const QString folder = tmp + u"/rq-instance-"_s + QString::number(::geteuid()) + u"-1"_s;
    EXPECT_EQ(QFileInfo(socket).path(), folder);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(TRqInstanceClient(TRqInstanceNames(box.Guid(), folder)).FindRunning(box.AppId()),
              socket);

    const QString path = box.Root(u"photos/beach.jpg"_s);
    QProcess *second = box.Start({path});
    ASSERT_TRUE(Ended(second));
    const QString handed = u"RqEngine: Command line handed over: "_s + path;
    EXPECT_TRUE(Stderr(first, firstErr, handed, kStartMs).contains(handed))
        << firstErr.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(impostor.state(), QProcess::Running);
    QFile record(heard);
    EXPECT_TRUE(!record.open(QIODevice::ReadOnly) || record.readAll().isEmpty())
        << "the other user heard a request";
    box.Close(first, socket);
}

// A machine-wide folder that every user can write is not adopted, and the
// debug log says why.
TEST(Startup, MachineWideFolderOpenToAllIsNotAdoptedAndLogged) {
    Sandbox box;
    MakeFolder(box.Root(u"shared"_s), 0777);
    box.Env(u"LUMAFINCH_ALLUSERS_DIR"_s, box.Root(u"shared"_s));
    QProcess *p = box.Start({u"-d"_s});
    const auto socket = box.WaitRunning();
    ASSERT_TRUE(socket);
    QString err;
    const QString why = u"can be written by every user"_s;
    const QString line = LineAfter(Stderr(p, err, why, kStartMs), u"RqSettings: "_s);
    EXPECT_TRUE(line.startsWith(u"Machine-wide data folder "_s + box.Root(u"shared"_s)))
        << err.toStdString();
    EXPECT_TRUE(line.contains(why)) << err.toStdString();
    EXPECT_EQ(TRqIniFile(box.DataFolder() + u"UserFlag.ini"_s).ReadString(u"Flag"_s, u"AllUsers"_s),
              u"0"_s);
    box.Close(p, *socket);
}

// Under a file size limit (ulimit -f) a settings write that goes beyond it
// is reported with its reason; the program is not killed by the signal.
TEST(Startup, FileSizeLimitIsReportedWithItsReason) {
    Sandbox box;
    box.Settings("[setting]\nNote=" + QByteArray(20000, 'x') + "\n");
    QProcess *p = box.Start({}, false, [] {
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    QString err;
    const QString expected = u"Cannot write file \""_s + box.SettingFile() + u"\": "_s +
                             QString::fromLocal8Bit(std::strerror(EFBIG));
    EXPECT_TRUE(Stderr(p, err, expected, kStartMs).contains(expected)) << err.toStdString();
    ASSERT_TRUE(Ended(p));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 1);
}
