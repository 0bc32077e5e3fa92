// The engine's windows: about, splash and the three ways to start an update
// check.

#include "framework/RqAboutForm.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqForm.h"
#include "framework/RqSettings.h"
#include "framework/RqSplashForm.h"
#include "framework/RqUpdateForm.h"

#include <QUrl>

namespace {

const QString kTag = QStringLiteral("RqUpdate");

// Whether the update address is one a check can be sent to.
bool HasUpdateServer(const QString &address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

void TRqEngine::AppAbout() {
    // The about form is built only while FAboutForm is empty, so later calls show the same window
    // again.
    if (!FAboutForm)
        FAboutForm = new TfrmRqAboutForm(FForm, this);
    auto *about = static_cast<TfrmRqAboutForm *>(FAboutForm.data());
    // The form is centred again on every call, because the main window may have moved, and exec
    // then blocks until it closes.
    RqCenterOnMainWindow(about, FForm);
    about->exec();
}

void TRqEngine::SplashClose() {
    // Deleting a null pointer does nothing, so this is harmless when no splash exists.
    delete RqSplashForm();
}

void TRqEngine::AppUpdate(bool bWait) {
    // A manual check tells the user there is no server. The automatic path only logs this.
    if (!HasUpdateServer(GetURL(QStringLiteral("Update"), true))) {
        RqDebugLog::Log(kTag, QStringLiteral("No update server is configured"));
        ShowMessageEx(QStringLiteral("Update.NoServer"), {}, 0, mtInformation, mbOK, 0, true);
        return;
    }
    auto *form = new TfrmRqUpdateForm(FForm, this);
    FUpdateForm = form;
    TRqUpdateCheck check;
    check.ShowModal = bWait;
    check.ShowConnecting = true;
    check.DoUpdate = true;
    form->StartUpdate(check);
    // In the waiting case the form is scheduled for deletion once StartUpdate returns, and
    // deleteLater defers it to the event loop.
    if (bWait)
        form->deleteLater();
}

void TRqEngine::AppUpdateAuto() {
    TRqSettings *settings = GlobalSettings();
    const QDateTime last =
        RqFromDayNumber(double(settings->GetSettingFloat(QStringLiteral("Update.LastDate"))));
    // The check is skipped until enough whole days have passed. For example, with the last check 3
    // days ago and Update.Days at 7, 3 < 7 returns.
    if (RqWholeDaysBetween(QDateTime::currentDateTime(), last) <
        settings->GetSettingInteger(QStringLiteral("Update.Days")))
        return;
    if (!HasUpdateServer(GetURL(QStringLiteral("Update"), true))) {
        RqDebugLog::Log(kTag, QStringLiteral("No update server is configured"));
        return;
    }
    auto *form = new TfrmRqUpdateForm(FForm, this);
    FUpdateForm = form;
    // Updating is allowed only if AutoCheck is on, NoAutoCheck is off and RunTimes is above zero,
    // so a zero run count checks without DoUpdate.
    const bool doUpdate = settings->GetSettingBool(QStringLiteral("Update.AutoCheck")) &&
                          !settings->GetSettingBool(QStringLiteral("Update.NoAutoCheck")) &&
                          settings->RunTimes() > 0;
    TRqUpdateCheck check;
    check.DoUpdate = doUpdate;
    check.AutoClose = settings->GetSettingBool(QStringLiteral("Update.AutoClose"));
    form->StartUpdate(check);
}

bool TRqEngine::AppWaitFirstUpdate() {
    TRqSettings *settings = GlobalSettings();
    // A positive Update.Times means an earlier update was counted, so no check is needed.
    if (settings->GetSettingInteger(QStringLiteral("Update.Times")) > 0)
        return true;
    if (!HasUpdateServer(GetURL(QStringLiteral("Update"), true))) {
        RqDebugLog::Log(kTag, QStringLiteral("No update server is configured"));
        return false;
    }
    auto *form = new TfrmRqUpdateForm(FForm, this);
    FUpdateForm = form;
    TRqUpdateCheck check;
    check.ShowModal = true;
    check.ShowConnecting = true;
    check.Process = true;
    form->StartUpdate(check);
    // Update.Times is read again after the modal check, so true means the check raised it above
    // zero.
    return settings->GetSettingInteger(QStringLiteral("Update.Times")) > 0;
}
