#pragma once

// A session bus of the test's own (dbus-daemon started for it and ended with
// it), and a stand-in of the desktop portal's settings, so tests of desktop
// services never depend on, or disturb, the desktop they run on.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QTest>

#include <memory>

class TPrivateSessionBus {
public:
    // Empty address when dbus-daemon could not be started.
    bool Start() {
        FDaemon = std::make_unique<QProcess>();
        FDaemon->start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!FDaemon->waitForStarted(5000))
            return false;
        if (!QTest::qWaitFor([&] { return FDaemon->canReadLine(); }, 5000))
            return false;
        FAddress = QString::fromUtf8(FDaemon->readLine()).trimmed();
        return !FAddress.isEmpty();
    }
    // A connection of its own to the bus, under a name unique to this bus.
    QDBusConnection Connect(const QString &name) {
        const QString unique = name + QStringLiteral("-") + QString::number(quintptr(this));
        FNames << unique;
        return QDBusConnection::connectToBus(FAddress, unique);
    }
    QString Address() const { return FAddress; }
    ~TPrivateSessionBus() {
        for (const QString &n : FNames)
            QDBusConnection::disconnectFromBus(n);
        if (FDaemon) {
            FDaemon->kill();
            FDaemon->waitForFinished(5000);
        }
    }

private:
    std::unique_ptr<QProcess> FDaemon;
    QString FAddress;
    QStringList FNames;
};

// org.freedesktop.portal.Settings as Debian 12's portal answers it: Read
// gives the value wrapped in a second variant.
class TStandInPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;
    int reads = 0;

    bool Offer(QDBusConnection &bus) {
        return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                  QDBusConnection::ExportAllSlots |
                                      QDBusConnection::ExportAllSignals) &&
               bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    void Change(uint value) {
        scheme = value;
        Q_EMIT SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                              QStringLiteral("color-scheme"), QDBusVariant(value));
    }

public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key) {
        ++reads;
        if (ns != QStringLiteral("org.freedesktop.appearance") ||
            key != QStringLiteral("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }

Q_SIGNALS:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
};

// org.freedesktop.Notifications: records each notice; its signals are
// emitted by the test.
class TStandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        uint replaces = 0;
        QString icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Call> calls;
    QList<uint> closed;
    uint next = 41;

public Q_SLOTS:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int timeout) {
        calls.append({app, replaces, icon, summary, body, actions, hints, timeout});
        return replaces ? replaces : ++next;
    }
    void CloseNotification(uint id) { closed.append(id); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &action_key);
    void NotificationClosed(uint id, uint reason);
};

class TLauncherListener : public QObject {
    Q_OBJECT
public:
    QList<std::pair<QString, QVariantMap>> updates;
public Q_SLOTS:
    void Update(const QString &uri, const QVariantMap &props) { updates.append({uri, props}); }
};
