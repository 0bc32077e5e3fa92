#pragma once

// The update window: asks the update server whether a newer version exists
// and shows the answer. The same answer may carry settings ("Banner." and
// "__MODIFY__." lines), applied only when the answer can be trusted
// (RqUpdateAnswer.h). The engine's AppUpdate, AppUpdateAuto and
// AppWaitFirstUpdate start checks; each check has a window of its own.

#include "framework/RqUpdateAnswer.h"

#include <QDateTime>
#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class TRqForm;
class TRqImage;
class TRqMultiLang;
class TSingleDownloader;

class TRqWindowHost;

// How one update check shows itself.
struct TRqUpdateCheck {
    bool ShowModal = false;      // StartUpdate returns when the window closes
    bool ShowConnecting = false; // the window shows at once, not only with a result
    bool DoUpdate = false;       // the user asked: every outcome is told, failures too
    bool Process = false;        // the small frameless "checking" strip only
    bool AutoClose = false;      // a shown result closes itself after its count-down
};

class TfrmRqUpdateForm : public QDialog {
    Q_OBJECT

public:
    // engine: the one that makes the window (texts, the update address, the
    // main window it centres on).
    explicit TfrmRqUpdateForm(QWidget *owner = nullptr, TRqWindowHost *engine = nullptr);
    ~TfrmRqUpdateForm() override;

    // Sends the request. Modal: returns when the window closes. Otherwise the
    // window shows now (ShowConnecting) or only when there is a result.
    void StartUpdate(const TRqUpdateCheck &check);
    // Starts the count-down that closes a shown result.
    void StartAutoClose();

    bool Updating() const { return FUpdating; }
    const QString &Info() const { return FInfo; }
    const QString &URL() const { return FURL; }
    int DelaySeconds() const { return FDelaySeconds; }
    // Whether the last answer's setting lines were applied.
    bool SettingsApplied() const { return FSettingsApplied; }

    // The address the check asks (the engine's address of the page "Update").
    QString UpdateURL() const;

    QFrame *pnInfo = nullptr;
    QLabel *lbInfo = nullptr;
    QLabel *lblTimer = nullptr;
    QCheckBox *cbAutoCheckUpdate = nullptr;
    QFrame *pnOkCancel = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
    QFrame *pnLogo = nullptr;
    TRqImage *imgLogo = nullptr;
    QFrame *pnOK = nullptr;
    QPushButton *btnOK2 = nullptr;
    QFrame *pnProcess = nullptr;
    QLabel *lbProcess = nullptr;
    QPushButton *btnCancelProcess = nullptr;
    TSingleDownloader *sdDownload = nullptr;
    QTimer *tmrTimer = nullptr;
    TRqForm *RqForm1 = nullptr;
    TRqMultiLang *RqMultiLang1 = nullptr;

    // Runs when the window closes (after each check), for the engine.
    std::function<void()> OnClosed;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void done(int result) override;

private:
    QString LibText(const QString &key, const QString &fallback = {}) const;
    TRqWindowHost *FEngine = nullptr;
    void FormCreate();
    void FillTexts();
    void sdDownloadDoneString(const QString &strResult);
    void sdDownloadError();
    void ShowResult();
    void tmrTimerTimer();
    void btnOKClick();
    void btnOK2Click();
    void btnCancelClick();
    void SaveAutoCheck();
    void PostShowResult();
    void SetTimerText(int secondsLeft);

    bool FUpdating = false;
    QString FInfo;
    QString FURL;
    QDateTime FStartTime;
    int FDelaySeconds = 5;
    bool FShowModal = false;
    bool FShowConnecting = false;
    bool FDoUpdate = false;
    bool FProcess = false;
    bool FAutoClose = false;
    QString FRequestURL;
    bool FSettingsApplied = false;
    bool FResultShown = false;
};
