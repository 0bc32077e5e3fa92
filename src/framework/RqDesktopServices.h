#pragma once

// The desktop services around the window, reached over the session bus: a
// notice when something ends while the window is not looked at, progress on
// the taskbar entry, and the desktop's light or dark preference. Each works
// without its service (no session bus, nothing answering): it then does
// nothing and says once in the debug log what was not found.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// Desktop notifications (org.freedesktop.Notifications). One notice at a time:
// a new one replaces the one still shown.
class TRqDesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit TRqDesktopNotifier(QObject *parent = nullptr,
                                const QDBusConnection &bus = QDBusConnection::sessionBus());

    // The program's name on the notice and its desktop entry id (without
    // ".desktop"), so the desktop can show the program's icon.
    void SetAppName(const QString &name) { FAppName = name; }
    void SetDesktopEntry(const QString &id) { FDesktopEntry = id; }
    void SetIconName(const QString &name) { FIconName = name; }

    // Shows a notice; with an action label, the notice offers that action and
    // OnActivated fires when the person picks it (or clicks the notice).
    void Notify(const QString &summary, const QString &body, const QString &actionLabel = {});
    // Takes back the notice shown, if any.
    void Close();

    // The id the service gave the notice shown; 0 while none is known.
    uint NoticeId() const { return FNoticeId; }

    std::function<void()> OnActivated;
    // Fired once when a call could not reach the service, with the reason.
    std::function<void(const QString &reason)> OnUnavailable;

private Q_SLOTS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection FBus;
    QString FAppName;
    QString FDesktopEntry;
    QString FIconName;
    uint FNoticeId = 0;
    bool FSaidUnavailable = false;
    bool FConnected = false;
};

// Progress on the program's taskbar or dock entry, through the launcher entry
// signal that docks and Plasma's task manager read.
class TRqLauncherEntry : public QObject {
    Q_OBJECT
public:
    explicit TRqLauncherEntry(const QString &desktopEntryId, QObject *parent = nullptr,
                              const QDBusConnection &bus = QDBusConnection::sessionBus());

    // 0.0 to 1.0; shows the bar.
    void SetProgress(double fraction);
    // Hides the bar.
    void Clear();

    // "application://<id>.desktop", the address the entry is known by.
    QString AppUri() const;

private:
    void Send(const QVariantMap &properties);
    QDBusConnection FBus;
    QString FDesktopEntryId;
    bool FVisible = false;
    double FLast = -1;
};

// The desktop's colour scheme from the XDG desktop portal's settings
// (org.freedesktop.appearance / color-scheme), read once and followed live.
class TRqColorScheme : public QObject {
    Q_OBJECT
public:
    enum TScheme { csNoPreference = 0, csPreferDark = 1, csPreferLight = 2 };

    explicit TRqColorScheme(QObject *parent = nullptr,
                            const QDBusConnection &bus = QDBusConnection::sessionBus());

    // Asks the portal and listens to its changes. OnChanged fires with the
    // first answer and then with every change.
    void Start();
    TScheme Scheme() const { return FScheme; }
    bool Known() const { return FKnown; }

    std::function<void(TScheme scheme)> OnChanged;

    // The number inside the portal's answer, which arrives as a variant
    // wrapped once or twice depending on the portal's version.
    static int SchemeOfValue(const QVariant &value);

private Q_SLOTS:
    // The whole message: its value is a variant of any type, which a typed
    // slot could not take.
    void SettingChanged(const QDBusMessage &message);

private:
    void Apply(int value);
    QDBusConnection FBus;
    TScheme FScheme = csNoPreference;
    bool FKnown = false;
};
