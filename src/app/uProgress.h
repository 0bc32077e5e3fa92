#pragma once

// The upload page (step "uploading"): shows a run of the chosen files (see
// TUploadRun): a bar for the current file and one for the whole run, the
// counter, speed and time left, and the log. The run publishes through the
// page's own REST client (or its Graph client when that interface is in
// use), photos prepared as the photo step chose.

#include "app/WizardPage.h"
#include "app/uUploadRun.h"

#include <QString>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class TFacebook;
class TFacebookGraph;
class TPreparingPublisher;
class TRqMultiLang;
class TRunRecorder;
class TRunNotices;

class TfrmProgress : public TWizardPage {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget *parent = nullptr);
    ~TfrmProgress() override;

    // The page contract: the run's request is made of the wizard's state as
    // the step begins and the run starts; its end moves on to the results,
    // which take its outcome from the state.
    void InitializePage(const TWizardState &state) override;
    TWizardWindow NextStep() const override { return wwFinished; }
    void CollectInto(TWizardState &state) const override { state.Outcome = Outcome(); }
    void CancelStep() override { StopUpload(); }
    void Restart() override { ResetCurrentIndex(); }

    // The request of the next run.
    void SetRequest(const TUploadRequest &request) { FRequest = request; }
    static TUploadRequest RequestOf(const TWizardState &state);
    void StopUpload();
    void ResetCurrentIndex() { FRun->ResetStarted(); }

    // Starts a new run of the request.
    void Init();
    // The next Init runs this request instead of the one handed over: a run
    // cut off and finished now, or the failed files of the last run tried
    // again. earlier: what became of the request's files before (those sent
    // are counted, not sent again).
    // The upload page may not exist yet (a run finished at start-up), so the
    // request waits here for the next page's Init.
    static void SetPendingRun(const TUploadRequest &request,
                              const QList<TUploadFileResult> &earlier);
    // Asks whether to send files already sent to the destination again.
    bool AskSendAgain(const QList<int> &already) const;
    TRunRecorder *Recorder() const { return FRecorder; }

    TUploadRun *Run() const { return FRun; }
    TPreparingPublisher *Preparing() const { return FPreparing; }
    TRunNotices *Notices() const { return FNotices; }
    const TUploadOutcome &Outcome() const { return FRun->Outcome(); }
    int CurrentIndex() const { return Outcome().Started; }
    int SucceededCount() const { return Outcome().Succeeded; }
    int FailedCount() const { return Outcome().Failed; }
    bool HasFailed() const { return Outcome().HasFailed(); }
    const QStringList &FailedInfo() const { return Outcome().FailureLines; }
    QString WallPhotosAlbumID() const { return FRun->WallPhotosAlbumID(); }
    bool Stopped() const { return Outcome().Stopped; }
    QStringList LogLines() const;

    QLabel *lblTotalProgress = nullptr;
    QProgressBar *sgTotal = nullptr;
    QLabel *lblSpeed = nullptr;
    QLabel *lblTimeLeft = nullptr;
    QLabel *lblCurrentProgress = nullptr;
    QProgressBar *sgCurrent = nullptr;
    QLabel *btnTransferedPhotos = nullptr;
    QLabel *lblTransfered = nullptr;
    QPlainTextEdit *mmLog = nullptr;
    TFacebook *fb = nullptr;
    // The Graph client of the run with the Graph interface (else none).
    TFacebookGraph *fbg = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

private:
    void ShowGauges(const TUploadGauges &gauges);
    void ShowSpeed(double bytesPerSecond, qint64 secondsLeft);
    void Finished();

    TUploadRequest FRequest;
    TUploadRun *FRun = nullptr;
    TRunRecorder *FRecorder = nullptr;
    TPreparingPublisher *FPreparing = nullptr; // the run's publisher
    TRunNotices *FNotices = nullptr;           // taskbar progress and the notice at the end
};
