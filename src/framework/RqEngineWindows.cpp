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
bool HasUpdateServer() {
    const QUrl url(TfrmRqUpdateForm::UpdateURL());
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

void TRqEngine::AppAbout() {
    if (!FAboutForm)
        FAboutForm = new TfrmRqAboutForm(FForm);
    auto *about = static_cast<TfrmRqAboutForm *>(FAboutForm.data());
    RqCenterOnMainWindow(about);
    about->exec();
}

void TRqEngine::SplashClose() {
    delete RqSplashForm();
}

void TRqEngine::AppUpdate(bool bWait) {
    if (!HasUpdateServer()) {
        RqDebugLog::Log(kTag, QStringLiteral("No update server is configured"));
        ShowMessageEx(QStringLiteral("Update.NoServer"), {}, 0, mtInformation, mbOK, 0, true);
        return;
    }
    auto *form = new TfrmRqUpdateForm(FForm);
    FUpdateForm = form;
    form->StartUpdate(bWait, true, true, false, false);
    if (bWait)
        form->deleteLater();
}

void TRqEngine::AppUpdateAuto() {
    TRqSettings *settings = GlobalSettings();
    const QDateTime last =
        RqFromDayNumber(double(settings->GetSettingFloat(QStringLiteral("Update.LastDate"))));
    if (RqWholeDaysBetween(QDateTime::currentDateTime(), last) <
        settings->GetSettingInteger(QStringLiteral("Update.Days")))
        return;
    if (!HasUpdateServer()) {
        RqDebugLog::Log(kTag, QStringLiteral("No update server is configured"));
        return;
    }
    auto *form = new TfrmRqUpdateForm(FForm);
    FUpdateForm = form;
    const bool doUpdate = settings->GetSettingBool(QStringLiteral("Update.AutoCheck")) &&
                          !settings->GetSettingBool(QStringLiteral("Update.NoAutoCheck")) &&
                          settings->RunTimes() > 0;
    form->StartUpdate(false, false, doUpdate, false,
                      settings->GetSettingBool(QStringLiteral("Update.AutoClose")));
}

bool TRqEngine::AppWaitFirstUpdate() {
    TRqSettings *settings = GlobalSettings();
    if (settings->GetSettingInteger(QStringLiteral("Update.Times")) > 0)
        return true;
    if (!HasUpdateServer()) {
        RqDebugLog::Log(kTag, QStringLiteral("No update server is configured"));
        return false;
    }
    auto *form = new TfrmRqUpdateForm(FForm);
    FUpdateForm = form;
    form->StartUpdate(true, true, false, true, false);
    return settings->GetSettingInteger(QStringLiteral("Update.Times")) > 0;
}
