#pragma once

// The results page (step "finished"): how many files went up and how many
// failed, a link to the last uploaded item, the failure details and a web
// banner.

#include "app/uMain.h"
#include "app/uUploadPublisher.h"

#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class TRqMultiLang;
class TRqWebBanner;

class TfrmFinished : public TWizardPage {
    Q_OBJECT
public:
    explicit TfrmFinished(QWidget *parent = nullptr);

    // The outcome of the run the summary shows, handed over as the step
    // begins.
    void SetOutcome(const TUploadOutcome &outcome) { FOutcome = outcome; }
    const TUploadOutcome &Outcome() const { return FOutcome; }
    void EnterStep() override { Init(); }
    // Rebuilds the summary from the outcome.
    void Init();
    void ResetLink();
    void btnViewLastClick();
    void btnViewFailedClick();
    // Sends exactly the failed files again (OnRetryFailed).
    void btnRetryFailedClick();
    // "Retry failed": the request and what became of its files; the wizard
    // runs the files not sent again and comes back with the whole batch.
    std::function<void(const TUploadRequest &request, const QList<TUploadFileResult> &earlier)>
        OnRetryFailed;
    const QString &ResultURL() const { return FResultURL; }
    // The page of the banner: the setting "URL.Banner2" as a file of the
    // program folder when there is one, else as an address.
    static QString BannerPage();
    // An http or https address with a host: what "View on Facebook" opens.
    static bool IsWebAddress(const QString &url);

    QFrame *pnlInfo = nullptr;
    QLabel *lblCountInfo = nullptr;
    QLabel *lblFailedInfo = nullptr;
    QPushButton *btnViewLast = nullptr;
    QPushButton *btnViewFailed = nullptr;
    QPushButton *btnRetryFailed = nullptr;
    QFrame *pnlAD = nullptr;
    TRqWebBanner *wbBanner = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

private:
    void ShowCounts();

    TUploadOutcome FOutcome;
    QString FResultURL;
};
