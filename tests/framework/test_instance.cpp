// The instance channel inside one test process: a server on its own thread,
// the blocking client, the lock, and the ways a peer can misbehave.

#include "common/QtPrinters.h"
#include "framework/RqInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/wait.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A server running its own event loop on a worker thread, so the blocking
// client on the test thread gets answers.
class ServerThread {
public:
    explicit ServerThread(const TRqInstanceNames &names, bool primary = true) {
        // FContext must be moved before the thread starts, so every queued call made on it is run
        // by FThread's event loop and not by the test thread.
        FContext.moveToThread(&FThread); // queued calls below run on the thread
        FThread.start();
        // Qt::BlockingQueuedConnection makes the constructor wait until the lambda has run on the
        // worker thread; that wait is what lets the lambda capture names and primary by reference,
        // and it means Listening() is settled once construction returns.
        QMetaObject::invokeMethod(
            &FContext,
            [&] {
                // The server is created inside the worker thread, so it and its sockets belong to
                // that thread and are served by its loop while the test thread blocks in the
                // client.
                FServer = new TRqInstanceServer(names);
                FServer->SetHandler(u"Echo"_s, [](const TRqInstanceRequest &r) {
                    // Result is the text length in UTF-16 units and the answer text joins target
                    // and text with a bar: target "PhotoPage" and text "/tmp/a b.jpg" give 12 and
                    // "PhotoPage|/tmp/a b.jpg".
                    return TRqInstanceAnswer{int(r.Text.size()), r.Target + u'|' + r.Text};
                });
                FServer->SetHandler(QString::fromUtf16(RqMsg::GetAppID),
                                    [](const TRqInstanceRequest &) {
                                        // The value 77 answered here is what the tests pass to
                                        // FindRunning to recognise this program.
                                        return TRqInstanceAnswer{77, {}};
                                    });
                FServer->SetHandler(u"Throws"_s,
                                    [](const TRqInstanceRequest &) -> TRqInstanceAnswer {
                                        // A handler that throws lets the tests check that the
                                        // client then gets no answer at all.
                                        throw std::runtime_error("boom");
                                    });
                // The primary flag is passed straight to Listen; its result is kept for
                // Listening().
                FListening = FServer->Listen(primary);
            },
            Qt::BlockingQueuedConnection);
    }
    // The server is deleted on its own thread while the loop still runs; quitting the thread first
    // would leave no loop to carry out the blocking delete.
    ~ServerThread() {
        QMetaObject::invokeMethod(
            &FContext, [&] { delete FServer; }, Qt::BlockingQueuedConnection);
        FThread.quit();
        FThread.wait();
    }
    bool Listening() const { return FListening; }

private:
    QThread FThread;
    QObject FContext;
    // Owned by this object, but created and deleted only on FThread.
    TRqInstanceServer *FServer = nullptr;
    bool FListening = false;
};

} // namespace

// Table-driven: each case sends one request and states whether an answer is expected and what its
// result and text must be.
TEST(InstanceChannel, RequestsAreAnsweredByNamedHandlers) {
    QTemporaryDir dir;
    const TRqInstanceNames names(u"{GUID-1}"_s, dir.path());
    ServerThread server(names);
    ASSERT_TRUE(server.Listening());
    const TRqInstanceClient client(names, 3000);
    const QString socket = names.PrimarySocket();

    // Each of the 100000 characters is one UTF-16 unit but two UTF-8 bytes, so the request is far
    // larger than a typical socket buffer and its size differs by encoding.
    const QString big = u"ж"_s.repeated(100000);
    const struct {
        const char *what;
        QString name, target, text;
        std::optional<int> result;
        QString answerText;
    } cases[] = {
        {"echo with target", u"Echo"_s, u"PhotoPage"_s, u"/tmp/a b.jpg"_s, 12,
         u"PhotoPage|/tmp/a b.jpg"_s},
        {"large text", u"Echo"_s, {}, big, int(big.size()), u'|' + big},
        {"no handler", u"Rq Unknown"_s, {}, {}, std::nullopt, {}},
        {"handler throws", u"Throws"_s, {}, {}, std::nullopt, {}},
    };
    for (const auto &c : cases) {
        const auto answer = client.Send(socket, TRqInstanceRequest{c.name, c.target, c.text});
        // A missing handler and a throwing handler must both end as an empty optional, not as an
        // answer with some default result.
        ASSERT_EQ(answer.has_value(), c.result.has_value()) << c.what;
        if (answer) {
            EXPECT_EQ(answer->Result, *c.result) << c.what;
            EXPECT_EQ(answer->Text, c.answerText) << c.what;
        }
    }
    // FindRunning asks for the app id and returns the socket whose server answered the given
    // value; a server answering 77 does not match 78.
    EXPECT_EQ(client.FindRunning(77), socket);
    EXPECT_FALSE(client.FindRunning(78)); // another program with the same GUID
}

// Two failures must each end within the client's 500 ms timeout: no socket at all, and a socket
// that accepts but never replies.
TEST(InstanceChannel, NoPeerAndHungPeerEndWithinTheTimeout) {
    QTemporaryDir dir;
    const TRqInstanceNames names(u"{GUID-2}"_s, dir.path());
    const TRqInstanceClient client(names, 500);
    EXPECT_FALSE(client.Send(names.PrimarySocket(), u"Echo"_s));

    // A peer that accepts connections but never answers.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zero-initialising the address keeps the copied path NUL-terminated in sun_path.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(names.PrimarySocket());
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    // After listen the kernel completes connections into the backlog without accept, so the client
    // connects and then waits for an answer that never comes.
    ASSERT_EQ(::listen(fd, 4), 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client.Send(names.PrimarySocket(), u"Echo"_s));
    // 3000 ms leaves room above the 500 ms timeout while still catching a client that waits
    // without bound.
    EXPECT_LT(clock.elapsed(), 3000);
    ::close(fd);
}

// Binding creates the socket file and closing the descriptor leaves it behind with nobody
// listening.
TEST(InstanceChannel, StaleSocketFileIsTakenOver) {
    QTemporaryDir dir;
    const TRqInstanceNames names(u"{GUID-3}"_s, dir.path());
    // A socket file nobody listens on, as a killed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(names.PrimarySocket());
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(names.PrimarySocket()));

    // Each iteration's ServerThread is destroyed at the end of the iteration, so the primary and
    // the non-primary server each meet the stale file on their own.
    for (bool primary : {true, false}) {
        ServerThread server(names, primary);
        ASSERT_TRUE(server.Listening());
        EXPECT_TRUE(TRqInstanceClient(names, 3000).FindRunning(77).has_value());
    }
}

// The non-primary server listens on the extra socket named after its process id, which here is
// this test process's id.
TEST(InstanceChannel, SecondServerWithoutLockListensOnItsOwnSocket) {
    QTemporaryDir dir;
    const TRqInstanceNames names(u"{GUID-4}"_s, dir.path());
    ServerThread first(names, true);
    ServerThread second(names, false);
    ASSERT_TRUE(second.Listening());
    // Both servers answer 77; the primary socket is expected first in the list.
    const QStringList found = TRqInstanceClient(names, 3000).FindAllRunning(77);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.front(), names.PrimarySocket());
    EXPECT_EQ(found.back(), names.ExtraSocket(QCoreApplication::applicationPid()));
}

TEST(InstanceChannel, LockIsExclusiveAndStaleLockIsTakenOver) {
    QTemporaryDir dir;
    const TRqInstanceNames names(u"{GUID-5}"_s, dir.path());
    {
        // Two lock objects in one process still exclude each other: b sees HeldByOther while a
        // holds the lock and acquires it only after Release.
        TRqInstanceLock a(names), b(names);
        EXPECT_EQ(a.TryAcquire(), TRqInstanceLock::Result::Acquired);
        EXPECT_EQ(b.TryAcquire(), TRqInstanceLock::Result::HeldByOther);
        a.Release();
        EXPECT_EQ(b.TryAcquire(), TRqInstanceLock::Result::Acquired);
    }
    // A lock file whose process is gone.
    QProcess gone;
    // "true" exits at once, so the process id written below belongs to no running process once
    // waitForFinished returns.
    gone.start(u"true"_s, QStringList());
    ASSERT_TRUE(gone.waitForFinished(10000));
    QFile lock(names.LockFile());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The lock file holds three lines: process id, application name and host name; with the named
    // process gone, TryAcquire takes the lock over.
    lock.write(QByteArray::number(gone.processId()) + '\n' +
               QCoreApplication::applicationName().toUtf8() + '\n' +
               QSysInfo::machineHostName().toUtf8() + '\n');
    lock.close();
    TRqInstanceLock c(names);
    EXPECT_EQ(c.TryAcquire(), TRqInstanceLock::Result::Acquired);

    // Names are per program and per user, and stay short enough for a socket.
    EXPECT_NE(TRqInstanceNames(u"{A}"_s, dir.path()).LockFile(),
              TRqInstanceNames(u"{B}"_s, dir.path()).LockFile());
    // The lock file's name carries the real user id, so users sharing a folder get different
    // locks.
    EXPECT_TRUE(names.LockFile().contains(QString::number(::getuid())));
}

TEST(InstanceChannel, OversizedOrGarbledFramesAreRefused) {
    QTemporaryDir dir;
    const TRqInstanceNames names(u"{GUID-6}"_s, dir.path());
    ServerThread server(names);
    // Each frame starts with a 4-byte big-endian length: all 0xFF bytes declare an oversized
    // frame, and the second declares 3 bytes "xyz" that are not a valid request.
    for (const QByteArray &junk :
         {QByteArray("\xFF\xFF\xFF\xFF", 4), QByteArray("\0\0\0\x03xyz", 7)}) {
        QLocalSocket s;
        s.connectToServer(names.PrimarySocket());
        ASSERT_TRUE(s.waitForConnected(3000));
        s.write(junk);
        s.waitForBytesWritten(3000);
        // The server must close such a connection itself; waitForDisconnected returns once it
        // does, and the state check proves it.
        s.waitForDisconnected(3000);
        EXPECT_EQ(s.state(), QLocalSocket::UnconnectedState);
    }
    // The server still answers afterwards.
    EXPECT_TRUE(TRqInstanceClient(names, 3000).FindRunning(77).has_value());
}

// Restores the variables the channel's folder depends on.
class EnvGuard {
public:
    // qgetenv yields a null array for an unset variable, which the destructor turns back into an
    // unset one.
    EnvGuard() {
        for (const char *name : kNames)
            FSaved.append({name, qgetenv(name)});
    }
    ~EnvGuard() {
        for (const auto &[name, value] : FSaved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    // An empty value unsets the variable, which is how a case goes without XDG_RUNTIME_DIR.
    static void Set(const char *name, const QString &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }

private:
    static constexpr const char *kNames[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR"};
    QList<std::pair<const char *, QByteArray>> FSaved;
};

// The channel's folder is never one another user could own, enter or change:
// candidates are tried in a fixed order and the first private one is used
// (made 0700 when missing), so every start of the user reaches the same one.
TEST(InstanceChannel, DefaultFolderIsPrivateToTheUser) {
    // Restores the four variables when the test ends, whatever the cases set.
    const EnvGuard guard;
    const QString base = QDir::tempPath(); // before TMPDIR is changed below
    // Only root can chown a folder to another user, so the case needing that is skipped otherwise.
    const bool root = ::geteuid() == 0;
    const QString uid = QString::number(::geteuid());
    enum class Setup {
        None,
        RuntimeOpen,
        CacheParentOpen,
        TempTakenByLink,
        TempTakenByOther,
        CacheTooLong
    };
    const struct {
        const char *what;
        bool runtime;
        Setup setup;
        const char *expected; // relative to the test folder; "cache": the cache candidate
        bool needsRoot;
    } cases[] = {
        {"private runtime folder", true, Setup::None, "run", false},
        {"runtime folder others can enter", true, Setup::RuntimeOpen, "cache", false},
        {"no runtime folder", false, Setup::None, "cache", false},
        {"cache below a folder every user can write", false, Setup::CacheParentOpen,
         "tmp/rq-instance-UID", false},
        {"cache too long for a socket path", false, Setup::CacheTooLong, "tmp/rq-instance-UID",
         false},
        // (the cache candidate below is unusable as in the case above)
        {"temporary name taken by a link", false, Setup::TempTakenByLink, "tmp/rq-instance-UID-1",
         false},
        {"temporary name taken by another user", false, Setup::TempTakenByOther,
         "tmp/rq-instance-UID-1", true},
    };
    // Each case gets a fresh tree: run, tmp with mode 01777 like a shared temporary folder, and
    // home holding the cache folder.
    for (const auto &c : cases) {
        if (c.needsRoot && !root)
            continue;
        QTemporaryDir dir(base + u"/test_instance-XXXXXX"_s);
        ASSERT_TRUE(dir.isValid());
        const auto at = [&](const QString &sub) { return dir.filePath(sub); };
        QDir().mkpath(at(u"run"_s));
        ::chmod(QFile::encodeName(at(u"run"_s)).constData(),
                c.setup == Setup::RuntimeOpen ? 0755 : 0700);
        QDir().mkpath(at(u"tmp"_s));
        ::chmod(QFile::encodeName(at(u"tmp"_s)).constData(), 01777);
        QString cacheHome = at(u"home/.cache"_s);
        if (c.setup == Setup::CacheTooLong)
            cacheHome = at(u"home/"_s + u"c"_s.repeated(80));
        QDir().mkpath(cacheHome);
        // A home folder of mode 0777 lets any user change the cache's parent, so the cache
        // candidate must be rejected; the link and other-user cases rely on this as well.
        if (c.setup == Setup::CacheParentOpen || c.setup == Setup::TempTakenByLink ||
            c.setup == Setup::TempTakenByOther)
            ::chmod(QFile::encodeName(at(u"home"_s)).constData(), 0777);
        // The first temporary name is rq-instance-<uid>; when it is unusable the next tried is the
        // same name with "-1".
        const QString tempName = at(u"tmp/rq-instance-"_s + uid);
        if (c.setup == Setup::TempTakenByLink) {
            QDir().mkpath(at(u"mine"_s));
            ::chmod(QFile::encodeName(at(u"mine"_s)).constData(), 0700);
            // A link to a private folder of this user still does not count, so the folder must not
            // be reached by following the link.
            ASSERT_TRUE(QFile::link(at(u"mine"_s), tempName));
        }
        if (c.setup == Setup::TempTakenByOther) {
            QDir().mkpath(tempName);
            // 4242 is just a user id other than this one; owning the name makes it unusable for
            // this user.
            ASSERT_EQ(::chown(QFile::encodeName(tempName).constData(), 4242, 4242), 0);
            ::chmod(QFile::encodeName(tempName).constData(), 0700);
        }
        EnvGuard::Set("XDG_RUNTIME_DIR", c.runtime ? at(u"run"_s) : QString());
        EnvGuard::Set("XDG_CACHE_HOME", cacheHome);
        EnvGuard::Set("HOME", at(u"home"_s));
        EnvGuard::Set("TMPDIR", at(u"tmp"_s));

        QString expected = QString::fromUtf8(c.expected).replace(u"UID"_s, uid);
        // "cache" maps to the first candidate when there is no runtime folder and to the second
        // when the runtime folder is candidate zero.
        expected = expected == u"cache"_s
                       ? TRqInstanceNames::FolderCandidates().value(c.runtime ? 1 : 0)
                       : at(expected);
        const QString folder = TRqInstanceNames::DefaultFolder();
        EXPECT_EQ(folder, expected) << c.what;
        // A second call must give the same folder, so repeated starts of one user meet on one
        // channel.
        EXPECT_EQ(TRqInstanceNames::DefaultFolder(), folder) << c.what << ": same every time";
        struct stat st {};
        // lstat does not follow links, so a link in place of the folder fails the directory check;
        // the checks below require owner this user and no group or other bits.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
        EXPECT_EQ(st.st_mode & 077, 0u) << c.what;
        // No folder argument, so these names use the default folder chosen just above.
        const TRqInstanceNames names(u"{GUID-7}"_s);
        // An extra socket with a seven-digit process id must still fit the 108 bytes of sun_path.
        EXPECT_LT(QFile::encodeName(names.ExtraSocket(4194304)).size(), 108) << c.what;
    }
}

// Both ends talk only to a peer of their own user id, even where the socket
// file itself would let another user in.
TEST(InstanceChannel, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOther = 4242;
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const TRqInstanceNames names(u"{GUID-8}"_s, dir.path());
    ServerThread server(names);
    ASSERT_TRUE(server.Listening());
    const QByteArray socketPath = QFile::encodeName(names.PrimarySocket());
    ASSERT_EQ(::chmod(socketPath.constData(), 0777), 0);

    // Runs `body` as the other user in a child process; its exit code.
    const auto asOther = [&](const std::function<int()> &body, int readyFd = -1) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The child closes the pipe's read end so that only the parent reads from it.
            if (readyFd >= 0)
                ::close(readyFd);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0)
                ::_exit(90);
            ::_exit(body());
        }
        return child;
    };
    const auto exitCode = [](pid_t child) {
        int status = 0;
        // A child that did not exit normally reports -1, so it can never match an expected code.
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };
    const auto addressOf = [](const QByteArray &path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        return addr;
    };

    // A client of another user: connected, but never answered.
    const QByteArray payload = RqEncodeRequest({u"Echo"_s, {}, u"hello"_s});
    // The frame is built as the server reads it: a 4-byte big-endian length followed by the
    // encoded request.
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame += payload;
    const pid_t client = asOther([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = addressOf(socketPath);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0)
            return 2;
        // MSG_NOSIGNAL turns writing to a closed socket into an error instead of SIGPIPE; a short
        // send means the server already dropped the connection.
        if (::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
            return 0; // closed on us already
        char buf[64];
        // Any bytes read mean the server answered the other user (exit 1); end of stream or an
        // error gives 0.
        return ::read(fd, buf, sizeof(buf)) > 0 ? 1 : 0;
    });
    EXPECT_EQ(exitCode(client), 0) << "1: answered, 2: could not connect";
    // Refusing the foreign client must leave the server serving its own user.
    EXPECT_TRUE(TRqInstanceClient(names, 3000).FindRunning(77).has_value());

    // A listener of another user: this user's request never reaches it.
    QTemporaryDir other;
    ::chmod(QFile::encodeName(other.path()).constData(), 0777);
    // Mode 0777 lets the other user create its socket in this folder.
    const QByteArray otherPath = QFile::encodeName(other.filePath(u"rq-taken.sock"_s));
    // The child writes one byte once it listens, so the request below is sent only after the
    // foreign listener exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t listener = asOther(
        [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un addr = addressOf(otherPath);
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0 ||
                ::listen(fd, 4) != 0)
                return 3;
            ::chmod(otherPath.constData(), 0777);
            (void)::write(ready[1], "r", 1);
            const int peer = ::accept(fd, nullptr, nullptr);
            char buf[64];
            // If the client refuses the foreign peer and closes, this read sees end of stream and
            // the child exits with 0.
            return ::read(peer, buf, sizeof(buf)) > 0 ? 1 : 0;
        },
        ready[0]);
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    // Send must give no answer even though the socket accepts, since its owner is another user.
    EXPECT_FALSE(TRqInstanceClient(names, 3000)
                     .Send(QFile::decodeName(otherPath), u"Echo"_s, u"/home/me/photo.jpg"_s));
    EXPECT_EQ(exitCode(listener), 0) << "1: the request reached the other user";
}
