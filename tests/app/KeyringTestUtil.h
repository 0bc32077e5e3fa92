#pragma once

// A session bus and a Secret Service keyring of the test process's own:
// dbus-daemon with a configuration that starts no service on demand (so a
// keyring never appears unasked, and no prompt window ever opens), and
// gnome-keyring-daemon on it, its keyring file in a temporary folder,
// unlocked with a test password. The program's keyring library uses the
// process's session bus and keeps its connection for the process's life, so
// KeyringMain points the process at this bus before anything can open one,
// and one process tests one kind of keyring.
//
// The daemons are started through a small shell guard that holds them until
// its input (a pipe only this process writes) ends, which happens whenever
// this process ends, however it ends: no daemon outlives a test.

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace keyringtest {

inline const QString kPassword = QStringLiteral("test");
inline const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
inline const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
inline const QString kService = QStringLiteral("org.freedesktop.Secret.Service");

// The wire form of a Secret Service secret: (oayays).
struct TSecret {
    QDBusObjectPath Session;
    QByteArray Parameters;
    QByteArray Value;
    QString ContentType;
};
inline QDBusArgument &operator<<(QDBusArgument &a, const TSecret &s) {
    a.beginStructure();
    a << s.Session << s.Parameters << s.Value << s.ContentType;
    a.endStructure();
    return a;
}
inline const QDBusArgument &operator>>(const QDBusArgument &a, TSecret &s) {
    a.beginStructure();
    a >> s.Session >> s.Parameters >> s.Value >> s.ContentType;
    a.endStructure();
    return a;
}

} // namespace keyringtest

Q_DECLARE_METATYPE(keyringtest::TSecret)

namespace keyringtest {

// Starts `sh -c script` with the given arguments; its input is a pipe whose
// writing end only this process holds. Returns the reading end of its output
// (-1 on failure).
inline int StartGuarded(const QString &script, const QStringList &args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    std::string scriptText = script.toStdString();
    std::vector<std::string> argv0{"sh", "-c", scriptText, "guard"};
    for (const QString &a : args)
        argv0.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &s : argv0)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp("sh", argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // in[1] stays open (and is closed on exec) for this process's life.
    return out[0];
}

// One line of a guard's output, waiting at most ms.
inline QString ReadLine(int fd, int ms) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 until - std::chrono::steady_clock::now())
                                 .count());
        if (left <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return {};
        char c;
        if (read(fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return QString::fromStdString(line);
        line.push_back(c);
    }
}

class TPrivateKeyring {
public:
    // Starts the bus and points this process at it; with withKeyring, the
    // keyring too. Call before the application object exists.
    bool Start(bool withKeyring) {
        if (!FDir.isValid())
            return Fail(QStringLiteral("no temporary folder"));
        const QString conf = FDir.filePath(QStringLiteral("bus.conf"));
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            return Fail(QStringLiteral("cannot write ") + conf);
        f.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" +
            FDir.path().toUtf8() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
        f.close();
        const int bus = StartGuarded(
            QStringLiteral("dbus-daemon --config-file=\"$1\" --nofork --print-address=1 "
                           "</dev/null 2>\"$2\" & d=$!; cat >/dev/null; kill $d"),
            {conf, FDir.filePath(QStringLiteral("bus.log"))});
        FAddress = bus < 0 ? QString() : ReadLine(bus, 10000);
        if (FAddress.isEmpty())
            return Fail(QStringLiteral("dbus-daemon gave no address (is it installed?)"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", FAddress.toUtf8());
        if (!withKeyring)
            return true;
        const QString home = FDir.filePath(QStringLiteral("home"));
        const QString runtime = FDir.filePath(QStringLiteral("run"));
        QDir().mkpath(home + QStringLiteral("/.local/share"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        const int keyring = StartGuarded(
            QStringLiteral(
                "export DBUS_SESSION_BUS_ADDRESS=\"$1\" HOME=\"$2\" "
                "XDG_DATA_HOME=\"$2/.local/share\" "
                "XDG_RUNTIME_DIR=\"$3\"; "
                "printf %s \"$4\" | gnome-keyring-daemon --unlock --components=secrets "
                "--foreground >\"$5\" 2>&1 & k=$!; echo started; cat >/dev/null; kill $k"),
            {FAddress, home, runtime, kPassword, FDir.filePath(QStringLiteral("keyring.log"))});
        if (keyring < 0 || ReadLine(keyring, 10000) != QStringLiteral("started"))
            return Fail(QStringLiteral("gnome-keyring-daemon could not be started"));
        FWithKeyring = true;
        return true;
    }

    // After the application object exists: until the keyring answers.
    bool WaitReady(int ms = 15000) {
        if (!FWithKeyring)
            return true;
        for (int waited = 0; waited < ms; waited += 50) {
            QDBusReply<bool> owned = Bus().interface()->isServiceRegistered(kSecrets);
            if (owned.isValid() && owned.value())
                return !DefaultCollection().isEmpty();
            QThread::msleep(50);
        }
        return Fail(QStringLiteral("the keyring never appeared on the bus"));
    }

    QString Address() const { return FAddress; }
    QString Error() const { return FError; }

    // The program's entries: the account id (the entry's "user") and its
    // label, as a keyring manager lists them.
    QMap<QString, QString> Entries(const QString &service) {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QMap<QString, QString> out;
        QMap<QString, QString> attributes{{QStringLiteral("server"), service}};
        QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, kService,
                                                           QStringLiteral("SearchItems"));
        call << QVariant::fromValue(attributes);
        const QDBusMessage reply = Bus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return out;
        for (const QVariant &list : reply.arguments()) {
            const QDBusArgument arg = list.value<QDBusArgument>();
            QList<QDBusObjectPath> paths;
            arg >> paths;
            for (const QDBusObjectPath &p : paths) {
                const QMap<QString, QString> attrs = qdbus_cast<QMap<QString, QString>>(
                    Property(p.path(), QStringLiteral("Attributes")));
                out.insert(attrs.value(QStringLiteral("user")),
                           Property(p.path(), QStringLiteral("Label")).toString());
            }
        }
        return out;
    }

    // Locks the default collection (no prompt: the program's unlock prompt
    // then finds no prompter and counts as refused).
    bool Lock() {
        QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, kService,
                                                           QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(DefaultCollection())});
        return Bus().call(call).type() == QDBusMessage::ReplyMessage && Locked();
    }
    // Unlocks it with the test password, as a login does.
    bool Unlock() {
        qDBusRegisterMetaType<TSecret>();
        QDBusMessage open = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, kService,
                                                           QStringLiteral("OpenSession"));
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage session = Bus().call(open);
        if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() != 2)
            return false;
        const TSecret secret{session.arguments().at(1).value<QDBusObjectPath>(),
                             {},
                             kPassword.toUtf8(),
                             QStringLiteral("text/plain")};
        QDBusMessage call = QDBusMessage::createMethodCall(
            kSecrets, kSecretsPath,
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"));
        call << QVariant::fromValue(QDBusObjectPath(DefaultCollection()))
             << QVariant::fromValue(secret);
        return Bus().call(call).type() == QDBusMessage::ReplyMessage && !Locked();
    }
    bool Locked() {
        return Property(DefaultCollection(), QStringLiteral("Locked"),
                        QStringLiteral("org.freedesktop.Secret.Collection"))
            .toBool();
    }

private:
    QDBusConnection Bus() {
        return QDBusConnection::connectToBus(FAddress, QStringLiteral("keyring-test"));
    }
    QString DefaultCollection() {
        QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, kService,
                                                           QStringLiteral("ReadAlias"));
        call << QStringLiteral("default");
        const QDBusReply<QDBusObjectPath> reply = Bus().call(call);
        return reply.isValid() && reply.value().path() != QStringLiteral("/") ? reply.value().path()
                                                                              : QString();
    }
    QVariant Property(const QString &path, const QString &name,
                      const QString &iface = QStringLiteral("org.freedesktop.Secret.Item")) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kSecrets, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        call << iface << name;
        const QDBusReply<QDBusVariant> reply = Bus().call(call);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }
    bool Fail(const QString &why) {
        FError = why;
        return false;
    }

    QTemporaryDir FDir{QDir::tempPath() + QStringLiteral("/lumafinch-keyring-XXXXXX")};
    QString FAddress;
    QString FError;
    bool FWithKeyring = false;
};

// The process's keyring (set up by the test binary's main).
TPrivateKeyring &ProcessKeyring();

} // namespace keyringtest
