#pragma once

// The results page (step "finished"): how many files went up and how many
// failed, a link to the last uploaded item, the failure details and a web
// banner.

#include "app/WizardPage.h"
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
    // The page contract: the summary of the run the wizard hands over.
    void InitializePage(const TWizardState &state) override {
        SetOutcome(state.Outcome);
        Init();
    }
    // Nowhere, but for "Retry failed", which goes back to the upload step.
    TWizardWindow NextStep() const override { return FRetrying ? wwUploading : wwFinished; }
    // Rebuilds the summary from the outcome.
    void Init();
    void ResetLink();
    void btnViewLastClick();
    void btnViewFailedClick();
    // "Retry failed": the upload step runs exactly the failed files of the
    // batch again (same destination, same texts) and the results come back
    // counting the whole batch.
    void btnRetryFailedClick();
    // "all", "some" or "none": what the results banner is told of the run.
    static QString ResultWord(const TUploadOutcome &outcome);
    const QString &ResultURL() const { return FResultURL; }
    // The page of the banner: the setting "URL.Banner2" as a file of the
    // program folder when there is one, else as an address.
    static QString BannerPage();
    // An http or https address with a host: what "View on Facebook" opens.
    static bool IsWebAddress(const QString &url);

    QFrame *pnlInfo = nullptr;
    QLabel *lblCountInfo = nullptr;
    QLabel *lblFailedInfo = nullptr;
    QLabel *lblProcessing = nullptr; // a video still processed by Facebook, when one is
    QPushButton *btnViewLast = nullptr;
    QPushButton *btnViewFailed = nullptr;
    QPushButton *btnRetryFailed = nullptr;
    QFrame *pnlAD = nullptr;
    TRqWebBanner *wbBanner = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

private:
    void ShowCounts();
    void ShowBanner();

    TUploadOutcome FOutcome;
    bool FRetrying = false;
    QString FResultURL;
};
