// Desktop services against small stand-ins of the notification service, the
// portal and a dock, all on a private session bus this test starts.

#include "framework/RqDesktopServices.h"

#include "common/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

// ---- the private bus

class DesktopServices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.Start()) << "dbus-daemon is needed for this test";
        client = std::make_unique<QDBusConnection>(bus.Connect(u"client"_s));
        service = std::make_unique<QDBusConnection>(bus.Connect(u"service"_s));
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(service->isConnected());
    }
    void Offer(const QString &name, const QString &path, QObject *obj) {
        ASSERT_TRUE(service->registerObject(
            path, obj, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(service->registerService(name));
    }

    TPrivateSessionBus bus;
    std::unique_ptr<QDBusConnection> client, service;
};

// Notify returns before the service answers. NoticeId stays 0 until the reply carrying the
// service's id arrives, so the test waits up to 5 s for it.
TEST_F(DesktopServices, NoticeCarriesCountsActionAndEntry) {
    TStandInNotifications notices;
    Offer(u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s, &notices);
    TRqDesktopNotifier notifier(nullptr, *client);
    notifier.SetAppName(u"Lumafinch for Facebook"_s);
    notifier.SetDesktopEntry(u"org.example.App"_s);
    notifier.SetIconName(u"lumafinch"_s);
    int activated = 0;
    notifier.OnActivated = [&] { ++activated; };

    notifier.Notify(u"Upload finished"_s, u"3 files uploaded, 1 failed"_s, u"Show results"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.NoticeId() != 0; }, 5000));
    ASSERT_EQ(notices.calls.size(), 1);
    const auto &c = notices.calls.front();
    EXPECT_EQ(c.app, u"Lumafinch for Facebook"_s);
    EXPECT_EQ(c.replaces, 0u);
    EXPECT_EQ(c.icon, u"lumafinch"_s);
    EXPECT_EQ(c.summary, u"Upload finished"_s);
    EXPECT_EQ(c.body, u"3 files uploaded, 1 failed"_s);
    // The third Notify argument becomes the label of a single action, sent as the key "default"
    // followed by that label.
    EXPECT_EQ(c.actions, (QStringList{u"default"_s, u"Show results"_s}));
    EXPECT_EQ(c.hints.value(u"desktop-entry"_s).toString(), u"org.example.App"_s);
    EXPECT_EQ(c.timeout, -1);
    const uint id = notifier.NoticeId();

    // Another notice's action, or another action of ours, is not ours to act on.
    Q_EMIT notices.ActionInvoked(id + 100, u"default"_s);
    // Both the wrong id and the wrong action key must be ignored. The 200 ms wait gives a wrongly
    // accepted signal time to arrive before activated is checked.
    Q_EMIT notices.ActionInvoked(id, u"other"_s);
    QTest::qWait(200);
    EXPECT_EQ(activated, 0);
    Q_EMIT notices.ActionInvoked(id, u"default"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activated == 1; }, 5000));

    // The next notice replaces the one shown.
    notifier.Notify(u"Again"_s, u"body"_s);
    // Once a notice is shown, replaces carries its id. With no third argument, no actions are
    // sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.calls.size() == 2; }, 5000));
    EXPECT_EQ(notices.calls[1].replaces, id);
    EXPECT_TRUE(notices.calls[1].actions.isEmpty());

    // Close asks the service to close the shown notice by the same id.
    notifier.Close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices.closed == QList<uint>{id}; }, 5000));
}

// No one owns the notifications name on this bus, so the call fails with a ServiceUnknown error.
// The second Notify must not report it again, which the extra 300 ms wait checks.
TEST_F(DesktopServices, NoNotificationServiceSaysSoOnce) {
    TRqDesktopNotifier notifier(nullptr, *client);
    QStringList reasons;
    notifier.OnUnavailable = [&](const QString &r) { reasons << r; };
    notifier.Notify(u"a"_s, u"b"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reasons.isEmpty(); }, 10000));
    notifier.Notify(u"a"_s, u"b"_s);
    QTest::qWait(300);
    EXPECT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons.front().contains(u"ServiceUnknown"_s)) << reasons.front().toStdString();
    EXPECT_EQ(notifier.NoticeId(), 0u);
}

// The address leads nowhere, so the connection is never connected. OnUnavailable is counted right
// after the calls, with no waiting, so it fires synchronously and only once. The launcher entry
// and colour scheme must simply do nothing.
TEST_F(DesktopServices, NoBusDoesNothing) {
    const QDBusConnection none =
        QDBusConnection::connectToBus(u"unix:path=/nonexistent"_s, u"none"_s);
    TRqDesktopNotifier notifier(nullptr, none);
    int unavailable = 0;
    notifier.OnUnavailable = [&](const QString &) { ++unavailable; };
    notifier.Notify(u"a"_s, u"b"_s);
    notifier.Notify(u"a"_s, u"b"_s);
    EXPECT_EQ(unavailable, 1);
    TRqLauncherEntry entry(u"org.example.App"_s, nullptr, none);
    entry.SetProgress(0.5);
    entry.Clear();
    TRqColorScheme scheme(nullptr, none);
    scheme.Start();
    EXPECT_FALSE(scheme.Known());
    // Frees the named connection so the name "none" can be reused.
    QDBusConnection::disconnectFromBus(u"none"_s);
}

TEST_F(DesktopServices, LauncherEntryProgressThenCleared) {
    TLauncherListener dock;
    // Empty service and path match the Update signal from any sender on any object.
    ASSERT_TRUE(service->connect(QString(), QString(), u"com.canonical.Unity.LauncherEntry"_s,
                                 u"Update"_s, &dock, SLOT(Update(QString, QVariantMap))));
    TRqLauncherEntry entry(u"org.example.App"_s, nullptr, *client);
    EXPECT_EQ(entry.AppUri(), u"application://org.example.App.desktop"_s);
    entry.SetProgress(0.25);
    // 0.001 from the last sent value, so no update is expected. Together with the repeated Clear,
    // four sends are expected in total.
    entry.SetProgress(0.251); // too small a change to send
    entry.SetProgress(0.5);
    entry.SetProgress(1.0);
    entry.Clear();
    entry.Clear(); // already hidden
    ASSERT_TRUE(QTest::qWaitFor([&] { return dock.updates.size() >= 4; }, 5000));
    QTest::qWait(200);
    // The extra 200 ms after the fourth update shows that no fifth one follows.
    ASSERT_EQ(dock.updates.size(), 4);
    // Clear sends progress 0.0 with progress-visible false, so only the first three updates are
    // visible.
    const QList<double> progress{0.25, 0.5, 1.0, 0.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dock.updates[i].first, u"application://org.example.App.desktop"_s);
        EXPECT_DOUBLE_EQ(dock.updates[i].second.value(u"progress"_s).toDouble(), progress[i]);
        EXPECT_EQ(dock.updates[i].second.value(u"progress-visible"_s).toBool(), i < 3);
    }
}

TEST_F(DesktopServices, ColorSchemeReadThenFollowed) {
    TStandInPortal portal;
    ASSERT_TRUE(portal.Offer(*service));
    TRqColorScheme scheme(nullptr, *client);
    QList<TRqColorScheme::TScheme> seen;
    scheme.OnChanged = [&](TRqColorScheme::TScheme s) { seen << s; };
    scheme.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 5000));
    EXPECT_EQ(seen.front(), TRqColorScheme::csPreferDark);
    EXPECT_EQ(portal.reads, 1);

    // Other settings and unchanged values fire nothing.
    Q_EMIT portal.SettingChanged(u"org.gnome.desktop.interface"_s, u"color-scheme"_s,
                                 QDBusVariant(uint(2)));
    // The emit above comes from another settings namespace and is ignored. Change(1) repeats the
    // prefer-dark value already read, so it fires nothing. Change(2) fires once with prefer-light.
    portal.Change(1);
    portal.Change(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    QTest::qWait(200);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1], TRqColorScheme::csPreferLight);
    EXPECT_EQ(scheme.Scheme(), TRqColorScheme::csPreferLight);
}

// SchemeOfValue takes the number out however many QDBusVariant layers wrap it. A value that is not
// a number yields -1.
TEST(DesktopColorScheme, ValueUnwrapped) {
    EXPECT_EQ(TRqColorScheme::SchemeOfValue(QVariant(uint(1))), 1);
    EXPECT_EQ(TRqColorScheme::SchemeOfValue(QVariant::fromValue(QDBusVariant(uint(2)))), 2);
    EXPECT_EQ(TRqColorScheme::SchemeOfValue(
                  QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(0)))))),
              0);
    EXPECT_EQ(TRqColorScheme::SchemeOfValue(QVariant(u"dark"_s)), -1);
}

#include "test_desktop_services.moc"
