#pragma once

// The upload page (step "uploading"): shows a run of the chosen files (see
// TUploadRun): a bar for the current file and one for the whole run, the
// counter, speed and time left, and the log. The run publishes through the
// page's own REST client, or its Graph client when that interface is in use.

#include "app/uMain.h"
#include "app/uUploadRun.h"

#include <QString>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class TFacebook;
class TFacebookGraph;
class TRqMultiLang;

class TfrmProgress : public TWizardPage {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget *parent = nullptr);
    ~TfrmProgress() override;

    // The run of the step: the request handed over as the step begins.
    void SetRequest(const TUploadRequest &request) { FRequest = request; }
    void EnterStep() override { Init(); }
    void StopUpload() override;
    void ResetCurrentIndex() override { FRun->ResetStarted(); }

    // Starts a new run of the request.
    void Init();

    TUploadRun *Run() const { return FRun; }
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
};
