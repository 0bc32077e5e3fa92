#pragma once

// The upload page (step "uploading"): checks the chosen account, finds the
// destination and uploads the chosen files one after another, each step
// started by the previous one's completion through a 500 ms one-shot timer.
// Shows a bar for the current file and one for the whole run, the counter,
// speed and time left, and a log. A failed file is logged and counted and
// the run goes on.

#include "app/AppShared.h"
#include "app/WizardPage.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class TFacebook;
class TRqMultiLang;

// A 64-bit count fitted to a progress bar's int range: both values shifted
// right together until the maximum fits.
struct TGaugeValues {
    int Maximum = 0;
    int Value = 0;
};
TGaugeValues FitGauge(qint64 maximum, qint64 value);

// The whole run's gauge in thousandths of a file: (index - 1) * 1000 plus the
// current file's share, rounded to nearest with ties to even; a file of
// unknown size (total 0) counts as not begun.
int TotalGaugeValue(int aCurrentIndex, qint64 aTotal, qint64 aDone);

class TfrmProgress : public TWizardPage {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget *parent = nullptr);
    ~TfrmProgress() override;

    // The page contract: the run starts when the step begins, with what the
    // wizard gathered; its end moves on to the results, which take the
    // outcome.
    void InitializePage(const TWizardState &state) override {
        FWizard = state;
        Init();
    }
    TWizardWindow NextStep() const override { return wwFinished; }
    void CollectInto(TWizardState &state) const override;
    void CancelStep() override { StopUpload(); }
    void Restart() override { ResetCurrentIndex(); }

    void StopUpload();
    void ResetCurrentIndex() { FCurrentIndex = 0; }

    void Init();
    void StartUpload();
    void Upload();
    QString AddLog(const QString &aStr);
    void Finished();

    int CurrentIndex() const { return FCurrentIndex; }
    int SucceededCount() const { return FSucceededCount; }
    int FailedCount() const { return FFailedCount; }
    bool HasFailed() const { return FHasFailed; }
    const QStringList &FailedInfo() const { return FFailedInfo; }
    QString WallPhotosAlbumID() const { return FWallPhotosAlbumID; }
    bool Stopped() const { return FStopFlag; }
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
    QTimer *tmr = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

private:
    void fbMethodStateChanged(const QString &aMethod, int aState);
    void fbProgressEvent(qint64 iTotalSize, qint64 iReaded);
    void FailureSteps(const QString &reason);
    void CannotStart(const QString &key, const QString &reason);
    int FileCount() const;
    QString FilePath(int index) const;
    bool ToWall() const;
    void FileTried();
    void ShowRate(bool force);

    TWizardState FWizard; // the token, the files and the destination
    int FCurrentIndex = 0;
    int FSucceededCount = 0;
    int FFailedCount = 0;
    QString FCurrentFileName;
    QString FCurrentCaption;
    QString FCurrentAlbumID;
    bool FHasFailed = false;
    QStringList FFailedInfo;
    QString FWallPhotosAlbumID;
    bool FStopFlag = false;
    bool FFinished = false;

    // Speed and time left: the bytes of every chosen file, those of the files
    // already tried, and the current file's size and share sent.
    qint64 FRunBytes = 0;
    qint64 FTriedBytes = 0;
    qint64 FCurrentBytes = 0;
    double FCurrentShare = 0;
    QElapsedTimer FRunClock;
    QElapsedTimer FRateShown;
    TUploadRate FRate;
};
