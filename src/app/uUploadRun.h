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
//                    -> CheckDuplicates when OnFindDuplicates is set
//                    -> Pause          otherwise
//                    -> CannotStart    the profile could not be verified
//                    -> Finished       the destination refuses the account (a
//                                      Page gone or closed to it): every file
//                                      fails with that reason
//   FindWallAlbum    -> CheckDuplicates / Pause, as above
//                    -> CannotStart    the album list could not be loaded
//   CheckDuplicates  -> Pause          files already sent to the destination
//                                      were asked about once (sent again, or
//                                      left out)
//   Pause (500 ms)   -> SendFile       a file is left
//                    -> Finished       every file was tried
//   SendFile         -> Pause          once every call of the file ended (a
//                                      video's wall post included), sent or
//                                      failed; an unreadable file fails at once
//                    -> Wait           Facebook asks to slow down (the file is
//                                      sent again after the wait, which uses
//                                      up none of its tries) or a sent file's
//                                      answer says the quota is used up (the
//                                      next file waits)
//                    -> RetryWait      a failure on the way or a "try again"
//                                      answer, fewer than kRetries times for
//                                      this file
//                    -> Finished       the account can go no further (sign in
//                                      again, a permission missing, blocked):
//                                      the files left fail with that reason
//   RetryWait        -> SendFile       the same file again, after about 2, 8
//                                      and 30 s (RetryWaitMs)
//   Wait (named s)   -> SendFile       the file Facebook asked to wait with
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

// The clock of a run's waits: before trying a file again, and the pauses
// Facebook asks for. Tests give a run one that answers at once or on demand,
// so none waits 30 s.
class TRunClock {
public:
    virtual ~TRunClock() = default;
    // Calls done once after ms milliseconds, unless Cancel comes first.
    virtual void Wait(int ms, std::function<void()> done) = 0;
    virtual void Cancel() = 0;
    // A number in [0, 1) for the jitter of the waits.
    virtual double Random() = 0;
};

// The wait before try number retry + 1 of a file (retry 1, 2, 3): 2, 8 and
// 30 s, each stretched or shrunk by up to a fifth by random (in [0, 1)), so
// many programs cut off at once do not all come back at the same moment.
// bases: the three waits in ms before jitter (empty: 2, 8 and 30 s).
int RetryWaitMs(int retry, double random, const QList<int> &bases = {});

// Whether a failed call is worth trying again: a failure on the way, or an
// answer that says to try again or to slow down.
bool IsRetryable(const TPublishAnswer &answer);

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
        RetryWait,
        Wait,
        CheckDuplicates,
        CannotStart,
        Finished,
        Stopped
    };
    Q_ENUM(TStep)

    static constexpr int kPauseMs = 500;
    static constexpr int kRetries = 3;
    // The pause when Facebook asks to slow down without saying for how long.
    static constexpr int kSlowDownSeconds = 60;

    // The run owns its publisher and its clock (a timer when none is given,
    // or what SetDefaultClock makes).
    explicit TUploadRun(std::unique_ptr<TUploadPublisher> publisher, QObject *parent = nullptr,
                        std::unique_ptr<TRunClock> clock = nullptr);
    ~TUploadRun() override;
    // What runs made later use as their clock when none is given (tests);
    // an empty function puts the timer back.
    static void SetDefaultClock(std::function<std::unique_ptr<TRunClock>()> make);

    // Begins a run of the request (ending any run in progress without
    // events). earlier: what became of the request's files before (a run
    // cut off, or one whose failed files are tried again): files sent or left
    // out then keep that result and are counted, the others are sent.
    void Start(const TUploadRequest &request, const QList<TUploadFileResult> &earlier = {});
    // Ends the run in progress: nothing of it is reported afterwards.
    void Stop();

    TStep Step() const { return FStep; }
    const TUploadRequest &Request() const { return FRequest; }
    const TUploadOutcome &Outcome() const { return FOutcome; }
    const TUploadGauges &Gauges() const { return FGauges; }
    // The id of the account's "Wall Photos" album, when looked up and found.
    const QString &WallPhotosAlbumID() const { return FWallPhotosAlbumID; }
    TUploadPublisher *Publisher() const { return FPublisher.get(); }
    // The waits before the three tries again, in ms before jitter (the
    // setting "Upload.RetryWaits"; empty: 2, 8 and 30 s).
    void SetRetryWaits(const QList<int> &baseMs) { FRetryWaits = baseMs; }
    // When the run goes on after a wait Facebook asked for (invalid: not
    // waiting).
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
    // A file's first try begins (index into the request's files).
    std::function<void(int index)> OnFileBegin;
    // A file is done, sent or failed (after its last try).
    std::function<void(int index, const TUploadFileResult &result)> OnFileEnd;
    // When set, the run asks it which files the destination already holds
    // (indexes, answered once through found, later or at once) and, when
    // there are any, asks OnAskSendAgain once whether to send them again;
    // no leaves them out of the run.
    std::function<void(const TUploadRequest &request, std::function<void(QList<int>)> found)>
        OnFindDuplicates;
    std::function<bool(const QList<int> &already)> OnAskSendAgain;

private:
    // The step functions.
    void RunCheckProfile();
    void ProfileChecked(const TPublishAnswer &answer);
    void RunFindWallAlbum();
    void WallAlbumFound(const TPublishAnswer &answer);
    void RunPause();
    void PauseOver();
    void RunCheckDuplicates();
    void DuplicatesFound(const QList<int> &already);
    void RunSendFile();
    void FileDone(const TPublishAnswer &answer);
    void RunRetryWait();
    void RunWait();
    void WaitOver();
    void FailRest(const TPublishAnswer &answer);
    void AfterDestination();
    int NextWaiting() const;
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
    std::unique_ptr<TRunClock> FClock;
    QList<int> FRetryWaits;
    TStep FStep = Idle;
    quint64 FCall = 0; // answers of older calls are dropped
    TUploadRequest FRequest;
    TUploadOutcome FOutcome;
    TUploadGauges FGauges;
    QString FWallPhotosAlbumID;
    int FCurrent = -1; // index of the file in flight
    int FTries = 0;    // tries of the current file that failed
    TPublishAnswer FLastFailure;
    int FWaitSeconds = 0; // of the Wait step
    QDateTime FWaitUntil;

    // Speed and time left count what goes on the wire, which for a photo fitted
    // first is far less than the chosen file. FSentBytes: bytes sent by the tries
    // that ended (never less than before, so the speed never runs backwards);
    // FCurrentBytes and FCurrentShare: the try in flight, its size as the
    // publisher reports it (the chosen file's until then). The files not begun
    // (FWaitingBytes, their sizes when chosen) are expected to shrink as the ones
    // sent did: FChosenSeen of chosen bytes went as FWireSeen.
    void EndCurrentTry();
    QList<qint64> FFileBytes; // each chosen file's size at the start
    qint64 FWaitingBytes = 0;
    qint64 FSentBytes = 0;
    qint64 FCurrentBytes = 0;
    double FCurrentShare = 0;
    bool FCurrentReported = false; // the publisher told the try's size
    qint64 FChosenSeen = 0;
    qint64 FWireSeen = 0;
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
