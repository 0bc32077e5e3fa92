/*
 * Talks to three desktop services over a D-Bus connection: the freedesktop notification service,
 * the launcher entry signal for taskbar progress, and the desktop portal's appearance setting.
 * Each class keeps its own copy of the connection and checks that it is connected before calling
 * out, so without a session bus they do nothing. Notification and portal calls are asynchronous.
 * Their replies come back through pending-call watchers that delete themselves. Service signals
 * are joined on the first Notify for notices and in Start for the colour scheme. Results leave
 * through the OnActivated, OnUnavailable and OnChanged callbacks.
 */
#include "framework/RqDesktopServices.h"

#include "framework/RqDebugLog.h"

#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"RqDesktop"_s;

// The same name serves as both the service name and the interface name of the notification
// service.
const QString kNotifyService = u"org.freedesktop.Notifications"_s;
const QString kNotifyPath = u"/org/freedesktop/Notifications"_s;
const QString kNotifyInterface = u"org.freedesktop.Notifications"_s;

// The portal's settings interface, plus the namespace and key of the light/dark preference inside
// it.
const QString kPortalService = u"org.freedesktop.portal.Desktop"_s;
const QString kPortalPath = u"/org/freedesktop/portal/desktop"_s;
const QString kPortalSettings = u"org.freedesktop.portal.Settings"_s;
const QString kAppearance = u"org.freedesktop.appearance"_s;
const QString kColorScheme = u"color-scheme"_s;

const QString kLauncherInterface = u"com.canonical.Unity.LauncherEntry"_s;

// The action key every notice uses for its one action; "default" is also what
// a click on the notice itself sends.
const QString kDefaultAction = u"default"_s;

// Text for the log and for OnUnavailable: the D-Bus error name, a colon, then its message.
QString ReasonOf(const QDBusError &e) {
    return e.name() + u": "_s + e.message();
}

} // namespace

// ---- notifications

TRqDesktopNotifier::TRqDesktopNotifier(QObject *parent, const QDBusConnection &bus)
    : QObject(parent), FBus(bus) {}

void TRqDesktopNotifier::Notify(const QString &summary, const QString &body,
                                const QString &actionLabel) {
    // Without a bus the notice is dropped. The log line and OnUnavailable come only once, because
    // FSaidUnavailable is shared with the reply-error path below.
    if (!FBus.isConnected()) {
        if (!FSaidUnavailable) {
            FSaidUnavailable = true;
            RqDebugLog::Log(kTag, u"No session bus: no desktop notice"_s);
            if (OnUnavailable)
                OnUnavailable(u"no session bus"_s);
        }
        return;
    }
    // The signal subscriptions are made once, on the first Notify that finds a bus.
    if (!FConnected) {
        // Signals of the service reach every client; the id tells ours apart.
        FBus.connect(kNotifyService, kNotifyPath, kNotifyInterface, u"ActionInvoked"_s, this,
                     SLOT(ActionInvoked(uint, QString)));
        FBus.connect(kNotifyService, kNotifyPath, kNotifyInterface, u"NotificationClosed"_s, this,
                     SLOT(NotificationClosed(uint, uint)));
        FConnected = true;
    }
    QStringList actions;
    // Actions travel as key/label pairs. With no label the list is empty and the notice offers no
    // action.
    if (!actionLabel.isEmpty())
        actions << kDefaultAction << actionLabel;
    QVariantMap hints;
    if (!FDesktopEntry.isEmpty())
        hints.insert(u"desktop-entry"_s, FDesktopEntry);
    // Urgency 1 is the specification's normal level. The hint must be sent as a byte, hence the
    // uchar.
    hints.insert(u"urgency"_s, QVariant::fromValue(uchar(1)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface, u"Notify"_s);
    // Arguments follow the specification's order: app name, replaces-id, icon, summary, body,
    // actions, hints, timeout. Sending the current FNoticeId replaces the notice still shown,
    // while 0 asks for a new one. A timeout of −1 leaves expiry to the server.
    call << FAppName << FNoticeId << FIconName << summary << body << actions << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            const QString reason = ReasonOf(reply.error());
            RqDebugLog::Log(kTag, u"Desktop notice not shown: "_s + reason);
            if (!FSaidUnavailable) {
                FSaidUnavailable = true;
                if (OnUnavailable)
                    OnUnavailable(reason);
            }
            return;
        }
        // The server's id is kept so the next Notify replaces this notice, and so Close and the
        // signal handlers can recognise it.
        FNoticeId = reply.value();
    });
}

void TRqDesktopNotifier::Close() {
    // There is nothing to take back until a reply has supplied an id. The id is cleared at once
    // rather than waiting for NotificationClosed.
    if (!FBus.isConnected() || FNoticeId == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath,
                                                       kNotifyInterface, u"CloseNotification"_s);
    call << FNoticeId;
    FBus.asyncCall(call);
    FNoticeId = 0;
}

void TRqDesktopNotifier::ActionInvoked(uint id, const QString &actionKey) {
    // Signals arrive for every client's notices, so anything not matching our id is ignored. So
    // are signals arriving before an id is known and any action key other than "default".
    if (id == 0 || id != FNoticeId || actionKey != kDefaultAction)
        return;
    if (OnActivated)
        OnActivated();
}

void TRqDesktopNotifier::NotificationClosed(uint id, uint) {
    // Clearing the id makes the next Notify open a new notice. The close reason is not used.
    if (id != 0 && id == FNoticeId)
        FNoticeId = 0;
}

// ---- launcher entry

TRqLauncherEntry::TRqLauncherEntry(const QString &desktopEntryId, QObject *parent,
                                   const QDBusConnection &bus)
    : QObject(parent), FBus(bus), FDesktopEntryId(desktopEntryId) {}

QString TRqLauncherEntry::AppUri() const {
    return u"application://"_s + FDesktopEntryId + u".desktop"_s;
}

void TRqLauncherEntry::SetProgress(double fraction) {
    // Values are clamped to 0–1. While the bar is shown, a change under 0.005 is skipped unless
    // the value reaches 1.0. From 0.420, a value of 0.424 is dropped but 0.43 is sent, and 1.0
    // always goes out.
    fraction = qBound(0.0, fraction, 1.0);
    // A run reports progress many times a second; the taskbar needs a
    // change it can see, not every byte.
    if (FVisible && qAbs(fraction - FLast) < 0.005 && fraction < 1.0)
        return;
    FLast = fraction;
    FVisible = true;
    Send({{u"progress"_s, fraction}, {u"progress-visible"_s, true}});
}

void TRqLauncherEntry::Clear() {
    // Resetting FVisible and FLast makes the next SetProgress send its value unconditionally.
    if (!FVisible)
        return;
    FVisible = false;
    FLast = -1;
    Send({{u"progress"_s, 0.0}, {u"progress-visible"_s, false}});
}

void TRqLauncherEntry::Send(const QVariantMap &properties) {
    if (!FBus.isConnected())
        return;
    // The object path only has to be unique to the program; the dock matches
    // the entry by the address in the first argument.
    const QByteArray hash =
        QCryptographicHash::hash(FDesktopEntryId.toUtf8(), QCryptographicHash::Md5).toHex();
    // The path suffix is the hex MD5 of the entry id. That is always 32 characters from 0-9a-f, so
    // it is valid in a D-Bus object path.
    QDBusMessage signal = QDBusMessage::createSignal(u"/com/canonical/unity/launcherentry/"_s +
                                                         QString::fromLatin1(hash),
                                                     kLauncherInterface, u"Update"_s);
    signal << AppUri() << properties;
    // A failed send is only logged; the caller is not told.
    if (!FBus.send(signal))
        RqDebugLog::Log(kTag, u"Taskbar progress not sent: "_s + ReasonOf(FBus.lastError()));
}

// ---- colour scheme

TRqColorScheme::TRqColorScheme(QObject *parent, const QDBusConnection &bus)
    : QObject(parent), FBus(bus) {}

int TRqColorScheme::SchemeOfValue(const QVariant &value) {
    // Peels off at most four layers, each either a QDBusVariant or a QDBusArgument holding a
    // variant. A QDBusArgument of any other type gives −1.
    QVariant v = value;
    // The portal wraps the value in a variant; older portals wrap it twice.
    for (int depth = 0; depth < 4; ++depth) {
        if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>()) {
            v = qvariant_cast<QDBusVariant>(v).variant();
            continue;
        }
        if (v.userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument arg = qvariant_cast<QDBusArgument>(v);
            if (arg.currentType() == QDBusArgument::VariantType) {
                QDBusVariant inner;
                arg >> inner;
                v = inner.variant();
                continue;
            }
            return -1;
        }
        break;
    }
    bool ok = false;
    // Whatever remains must convert to an unsigned number, otherwise the result is −1. For
    // example, variant(variant(uint 1)) unwraps twice to 1.
    const uint n = v.toUInt(&ok);
    return ok ? int(n) : -1;
}

void TRqColorScheme::Start() {
    // Without a bus there is neither a subscription nor a read, so OnChanged never fires and Known
    // stays false.
    if (!FBus.isConnected()) {
        RqDebugLog::Log(kTag, u"No session bus: the desktop's colour scheme is not followed"_s);
        return;
    }
    // The change signal is joined before the first read is sent, so a change made while the read
    // is pending still arrives.
    FBus.connect(kPortalService, kPortalPath, kPortalSettings, u"SettingChanged"_s, this,
                 SLOT(SettingChanged(QDBusMessage)));
    // Debian 12's portal has Read but not ReadOne.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, u"Read"_s);
    call << kAppearance << kColorScheme;
    auto *watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            RqDebugLog::Log(kTag, u"The desktop's colour scheme is not known: "_s +
                                      ReasonOf(reply.error()));
            return;
        }
        // The reply is wrapped in a QDBusVariant once more here, and SchemeOfValue unwraps that
        // layer too.
        Apply(SchemeOfValue(QVariant::fromValue(reply.value())));
    });
}

void TRqColorScheme::SettingChanged(const QDBusMessage &message) {
    // SettingChanged carries the namespace, key and value. Signals about any other setting are
    // ignored.
    const QVariantList args = message.arguments();
    if (args.size() < 3 || args.at(0).toString() != kAppearance ||
        args.at(1).toString() != kColorScheme)
        return;
    Apply(SchemeOfValue(args.at(2)));
}

void TRqColorScheme::Apply(int value) {
    // −1 means the value could not be read, and the known scheme stays as it was.
    if (value < 0)
        return;
    // 1 means dark and 2 means light; 0 and any other number count as no preference.
    const TScheme scheme = value == 1 ? csPreferDark : value == 2 ? csPreferLight : csNoPreference;
    // The first valid value always fires OnChanged, even when it is no preference. Later values
    // fire it only when the scheme actually changes.
    const bool changed = !FKnown || scheme != FScheme;
    FKnown = true;
    FScheme = scheme;
    if (changed && OnChanged)
        OnChanged(scheme);
}
