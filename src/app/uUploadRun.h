#pragma once

// One upload run: checks the account, finds the destination, and publishes the
// request's files one after another through a publisher, with a pause of
// 500 ms after each step. A failed file is logged and counted and the run goes
// on. No widgets: the upload page shows what the events report.
//
// Steps and their transitions (each step function ends in exactly one):
//   Start            -> CheckProfile
//   CheckProfile     -> FindWallAlbum  photos to the wall, when the publisher
//                                      needs the wall album's id
//                    -> Pause          otherwise
//                    -> CannotStart    the profile could not be verified
//   FindWallAlbum    -> Pause
//                    -> CannotStart    the album list could not be loaded
//   Pause (500 ms)   -> SendFile       a file is left
//                    -> Finished       every file was tried
//   SendFile         -> Pause          once every call of the file ended (a
//                                      video's wall post included), sent or
//                                      failed; an unreadable file fails at once
//                    -> Wait           Facebook asks to slow down (the file is
//                                      sent again after the wait) or the quota
//                                      is used up (the next file waits)
//                    -> Finished       the account can go no further (sign in
//                                      again, a permission missing, blocked):
//                                      the files left fail with that reason
//   Wait (named)     -> SendFile       the file Facebook asked to wait with
//                    -> Pause          after a file that went up
//   CannotStart      (waits; only Stop ends it)
//   any step         -> Stopped        Stop: the call in flight is abandoned
//                                      and reports nothing; the file in flight
//                                      counts neither as sent nor as failed
// Finished and Stopped end the run; Start begins a new one from any step.

#include "app/AppShared.h"
#include "app/uUploadPublisher.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// The two gauges and the counter as the run sets them.
struct TUploadGauges {
    int Counted = 0; // files counted on the counter ("Counted/Count")
    int Count = 0;
    int TotalMaximum = 1; // thousandths of a file
    int TotalValue = 0;
    int CurrentMaximum = 1; // the current file's bytes, fitted to int
    int CurrentValue = 0;
    bool operator==(const TUploadGauges &) const = default;
};

class TUploadRun : public QObject {
    Q_OBJECT
public:
    enum TStep {
        Idle,
        CheckProfile,
        FindWallAlbum,
        Pause,
        SendFile,
        Wait,
        CannotStart,
        Finished,
        Stopped
    };
    Q_ENUM(TStep)

    static constexpr int kPauseMs = 500;

    // The run owns its publisher.
    explicit TUploadRun(std::unique_ptr<TUploadPublisher> publisher, QObject *parent = nullptr);
    ~TUploadRun() override;

    // Begins a run of the request (ending any run in progress without events).
    void Start(const TUploadRequest &request);
    // Ends the run in progress: nothing of it is reported afterwards.
    void Stop();

    TStep Step() const { return FStep; }
    const TUploadRequest &Request() const { return FRequest; }
    const TUploadOutcome &Outcome() const { return FOutcome; }
    const TUploadGauges &Gauges() const { return FGauges; }
    // The id of the account's "Wall Photos" album, when looked up and found.
    const QString &WallPhotosAlbumID() const { return FWallPhotosAlbumID; }
    TUploadPublisher *Publisher() const { return FPublisher.get(); }
    // Runs aStep after aMs milliseconds (the waits Facebook names); tests
    // replace the clock. A step of a run that was stopped or started anew
    // does nothing.
    using TDelayFunction = std::function<void(int aMs, std::function<void()> aStep)>;
    void SetDelayFunction(TDelayFunction aDelay) { FDelay = std::move(aDelay); }
    // When the run goes on after a wait (invalid: not waiting).
    const QDateTime &WaitUntil() const { return FWaitUntil; }
    // Forgets the files started, as when the user starts over.
    void ResetStarted() { FOutcome.Started = 0; }

    // A line for the log, as written.
    std::function<void(const QString &line)> OnLog;
    // The gauges and the counter changed.
    std::function<void(const TUploadGauges &gauges)> OnGauges;
    // The speed over the last seconds and the time left (-1: not known yet),
    // at most twice a second.
    std::function<void(double bytesPerSecond, qint64 secondsLeft)> OnSpeed;
    // Every file was tried (not after Stop).
    std::function<void(const TUploadOutcome &outcome)> OnEnd;
    // The run waits until this time as Facebook asked; an invalid time when
    // the wait is over.
    std::function<void(const QDateTime &until)> OnWait;
    // Each transition, after the new step is set and before it runs.
    std::function<void(TStep from, TStep to)> OnStep;

private:
    // The step functions.
    void RunCheckProfile();
    void ProfileChecked(const TPublishAnswer &answer);
    void RunFindWallAlbum();
    void WallAlbumFound(const TPublishAnswer &answer);
    void RunPause();
    void PauseOver();
    void RunSendFile();
    void FileDone(const TPublishAnswer &answer);
    void RunWait();
    void WaitOver();
    void FailRest(const TPublishAnswer &answer);
    void RunCannotStart(const QString &key, const QString &reason);
    void RunFinished();

    void GoTo(TStep step);
    TUploadPublisher::TDone Answer(void (TUploadRun::*handler)(const TPublishAnswer &));
    QString Log(const QString &text);
    void SetGauges(const TUploadGauges &gauges);
    void FileProgress(qint64 total, qint64 done);
    void ShowSpeed(bool force);

    std::unique_ptr<TUploadPublisher> FPublisher;
    QTimer *FPause = nullptr;
    TStep FStep = Idle;
    quint64 FCall = 0; // answers of older calls are dropped
    TUploadRequest FRequest;
    TUploadOutcome FOutcome;
    TUploadGauges FGauges;
    QString FWallPhotosAlbumID;
    int FCurrent = -1; // index of the file in flight
    TDelayFunction FDelay;
    int FWaitSeconds = 0;
    bool FWaitSameFile = false; // after the wait the same file is sent again
    QDateTime FWaitUntil;

    // Speed and time left: the bytes of every chosen file, those of the files
    // already tried, and the current file's size and share sent.
    qint64 FRunBytes = 0;
    qint64 FTriedBytes = 0;
    qint64 FCurrentBytes = 0;
    double FCurrentShare = 0;
    QElapsedTimer FRunClock;
    QElapsedTimer FSpeedShown;
    TUploadRate FRate;
};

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

// A caption as a log line shows it: without the line break the caption editor
// ends every line with, lines joined by blanks.
QString LogCaption(const QString &caption);
