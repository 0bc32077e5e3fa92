/*
 * Reflects an upload run on the desktop through a notifier and a launcher entry on the given bus.
 * Progress sets the launcher bar to the run's fraction, and Ended and Stopped clear it. Only Ended
 * may raise a notice, and activating that notice brings the window forward.
 */
#include "app/uRunNotices.h"

#include "app/AppShared.h"
#include "framework/RqDesktopServices.h"

#include <QWidget>

using namespace Qt::StringLiterals;

TRunNotices::TRunNotices(QWidget *widget, QObject *parent, const QDBusConnection &bus)
    : QObject(parent), FWidget(widget) {
    FNotifier = new TRqDesktopNotifier(this, bus);
    FNotifier->SetAppName(AppText(u"Notice.AppName"_s));
    FNotifier->SetDesktopEntry(DesktopEntryId());
    FNotifier->SetIconName(u"lumafinch"_s);
    FNotifier->OnActivated = [this] {
        // The widget may be gone by the time the notice is clicked, so it is checked first.
        if (!FWidget)
            return;
        QWidget *window = FWidget->window();
        window->showNormal();
        window->raise();
        window->activateWindow();
    };
    FLauncher = new TRqLauncherEntry(DesktopEntryId(), this, bus);
}

void TRunNotices::Progress(const TUploadGauges &gauges) {
    // The bar shows the fraction of the total, so 30 of 120 gives 0.25. A zero maximum leaves the
    // bar as it is rather than dividing by zero.
    if (gauges.TotalMaximum > 0)
        FLauncher->SetProgress(double(gauges.TotalValue) / gauges.TotalMaximum);
}

void TRunNotices::Ended(const TUploadOutcome &outcome) {
    FLauncher->Clear();
    // Someone looking at the window sees the results already.
    if (FWidget && FWidget->window()->isActiveWindow())
        return;
    // No file sent gives NoneSent even when some failed; otherwise any failure gives SomeFailed,
    // and else AllSent.
    const QString title = outcome.Succeeded == 0 ? AppText(u"Notice.NoneSent"_s)
                          : outcome.HasFailed()  ? AppText(u"Notice.SomeFailed"_s)
                                                 : AppText(u"Notice.AllSent"_s);
    const QString body = AppText(
        u"Notice.Counts"_s, {QString::number(outcome.Succeeded), QString::number(outcome.Failed)});
    FNotifier->Notify(title, body, AppText(u"Notice.ShowResults"_s));
}

void TRunNotices::Stopped() {
    FLauncher->Clear();
}
