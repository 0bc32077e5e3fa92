// What the desktop learns of a run: progress on the taskbar entry, and a
// notice at the end while the window is not the active one, against
// stand-ins on a private session bus.

#include "WizardTestUtil.h"
#include "app/uInstall.h"
#include "app/uRunNotices.h"
#include "common/PrivateSessionBus.h"
#include "framework/RqDesktopServices.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using wiztest::TAppEnv;

namespace {

// Each test gets its own session bus, a shown main window that owns the engine with the built-in
// language tables, a second window to take the focus away, a notification object exported on the
// bus, and a listener that records every launcher entry Update signal.
struct RunNotices : ::testing::Test {
    TAppEnv env;
    TPrivateSessionBus bus;
    std::unique_ptr<QWidget> window, other;
    // Holds only a connection name here; SetUp replaces it with the desktop-side connection before
    // anything is registered on it.
    QDBusConnection service{u"none"_s};
    TStandInNotifications notices;
    TLauncherListener dock;
    std::unique_ptr<TRunNotices> run;

    void SetUp() override {
        // Nothing below can register or send without a running bus daemon, so the test stops here
        // and reports why.
        ASSERT_TRUE(bus.Start()) << "dbus-daemon is needed for this test";
        window = std::make_unique<QWidget>();
        // The language data and the engine are children of the main window and go away with it;
        // the notice texts checked below come from these built-in tables.
        auto *language = new TRqMultiLangData(window.get());
        language->LoadBuiltinTables();
        auto *engine = new TRqEngine(window.get());
        engine->SetLanguageData(language);
        other = std::make_unique<QWidget>();
        // Two connections to one bus: "desktop" owns the notification service and hears launcher
        // signals, while "program" is handed to TRunNotices, so every message really crosses the
        // bus.
        service = bus.Connect(u"desktop"_s);
        // The object is exported before the well-known name is claimed, so a caller that already
        // sees the name can reach the path.
        ASSERT_TRUE(service.registerObject(u"/org/freedesktop/Notifications"_s, &notices,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(service.registerService(u"org.freedesktop.Notifications"_s));
        // Empty service and path accept the signal from any sender and any object; only the
        // interface and member are matched.
        ASSERT_TRUE(service.connect(QString(), QString(), u"com.canonical.Unity.LauncherEntry"_s,
                                    u"Update"_s, &dock, SLOT(Update(QString, QVariantMap))));
        // Docked in the window like the upload page.
        auto *page = new QWidget(window.get());
        // The page sits inside the main window, and that window is the one the notice's action is
        // expected to bring forward.
        run = std::make_unique<TRunNotices>(page, nullptr, bus.Connect(u"program"_s));
        window->show();
        other->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void Activate(QWidget *w) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Only the two counts are set; every other field of the outcome keeps its default.
    static TUploadOutcome Outcome(int sent, int failed) {
        TUploadOutcome o;
        o.Succeeded = sent;
        o.Failed = failed;
        return o;
    }
};

} // namespace

// The other window is active, so the end of the run is expected to raise a notice.
TEST_F(RunNotices, ProgressOnTheTaskbarThenANoticeThatRaisesTheWindow) {
    Activate(other.get());
    TUploadGauges g;
    // With a maximum of 4000, the values 1000 and 3000 show as 0.25 and 0.75; the third update,
    // sent at the end, hides the bar at 0.0.
    g.TotalMaximum = 4000;
    g.TotalValue = 1000;
    run->Progress(g);
    g.TotalValue = 3000;
    run->Progress(g);
    run->Ended(Outcome(3, 1));
    // Both the notice and the launcher updates travel asynchronously over the bus, so the test
    // waits for their counts instead of checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.calls.size() == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dock.updates.size() == 3; }, 5000));
    // The launcher entry names the application by its desktop entry id as an application URI.
    const QString app = u"application://"_s + DesktopEntryId() + u".desktop"_s;
    const QList<std::pair<double, bool>> shown{{0.25, true}, {0.75, true}, {0.0, false}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dock.updates[i].first, app);
        EXPECT_DOUBLE_EQ(dock.updates[i].second.value(u"progress"_s).toDouble(), shown[i].first);
        EXPECT_EQ(dock.updates[i].second.value(u"progress-visible"_s).toBool(), shown[i].second);
    }
    const auto &n = notices.calls.front();
    EXPECT_EQ(n.app, u"Lumafinch for Facebook"_s);
    // Three sent and one failed selects the mixed title; the body carries both numbers.
    EXPECT_EQ(n.summary, u"Upload finished, some files failed"_s);
    EXPECT_EQ(n.body, u"3 files uploaded, 1 failed."_s);
    EXPECT_EQ(n.actions, (QStringList{u"default"_s, u"Show results"_s}));
    EXPECT_EQ(n.hints.value(u"desktop-entry"_s).toString(), DesktopEntryId());

    // The notice's action brings the window with the results to the front.
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->Notifier()->NoticeId() != 0; }, 5000));
    // The signal is emitted from the desktop connection, the way a notification server reports a
    // clicked action.
    Q_EMIT notices.ActionInvoked(run->Notifier()->NoticeId(), u"default"_s);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

TEST_F(RunNotices, NoNoticeForTheWindowLookedAtNorForAStop) {
    // The main window is active when this run ends, so no notice is expected.
    Activate(window.get());
    run->Ended(Outcome(2, 0));
    Activate(other.get());
    TUploadGauges g;
    g.TotalMaximum = 2000;
    g.TotalValue = 500;
    // 500 of 2000 shows as 0.25; the stop that follows hides the bar, and only these two launcher
    // updates are expected.
    run->Progress(g);
    run->Stopped();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dock.updates.size() == 2; }, 5000));
    // Gives a late notice time to arrive before checking that none came.
    QTest::qWait(300);
    EXPECT_TRUE(notices.calls.isEmpty());
    EXPECT_FALSE(dock.updates.back().second.value(u"progress-visible"_s).toBool());
}

TEST_F(RunNotices, TheTitleTellsHowTheRunWent) {
    Activate(other.get());
    // Nothing failed gives the plain title, some failures the mixed one, and no file sent gives
    // its own title.
    const std::pair<TUploadOutcome, QString> cases[] = {
        {Outcome(4, 0), u"Upload finished"_s},
        {Outcome(1, 3), u"Upload finished, some files failed"_s},
        {Outcome(0, 2), u"Nothing was uploaded"_s},
    };
    // Three ends in a row each give their own notice, and the calls are checked in the order they
    // were made.
    for (const auto &[outcome, title] : cases)
        run->Ended(outcome);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.calls.size() == 3; }, 5000));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(notices.calls[i].summary, cases[i].second);
}
