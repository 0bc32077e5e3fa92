/*
 * The update-check dialog requests the configured update address, reads the answer, applies the
 * accepted setting lines and shows the result. The constructor builds a logo panel, a compact
 * progress row, the info panel and two button rows, of which one at a time is visible. StartUpdate
 * picks the look and whether the dialog runs modal, modeless or hidden, then starts the download.
 * The downloader's done and error callbacks either queue ShowResult or close. Each way out passes
 * through done(), which abandons a running request, stops the countdown and calls OnClosed.
 */
#include "framework/RqUpdateForm.h"

#include "framework/RqDebugLog.h"
#include "framework/RqForm.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "framework/RqWindowHost.h"
#include "net/SingleDownloader.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kTag = QStringLiteral("RqUpdate");
constexpr int kClientWidth = 420;
constexpr int kLogoHeight = 60;

// Texts of the language tables mark line breaks with "<BR>"; the result view
// shows plain text, so nothing in an answer is taken as markup.
QString PlainLines(QString text) {
    // Case is ignored: "One<br>Two" becomes two lines.
    return text.replace(QStringLiteral("<BR>"), QStringLiteral("\n"), Qt::CaseInsensitive);
}

QFrame *Panel(QWidget *parent, const char *name) {
    auto *p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

QPushButton *Button(QWidget *parent, const char *name, const QString &text) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumSize(80, 25);
    return b;
}

} // namespace

TfrmRqUpdateForm::TfrmRqUpdateForm(QWidget *owner, TRqWindowHost *engine)
    : QDialog(owner), FEngine(engine) {
    setObjectName(QStringLiteral("frmRqUpdateForm"));
    // CustomizeWindowHint with only WindowTitleHint gives a title bar without close, minimise or
    // maximise buttons, so the dialog is left through its buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnLogo = RqCreateLogoPanel(this, kLogoHeight, imgLogo);
    layout->addWidget(pnLogo);

    pnProcess = Panel(this, "pnProcess");
    auto *processLayout = new QHBoxLayout(pnProcess);
    processLayout->setContentsMargins(14, 10, 10, 10);
    lbProcess = new QLabel(QStringLiteral("Connecting..."), pnProcess);
    lbProcess->setObjectName(QStringLiteral("lbProcess"));
    processLayout->addWidget(lbProcess, 1);
    btnCancelProcess = Button(pnProcess, "btnCancelProcess", QStringLiteral("&Cancel"));
    processLayout->addWidget(btnCancelProcess);
    // Shown only in the compact look that StartUpdate chooses.
    pnProcess->hide();
    layout->addWidget(pnProcess);

    pnInfo = Panel(this, "pnInfo");
    auto *infoLayout = new QVBoxLayout(pnInfo);
    infoLayout->setContentsMargins(18, 16, 18, 8);
    infoLayout->setSpacing(8);
    lbInfo = new QLabel(QStringLiteral("Connecting..."), pnInfo);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    // Plain, selectable text: the answer's "info" value is shown as it came, and the user can copy
    // it.
    lbInfo->setTextFormat(Qt::PlainText);
    lbInfo->setWordWrap(true);
    lbInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbInfo->setMinimumHeight(48);
    infoLayout->addWidget(lbInfo, 1);
    // SetTimerText fills the "{1}" placeholder once the countdown runs.
    lblTimer = new QLabel(QStringLiteral("This window will close in {1} sec(s)..."), pnInfo);
    lblTimer->setObjectName(QStringLiteral("lblTimer"));
    lblTimer->hide();
    infoLayout->addWidget(lblTimer);
    cbAutoCheckUpdate = new QCheckBox(QStringLiteral("&Auto Check Update"), pnInfo);
    cbAutoCheckUpdate->setObjectName(QStringLiteral("cbAutoCheckUpdate"));
    infoLayout->addWidget(cbAutoCheckUpdate);
    layout->addWidget(pnInfo, 1);

    pnOkCancel = Panel(this, "pnOkCancel");
    auto *okCancel = new QHBoxLayout(pnOkCancel);
    okCancel->setContentsMargins(12, 8, 12, 12);
    okCancel->addStretch(1);
    btnOK = Button(pnOkCancel, "btnOK", QStringLiteral("&OK"));
    // Both OK buttons stay disabled until ShowResult has a result to act on.
    btnOK->setEnabled(false);
    btnOK->setDefault(true);
    okCancel->addWidget(btnOK);
    btnCancel = Button(pnOkCancel, "btnCancel", QStringLiteral("&Cancel"));
    okCancel->addWidget(btnCancel);
    layout->addWidget(pnOkCancel);

    pnOK = Panel(this, "pnOK");
    auto *okOnly = new QHBoxLayout(pnOK);
    okOnly->setContentsMargins(12, 8, 12, 12);
    okOnly->addStretch(1);
    btnOK2 = Button(pnOK, "btnOK2", QStringLiteral("&Ok"));
    btnOK2->setEnabled(false);
    okOnly->addWidget(btnOK2);
    layout->addWidget(pnOK);

    // A text request without cache; the answer and a failure arrive through the two callbacks
    // below.
    sdDownload = new TSingleDownloader(this);
    sdDownload->setObjectName(QStringLiteral("sdDownload"));
    sdDownload->SetAcceptTypes(QStringLiteral("*/*"));
    sdDownload->SetBinaryData(false);
    sdDownload->SetUseCache(false);
    sdDownload->SetWaitThread(false);
    sdDownload->SetHttpCharset(KAnsi);
    sdDownload->OnDoneString = [this](QObject *, const QString &s) { sdDownloadDoneString(s); };
    sdDownload->OnError = [this](QObject *) { sdDownloadError(); };

    tmrTimer = new QTimer(this);
    tmrTimer->setObjectName(QStringLiteral("tmrTimer"));
    // Ticks five times a second, so the countdown text changes within 200 ms of each whole second.
    tmrTimer->setInterval(200);
    connect(tmrTimer, &QTimer::timeout, this, &TfrmRqUpdateForm::tmrTimerTimer);

    connect(btnOK, &QPushButton::clicked, this, &TfrmRqUpdateForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmRqUpdateForm::btnCancelClick);
    connect(btnOK2, &QPushButton::clicked, this, &TfrmRqUpdateForm::btnOK2Click);
    // Cancel in the compact look acts like the lone OK: it aborts the request and saves the
    // checkbox's state.
    connect(btnCancelProcess, &QPushButton::clicked, this, &TfrmRqUpdateForm::btnOK2Click);

    RqForm1 = new TRqForm(this, engine);
    RqForm1->SetRuntimeSetSkinData(true);
    RqForm1->SetRuntimeSetLanguageData(true);
    RqMultiLang1 = new TRqMultiLang(this);
    RqMultiLang1->setObjectName(QStringLiteral("RqMultiLang1"));
    RqMultiLang1->OnChangeLanguage = [this](QObject *) { FillTexts(); };
    RqForm1->Loaded();
    RqMultiLang1->Loaded();
    FormCreate();
}

TfrmRqUpdateForm::~TfrmRqUpdateForm() {
    // Stops any request still under way when the dialog is destroyed.
    sdDownload->Abort();
}

QString TfrmRqUpdateForm::LibText(const QString &key, const QString &fallback) const {
    // When there is no engine, or the engine returns empty text, the fallback is used; the title
    // in FillTexts passes no fallback and can end up empty.
    const QString text = FEngine ? FEngine->GetLibString(key) : QString();
    return text.isEmpty() ? fallback : text;
}

QString TfrmRqUpdateForm::UpdateURL() const {
    return FEngine ? FEngine->GetURL(QStringLiteral("Update"), true) : QString();
}

void TfrmRqUpdateForm::FormCreate() {
    TRqSettings *settings = GlobalSettings();
    // The picture sets the window's width and the logo panel's height; without it the logo panel
    // is hidden and the width is 420.
    if (imgLogo->LoadFromFile(settings->ConstDataPath() +
                              QStringLiteral("res/images/update.png"))) {
        pnLogo->setFixedHeight(imgLogo->Picture().height());
        setFixedWidth(imgLogo->Picture().width());
    } else {
        pnLogo->hide();
        setFixedWidth(kClientWidth);
    }
    FillTexts();

    pnOkCancel->hide();
    // The checkbox is hidden when Update.NoAutoCheck is set, and SaveAutoCheck then leaves
    // Update.AutoCheck alone.
    cbAutoCheckUpdate->setVisible(!settings->GetSettingBool(QStringLiteral("Update.NoAutoCheck")));
    cbAutoCheckUpdate->setChecked(settings->GetSettingBool(QStringLiteral("Update.AutoCheck")));
    // At least five seconds: a missing or 0 setting gives 5, and 12 gives 12.
    FDelaySeconds = std::max(5, settings->GetSettingInteger(QStringLiteral("Update.DelaySeconds")));
}

// Texts of the library table, after the window's own section has been
// applied, so they follow every change of language.
void TfrmRqUpdateForm::FillTexts() {
    setWindowTitle(LibText(QStringLiteral("TfrmRqUpdateForm.Caption")));
    btnOK->setText(LibText(QStringLiteral("btnOk.Caption"), QStringLiteral("&OK")));
    btnOK2->setText(LibText(QStringLiteral("btnOk.Caption"), QStringLiteral("&OK")));
    btnCancel->setText(LibText(QStringLiteral("btnCancel.Caption"), QStringLiteral("&Cancel")));
    btnCancelProcess->setText(btnCancel->text());
    cbAutoCheckUpdate->setText(LibText(QStringLiteral("cbAutoCheckUpdate.Caption"),
                                       QStringLiteral("&Automatically Check for Update")));
    const QString connecting = PlainLines(LibText(
        QStringLiteral("Update.Connecting"), QStringLiteral("Connecting to Update Server...")));
    // Once a result is shown, a language change keeps it instead of putting back the connecting
    // text.
    lbInfo->setText(FResultShown ? FInfo : connecting);
    lbProcess->setText(connecting);
}

void TfrmRqUpdateForm::StartUpdate(const TRqUpdateCheck &check) {
    // An invalid start time makes the first countdown tick start the clock.
    FStartTime = QDateTime();
    FShowModal = check.ShowModal;
    FShowConnecting = check.ShowConnecting;
    FDoUpdate = check.DoUpdate;
    FProcess = check.Process;
    FAutoClose = check.AutoClose;
    FUpdating = true;
    FSettingsApplied = false;

    FRequestURL = UpdateURL();
    RqDebugLog::Log(kTag, QStringLiteral("Update URL : ") + FRequestURL);

    if (FProcess) {
        pnProcess->show();
        pnOK->hide();
        pnOkCancel->hide();
        pnLogo->hide();
        pnInfo->hide();
        // The compact look is frameless and sized to the progress row alone.
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
        setFixedWidth(std::max(width(), pnProcess->sizeHint().width()));
        setFixedHeight(pnProcess->sizeHint().height());
    } else {
        setFixedHeight(sizeHint().height());
    }
    RqCenterOnMainWindow(this, FEngine ? FEngine->Form() : nullptr);

    sdDownload->SetURL(FRequestURL);
    // The request starts before exec, so it is under way while the modal loop runs; with neither
    // ShowModal nor ShowConnecting the dialog stays hidden and appears only if ShowResult shows
    // it.
    sdDownload->GetString();

    if (FShowModal)
        exec();
    else if (FShowConnecting)
        show();
}

void TfrmRqUpdateForm::sdDownloadDoneString(const QString &strResult) {
    TRqSettings *settings = GlobalSettings();
    RqDebugLog::Log(kTag, QStringLiteral("Update Net : ") + strResult);
    // The date of the last answer is recorded before the FUpdating check, so it is stored even for
    // an answer that arrives after the check was abandoned.
    settings->SetSettingFloat(QStringLiteral("Update.LastDate"),
                              RqDayNumber(QDateTime::currentDateTime()));
    // Cancel, Escape and done() clear FUpdating; an answer after that changes nothing else.
    if (!FUpdating)
        return;

    const TRqUpdateAnswer answer(strResult);
    bool show = false;
    const QString magicWord = settings->GetSettingString(QStringLiteral("App.MagicWord"));
    const bool failed = !answer.MagicWordMatches(magicWord);
    if (!failed) {
        // The answer is judged by the address that gave it, after any
        // redirect; the transport verifies every https certificate (a failed
        // check fails the request), so an https answer is a verified one.
        QString finalURL = sdDownload->EffectiveURL();
        if (finalURL.isEmpty())
            finalURL = FRequestURL;
        const bool https = QUrl(finalURL).scheme().compare(u"https", Qt::CaseInsensitive) == 0;
        const TRqUpdateOrigin origin{FRequestURL, finalURL, https};
        QString why;
        const auto changes = RqUpdateChangesToApply(answer, magicWord, origin, &why);
        if (!why.isEmpty())
            RqDebugLog::Log(kTag, QStringLiteral("Update settings ignored: ") + why);
        // The accepted settings and the Update.Times counter go in one batch. The counter rises
        // for every answer with a matching magic word, even when all its setting lines were
        // refused.
        settings->BeginUpdate();
        for (const auto &[key, value] : changes)
            settings->SetSettingstring(key, value);
        settings->SetSettingInteger(QStringLiteral("Update.Times"),
                                    settings->GetSettingInteger(QStringLiteral("Update.Times")) +
                                        1);
        settings->EndUpdate();
        FSettingsApplied = !changes.isEmpty();

        if (FDoUpdate) {
            switch (answer.Result()) {
            // Up to date: the message is shown only if the window is already visible (a modal or
            // connecting run); a hidden check closes quietly.
            case 0:
                if (isVisible()) {
                    FInfo = PlainLines(LibText(QStringLiteral("Update.LastVersionAlready")));
                    FURL.clear();
                    show = true;
                }
                break;
            // A newer version: the result is shown even from a hidden check. A "page" that is not
            // an http or https address leaves FURL empty, so only the single OK row appears.
            case 1:
                FInfo = answer.ValueOr(QStringLiteral("info"));
                FURL = answer.PageURL();
                if (FURL.isEmpty() && !answer.ValueOr(QStringLiteral("page")).isEmpty())
                    RqDebugLog::Log(kTag, QStringLiteral("Update page ignored: not a web address"));
                show = true;
                break;
            // Any other Result value shows nothing and closes.
            default:
                break;
            }
        }
    } else {
        RqDebugLog::Log(kTag, magicWord.isEmpty()
                                  ? QStringLiteral("Update answer refused: no magic word is set")
                                  : QStringLiteral("Update answer refused: wrong magic word"));
    }
    FUpdating = false;
    // A refused answer shows the network-error text, but only in a visible window; otherwise it
    // closes like an unshown result.
    if (failed && isVisible()) {
        FInfo = PlainLines(LibText(QStringLiteral("Update.NetError")));
        FURL.clear();
        show = true;
    }
    if (show)
        PostShowResult();
    else
        done(QDialog::Rejected);
}

void TfrmRqUpdateForm::sdDownloadError() {
    FUpdating = false;
    RqDebugLog::Log(kTag, QStringLiteral("Update Net Error !"));
    // Only a visible run of a check with DoUpdate shows the error; a hidden check, or one without
    // DoUpdate, closes.
    if (FDoUpdate && isVisible()) {
        FInfo = PlainLines(LibText(QStringLiteral("Update.NetError")));
        FURL.clear();
        PostShowResult();
    } else {
        done(QDialog::Rejected);
    }
}

void TfrmRqUpdateForm::PostShowResult() {
    // Queued, so ShowResult runs from the event loop after the downloader's callback has returned.
    QMetaObject::invokeMethod(this, &TfrmRqUpdateForm::ShowResult, Qt::QueuedConnection);
}

void TfrmRqUpdateForm::ShowResult() {
    FResultShown = true;
    lbInfo->setText(FInfo);
    const bool hasPage = !FURL.isEmpty();
    if (FProcess) {
        // The compact look grows into the result view (still frameless: changing
        // the frame would hide the window and end a modal run).
        pnProcess->hide();
        pnInfo->show();
    }
    // With a page, OK and Cancel appear and OK opens the page; without one, the single OK row
    // appears.
    pnOkCancel->setVisible(hasPage);
    btnCancel->setVisible(hasPage);
    pnOK->setVisible(!hasPage);
    btnOK->setEnabled(true);
    btnOK2->setEnabled(true);
    // Refits the height after the panels have changed, keeping the fixed width.
    setFixedHeight(sizeHint().height());
    // A hidden check becomes visible here as a modeless window.
    if (!isVisible()) {
        RqCenterOnMainWindow(this, FEngine ? FEngine->Form() : nullptr);
        show();
    }
    (hasPage ? btnOK : btnOK2)->setFocus();
    if (FAutoClose)
        StartAutoClose();
}

void TfrmRqUpdateForm::StartAutoClose() {
    // tmrTimerTimer counts the seconds; StartUpdate cleared the start time.
    tmrTimer->start();
}

void TfrmRqUpdateForm::SetTimerText(int secondsLeft) {
    const QString text = LibText(QStringLiteral("lblTimer.Caption"),
                                 QStringLiteral("This window will close in {1} sec(s)..."));
    lblTimer->setText(TRqWindowHost::FillPlaceholders(text, {QString::number(secondsLeft)}));
}

void TfrmRqUpdateForm::tmrTimerTimer() {
    const QDateTime now = QDateTime::currentDateTime();
    if (!FStartTime.isValid())
        FStartTime = now;
    // Whole seconds, truncated: with FDelaySeconds 5, a tick 1.2 s in shows 4, a tick at 4.9 s
    // shows 1, and the first tick at or after 5.0 s shows 0 and closes.
    const int elapsed = int(FStartTime.msecsTo(now) / 1000);
    SetTimerText(FDelaySeconds - elapsed);
    // The label appears with the first tick, and the height grows to fit it.
    if (!lblTimer->isVisible()) {
        lblTimer->show();
        setFixedHeight(sizeHint().height());
    }
    if (elapsed >= FDelaySeconds) {
        tmrTimer->stop();
        done(QDialog::Rejected);
    }
}

void TfrmRqUpdateForm::SaveAutoCheck() {
    TRqSettings *settings = GlobalSettings();
    // Mirrors FormCreate: the state of a hidden checkbox is never saved.
    if (!settings->GetSettingBool(QStringLiteral("Update.NoAutoCheck")))
        settings->SetSettingBool(QStringLiteral("Update.AutoCheck"),
                                 cbAutoCheckUpdate->isChecked());
}

void TfrmRqUpdateForm::btnOKClick() {
    SaveAutoCheck();
    // FURL holds either an address that PageURL accepted or nothing.
    if (!FURL.isEmpty())
        if (FEngine)
            FEngine->ShowPageByURL(FURL);
    done(QDialog::Accepted);
}

void TfrmRqUpdateForm::btnOK2Click() {
    // Also reached from the compact Cancel; the abort and cleared FUpdating here let done skip its
    // own abort.
    sdDownload->Abort();
    FUpdating = false;
    SaveAutoCheck();
    done(QDialog::Rejected);
}

void TfrmRqUpdateForm::btnCancelClick() {
    // Unlike the OK buttons, Cancel does not save the checkbox.
    done(QDialog::Rejected);
}

void TfrmRqUpdateForm::keyPressEvent(QKeyEvent *event) {
    // The press is swallowed so QDialog's own Escape handling does not run; the close happens on
    // release.
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // acted on when released
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmRqUpdateForm::keyReleaseEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape aborts the request and closes the dialog whatever it is showing.
        sdDownload->Abort();
        FUpdating = false;
        done(QDialog::Rejected);
        return;
    }
    QDialog::keyReleaseEvent(event);
}

void TfrmRqUpdateForm::done(int result) {
    if (FUpdating) { // closed while connecting: the check is abandoned
        sdDownload->Abort();
        FUpdating = false;
    }
    tmrTimer->stop();
    // Ends a modal exec or hides a modeless window; OnClosed is called afterwards in either case.
    QDialog::done(result);
    if (OnClosed)
        OnClosed();
}
