/*
 * An upload run carries one request through a step machine. GoTo records the step, reports it
 * through OnStep, then runs that step's action. The steps go from the profile check, through an
 * optional wall album lookup and duplicate check, to Pause and SendFile alternating until no file
 * is waiting. RetryWait and Wait come in after passing failures and rate limits. Publisher
 * answers, clock waits and duplicate lookups each capture the value of FCall when issued and do
 * nothing if it has moved on since; this is how Start, Stop and the destructor cancel what is in
 * flight. Results build up in FOutcome, and gauges, log lines and speed go out through the On
 * handlers.
 */
#include "app/uUploadRun.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// Negative maximums become 0, and the value is clamped into 0..maximum. Both are then halved
// together until the maximum fits an int, keeping their ratio. For example, 5,000,000,000 and
// 2,500,000,000 halve twice to 1,250,000,000 and 625,000,000.
TGaugeValues FitGauge(qint64 maximum, qint64 value) {
    maximum = qMax<qint64>(maximum, 0);
    value = qBound<qint64>(0, value, maximum);
    while (maximum > std::numeric_limits<int>::max()) {
        maximum >>= 1;
        value >>= 1;
    }
    return {int(maximum), int(value)};
}

// aCurrentIndex counts from 1, the file in flight included. Each file is worth 1000, earlier files
// count in full and the current one by its share. For example, the third file at 250 of 1000 bytes
// gives 2 × 1000 + 250 = 2250; an unknown total (0) adds nothing.
int TotalGaugeValue(int aCurrentIndex, qint64 aTotal, qint64 aDone) {
    double share = 0;
    if (aTotal > 0)
        share = double(qBound<qint64>(0, aDone, aTotal)) / double(aTotal);
    // nearbyint rounds in the current mode, which is to nearest, ties to even.
    return qMax(0, aCurrentIndex - 1) * 1000 + int(std::nearbyint(1000.0 * share));
}

QString LogCaption(const QString &caption) {
    // The caption editor ends every line with a line break, which would put
    // the closing bracket on a line of its own.
    QStringList lines = caption.split(u'\n');
    // Strips the carriage return of CRLF line ends, so "Sun\r\nset\r\n" logs as "Sun set"; empty
    // lines in the middle remain and give double spaces.
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(u' ');
}

// retry is clamped to 1..3 to pick the base; a caller's list overrides the built-in bases per try,
// with negatives read as 0. random stretches the wait to 80–120 %. For example, the second retry
// with random 0.5 waits 8000 ms, and with random 1 it waits 9600 ms.
int RetryWaitMs(int retry, double random, const QList<int> &bases) {
    static constexpr int kBase[] = {2000, 8000, 30000};
    const int at = qBound(1, retry, 3) - 1;
    const int base = at < bases.size() ? qMax(0, bases[at]) : kBase[at];
    const double stretch = 0.8 + 0.4 * qBound(0.0, random, 1.0);
    return int(std::lround(base * stretch));
}

bool IsRetryable(const TPublishAnswer &answer) {
    // A success is never retried; the rest are only failures on the way, Transient and SlowDown.
    if (answer.Ok)
        return false;
    return answer.Transfer || answer.Failure == TPublishFailure::Transient ||
           answer.Failure == TPublishFailure::SlowDown;
}

namespace {

// The clock of a program: a single-shot timer.
class TTimerClock : public TRunClock {
public:
    TTimerClock() {
        FTimer.setSingleShot(true);
        FTimer.setTimerType(Qt::PreciseTimer);
        // The callback is moved out and cleared before it runs, so a done that starts a new Wait
        // keeps that new callback.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const std::function<void()> done = std::move(FDone);
            FDone = nullptr;
            if (done)
                done();
        });
    }
    // One wait at a time: a new Wait replaces a pending callback and restarts the timer.
    void Wait(int ms, std::function<void()> done) override {
        FDone = std::move(done);
        FTimer.start(ms);
    }
    void Cancel() override {
        FTimer.stop();
        FDone = nullptr;
    }
    double Random() override { return QRandomGenerator::global()->generateDouble(); }

private:
    QTimer FTimer;
    std::function<void()> FDone;
};

// The factory for runs built without a clock; it stays empty until SetDefaultClock sets it.
std::function<std::unique_ptr<TRunClock>()> &DefaultClock() {
    static std::function<std::unique_ptr<TRunClock>()> make;
    return make;
}

} // namespace

void TUploadRun::SetDefaultClock(std::function<std::unique_ptr<TRunClock>()> make) {
    DefaultClock() = std::move(make);
}

TUploadRun::TUploadRun(std::unique_ptr<TUploadPublisher> publisher, QObject *parent,
                       std::unique_ptr<TRunClock> clock)
    : QObject(parent), FPublisher(std::move(publisher)), FClock(std::move(clock)) {
    // A clock passed in wins, then the default factory's, then a timer clock; the second check
    // also covers a factory that returns null.
    if (!FClock && DefaultClock())
        FClock = DefaultClock()();
    if (!FClock)
        FClock = std::make_unique<TTimerClock>();
    setObjectName(u"UploadRun"_s);
    FPause = new QTimer(this);
    FPause->setObjectName(u"tmr"_s);
    FPause->setInterval(kPauseMs);
    FPause->setSingleShot(true);
    // The pause is 500 ms, not up to 5 % more as a coarse timer may make it.
    FPause->setTimerType(Qt::PreciseTimer);
    connect(FPause, &QTimer::timeout, this, [this] { PauseOver(); });
}

TUploadRun::~TUploadRun() {
    // Stops every source of later callbacks, and advancing FCall makes any answer already on its
    // way ignore this run.
    FPause->stop();
    FClock->Cancel();
    ++FCall;
    FPublisher->Abort();
}

// ---------------------------------------------------------------- outside

void TUploadRun::Start(const TUploadRequest &request, const QList<TUploadFileResult> &earlier) {
    // A Start during a run first cancels it the way Stop does, so the new request begins from
    // nothing.
    FPause->stop();
    FClock->Cancel();
    ++FCall;
    FPublisher->Abort();
    FStep = Idle;
    FRequest = request;
    FOutcome = TUploadOutcome();
    FOutcome.Files.resize(request.Files.size());
    FOutcome.Request = request;
    FFileBytes = QList<qint64>(request.Files.size(), 0);
    FWaitingBytes = 0;
    // Files already Sent or Skipped in earlier results are copied and counted, not sent again; the
    // others keep only WasOnWire. For example, earlier [Sent, Failed, Skipped] gives Started 2 and
    // Succeeded 1, and only the second file waits; files beyond earlier start fresh.
    for (int i = 0; i < request.Files.size(); ++i) {
        TUploadFileResult &result = FOutcome.Files[i];
        if (i < earlier.size()) {
            const TUploadFileResult &before = earlier[i];
            if (before.State == TUploadFileResult::Sent ||
                before.State == TUploadFileResult::Skipped) {
                // Done before: counted, not sent again.
                result = before;
                ++FOutcome.Started;
                if (before.State == TUploadFileResult::Sent) {
                    ++FOutcome.Succeeded;
                    if (!before.Link.isEmpty())
                        FOutcome.LastLink = before.Link;
                }
                continue;
            }
            result.WasOnWire = before.WasOnWire;
        }
        // Sizes feed only the time estimate, so a file that cannot be read counts as 0 here and
        // fails later, in RunSendFile.
        FFileBytes[i] = qMax<qint64>(0, QFileInfo(request.Files[i].Path).size());
        FWaitingBytes += FFileBytes[i];
    }
    FWallPhotosAlbumID.clear();
    FCurrent = -1;
    FTries = 0;
    FWaitSeconds = 0;
    FWaitUntil = QDateTime();
    FSentBytes = 0;
    FCurrentBytes = 0;
    FCurrentShare = 0;
    FCurrentReported = false;
    FChosenSeen = 0;
    FWireSeen = 0;
    FRunClock.invalidate();
    FSpeedShown.invalidate();
    FRate.Clear();
    const int count = int(request.Files.size());
    // The total bar spans 1000 per file and starts at the files already done; for example, 3 files
    // with 2 done give a maximum of 3000 and a value of 2000. The maximum stays at least 1 for an
    // empty request.
    SetGauges({FOutcome.Started, count, qMax(1, count * 1000), FOutcome.Started * 1000, 1, 0});
    Log(u"Start to check user profile..."_s);
    GoTo(CheckProfile);
}

void TUploadRun::Stop() {
    // A run that is idle or already ended is left as it is; from CannotStart, Stop moves it to
    // Stopped.
    if (FStep == Idle || FStep == Finished || FStep == Stopped)
        return;
    FPause->stop();
    FClock->Cancel();
    ++FCall;
    FPublisher->Abort();
    FOutcome.Stopped = true;
    FCurrent = -1;
    // A pending rate-limit deadline is cleared and reported as an invalid time, so whatever shows
    // the wait can clear it.
    if (FWaitUntil.isValid()) {
        FWaitUntil = QDateTime();
        if (const auto handler = OnWait)
            handler(FWaitUntil);
    }
    GoTo(Stopped);
}

// ---------------------------------------------------------------- steps

void TUploadRun::GoTo(TStep step) {
    const TStep from = FStep;
    FStep = step;
    if (const auto handler = OnStep) {
        // OnStep may destroy the run or move it to another step (for example through Stop); the
        // guard then skips the old step's action.
        const QPointer<TUploadRun> alive(this);
        handler(from, step);
        if (!alive || FStep != step)
            return;
    }
    switch (step) {
    case CheckProfile:
        RunCheckProfile();
        break;
    case FindWallAlbum:
        RunFindWallAlbum();
        break;
    case Pause:
        RunPause();
        break;
    case SendFile:
        RunSendFile();
        break;
    case RetryWait:
        RunRetryWait();
        break;
    case Wait:
        RunWait();
        break;
    case CheckDuplicates:
        RunCheckDuplicates();
        break;
    case Finished:
        RunFinished();
        break;
    case Idle:
    case CannotStart:
    case Stopped:
        break;
    }
}

TUploadPublisher::TDone TUploadRun::Answer(void (TUploadRun::*handler)(const TPublishAnswer &)) {
    // Each Answer advances FCall, which turns every earlier callback into a no-op; the returned
    // one calls handler only while no later call, Start, Stop or destruction has moved FCall on.
    const quint64 call = ++FCall;
    const QPointer<TUploadRun> self(this);
    return [self, call, handler](const TPublishAnswer &answer) {
        if (self && self->FCall == call)
            (self.data()->*handler)(answer);
    };
}

void TUploadRun::RunCheckProfile() {
    FPublisher->CheckProfile(FRequest, Answer(&TUploadRun::ProfileChecked));
}

void TUploadRun::ProfileChecked(const TPublishAnswer &answer) {
    if (!answer.Ok) {
        // The destination takes nothing from this account (a Page gone, or
        // one it may no longer publish to): signing in again would not help,
        // so every file is listed as not sent, with the reason, and the
        // results show them for another try.
        if (answer.Failure == TPublishFailure::PermissionMissing) {
            FailRest(answer);
            return;
        }
        RunCannotStart(u"Progress.ProfileFailed"_s, answer.Reason);
        return;
    }
    Log(u"User profile verified."_s);
    if (!answer.Name.isEmpty())
        Log(answer.Name);
    // When the request named no account, the checked profile's id is filled into both the working
    // request and the outcome's copy of it.
    if (FRequest.AccountID.isEmpty()) {
        FRequest.AccountID = answer.ID;
        FOutcome.Request.AccountID = answer.ID;
    }
    // The wall album is looked up only for photos going to the wall, and only when the publisher
    // needs its id.
    const bool wall = FRequest.Kind == TUploadKind::Photo && FRequest.Destination.Wall &&
                      FPublisher->NeedsWallAlbum();
    if (wall)
        GoTo(FindWallAlbum);
    else
        AfterDestination();
}

void TUploadRun::AfterDestination() {
    // The duplicate check runs only when a handler for it is set.
    GoTo(OnFindDuplicates ? CheckDuplicates : Pause);
}

void TUploadRun::RunCheckDuplicates() {
    const QPointer<TUploadRun> self(this);
    const quint64 call = ++FCall;
    OnFindDuplicates(FRequest, [self, call](QList<int> already) {
        // The step check also drops an answer that comes after the run left CheckDuplicates by
        // some other way.
        if (self && self->FCall == call && self->FStep == CheckDuplicates)
            self->DuplicatesFound(already);
    });
}

void TUploadRun::DuplicatesFound(const QList<int> &found) {
    // Only files this run would send count.
    QList<int> already;
    // Indexes out of range, or for files not waiting, are dropped; if none remain, nothing is
    // asked. Without an OnAskSendAgain handler the files are sent again.
    for (int i : found)
        if (i >= 0 && i < FOutcome.Files.size() &&
            FOutcome.Files[i].State == TUploadFileResult::Waiting)
            already << i;
    if (!already.isEmpty()) {
        const bool again = OnAskSendAgain ? OnAskSendAgain(already) : true;
        if (FStep != CheckDuplicates)
            return; // stopped while asking
        if (!again) {
            // Left-out files count as started, so the bars and NextWaiting skip them, and their
            // bytes leave the time estimate.
            for (int i : already) {
                FOutcome.Files[i].State = TUploadFileResult::Skipped;
                ++FOutcome.Started;
                FWaitingBytes = qMax<qint64>(0, FWaitingBytes - FFileBytes.value(i));
            }
            Log(AppText(u"Progress.LeftOut"_s, {QString::number(already.size())}));
        }
    }
    GoTo(Pause);
}

void TUploadRun::RunFindWallAlbum() {
    Log(u"Loading [Wall Photos] album...."_s);
    FPublisher->FindWallAlbum(FRequest, Answer(&TUploadRun::WallAlbumFound));
}

void TUploadRun::WallAlbumFound(const TPublishAnswer &answer) {
    if (!answer.Ok) {
        RunCannotStart(u"Progress.WallAlbumFailed"_s, answer.Reason);
        return;
    }
    // An empty id (no wall album) still counts as success; RunSendFile then falls back to the
    // destination's AlbumID.
    FWallPhotosAlbumID = answer.ID;
    AfterDestination();
}

void TUploadRun::RunCannotStart(const QString &key, const QString &reason) {
    // The run waits; the log says why and what to do.
    Log(AppText(key, {reason}));
    Log(AppText(u"Progress.SignInAgain"_s));
    // CannotStart has no action and OnEnd is not called: the run stays there until Start, Stop or
    // destruction.
    GoTo(CannotStart);
}

void TUploadRun::RunPause() {
    // The pause before each file ends in PauseOver, through the timer's timeout.
    FPause->start();
}

void TUploadRun::PauseOver() {
    const int count = int(FRequest.Files.size());
    // Setting the total to Started × 1000 drops any partial share from progress, so the bar shows
    // exactly the files done.
    TUploadGauges gauges = FGauges;
    gauges.Counted = FOutcome.Started;
    gauges.Count = count;
    gauges.TotalMaximum = qMax(1, count * 1000);
    gauges.TotalValue = FOutcome.Started * 1000;
    SetGauges(gauges);
    GoTo(NextWaiting() < 0 ? Finished : SendFile);
}

int TUploadRun::NextWaiting() const {
    for (int i = 0; i < FOutcome.Files.size(); ++i)
        if (FOutcome.Files[i].State == TUploadFileResult::Waiting)
            return i;
    return -1;
}

void TUploadRun::RunSendFile() {
    // FCurrent is still set when RetryWait or Wait sends the file again; otherwise the next
    // waiting file is taken, which PauseOver has just checked exists.
    const bool again = FCurrent >= 0; // a retry of the file in flight
    if (!again) {
        FCurrent = NextWaiting();
        FTries = 0;
    }
    const TUploadFile file = FRequest.Files[FCurrent];
    QFile probe(file.Path);
    // The file is opened only to check it can be read and to take its size from the open file.
    const bool readable = QFileInfo(file.Path).isFile() && probe.open(QIODevice::ReadOnly);
    const qint64 size = readable ? probe.size() : 0;
    probe.close();
    // Its bytes leave the waiting total only on the first try, so retries do not subtract them
    // twice.
    if (!again) {
        FWaitingBytes = qMax<qint64>(0, FWaitingBytes - FFileBytes.value(FCurrent));
        FCurrentReported = false;
    }
    // A try again keeps the size the publisher reported: a fitted photo is sent
    // again as fitted, not as the chosen file.
    if (!FCurrentReported || !readable)
        FCurrentBytes = size;
    FCurrentShare = 0;
    // The speed clock starts with the first file sent, not at Start, so the profile check and
    // duplicate prompt do not lower the rate; (0, 0) is its first sample.
    if (!FRunClock.isValid()) {
        FRunClock.start();
        FRate.Add(0, 0);
    }
    QString album;
    // Videos get an empty album; photos get the wall album's id when one was found, otherwise the
    // destination's AlbumID.
    if (FRequest.Kind == TUploadKind::Photo) {
        album = FRequest.Destination.Wall && !FWallPhotosAlbumID.isEmpty()
                    ? FWallPhotosAlbumID
                    : FRequest.Destination.AlbumID;
    }
    const QString number = QString::number(FCurrent + 1);
    // The count, the log line, the WasOnWire warning and OnFileBegin happen once per file, not
    // once per try.
    if (!again) {
        ++FOutcome.Started;
        Log(u"Uploading #"_s + number + u" ["_s + LogCaption(file.Caption) + u"]"_s);
        if (FOutcome.Files[FCurrent].WasOnWire)
            Log(AppText(u"Progress.WasOnWire"_s, {number}));
        if (const auto handler = OnFileBegin) {
            const QPointer<TUploadRun> alive(this);
            handler(FCurrent);
            if (!alive || FStep != SendFile)
                return;
        }
    }
    TUploadGauges gauges = FGauges;
    gauges.CurrentMaximum = 1;
    gauges.CurrentValue = 0;
    SetGauges(gauges);
    // An unreadable file goes to FileDone as FileRefused, which is not retryable, so it fails at
    // once and the run goes on.
    if (!readable) {
        // Moved, deleted or closed to us since it was chosen: say so and go on.
        TPublishAnswer answer;
        answer.Failure = TPublishFailure::FileRefused;
        answer.Reason = AppText(u"Progress.FileUnreadable"_s, {file.Path});
        FileDone(answer);
        return;
    }
    TUploadPublisher::TDone done = Answer(&TUploadRun::FileDone);
    const QPointer<TUploadRun> self(this);
    // Read after Answer advanced FCall, so the progress callback shares the done callback's call
    // number and goes quiet with it.
    const quint64 call = FCall;
    FPublisher->PublishFile(
        FRequest, file, album,
        [self, call](qint64 total, qint64 sent) {
            if (self && self->FCall == call)
                self->FileProgress(total, sent);
        },
        std::move(done));
}

void TUploadRun::FileDone(const TPublishAnswer &answer) {
    const QString number = QString::number(FCurrent + 1);
    // SlowDown is checked before the retry rule, so rate limits never use up tries; a file gets at
    // most kRetries + 1 tries otherwise.
    if (!answer.Ok && answer.Failure == TPublishFailure::SlowDown) {
        // Not this file's fault: it goes again once the pause Facebook asked
        // for is over, without using up one of its tries.
        FWaitSeconds = answer.WaitSeconds > 0 ? answer.WaitSeconds : kSlowDownSeconds;
        EndCurrentTry();
        GoTo(Wait);
        return;
    }
    if (IsRetryable(answer) && FTries < kRetries) {
        ++FTries;
        // Kept for RetryWait's log line and its body-sent warning.
        FLastFailure = answer;
        EndCurrentTry();
        GoTo(RetryWait);
        return;
    }
    TUploadFileResult &result = FOutcome.Files[FCurrent];
    if (answer.Ok) {
        Log(u"#"_s + number + u" Uploaded."_s);
        ++FOutcome.Succeeded;
        result.State = TUploadFileResult::Sent;
        result.ID = answer.ID;
        result.Link = answer.Link;
        result.Processing = answer.Processing;
        FOutcome.LastLink = answer.Link;
        FOutcome.LastProcessing = answer.Processing;
        if (answer.Processing)
            Log(AppText(u"Progress.VideoProcessing"_s));
        if (FRequest.Kind == TUploadKind::Photo && FRequest.Destination.Wall &&
            FPublisher->NeedsWallAlbum())
            Log(u"Posting this photo on the wall....."_s);
    } else {
        result.State = TUploadFileResult::Failed;
        result.Failure = answer.Failure;
        result.Reason = answer.Reason;
        const QString caption = LogCaption(FRequest.Files[FCurrent].Caption);
        FOutcome.FailureLines << Log(u"#"_s + number + u" ["_s + caption + u"] upload failed"_s);
        FOutcome.FailureLines << Log(answer.Reason);
        ++FOutcome.Failed;
    }
    const int index = FCurrent;
    EndCurrentTry();
    // Only files whose wire size the publisher reported feed the chosen-to-wire ratio that
    // ShowSpeed applies.
    if (FCurrentReported) {
        FChosenSeen += FFileBytes.value(index);
        FWireSeen += FCurrentBytes;
    }
    FCurrentBytes = 0;
    FCurrentReported = false;
    // FCurrent is cleared before OnFileEnd and the next step, so a Wait that follows resumes with
    // Pause instead of resending this file.
    FCurrent = -1;
    FTries = 0;
    ShowSpeed(false);
    if (const auto handler = OnFileEnd) {
        const QPointer<TUploadRun> alive(this);
        const TUploadFileResult copy = FOutcome.Files[index];
        handler(index, copy);
        if (!alive || FStep != SendFile)
            return;
    }
    // These failures end the run after this file's own result is recorded: every file still
    // waiting fails with the same reason.
    if (!answer.Ok && (answer.Failure == TPublishFailure::SignInAgain ||
                       answer.Failure == TPublishFailure::PermissionMissing ||
                       answer.Failure == TPublishFailure::StopRun)) {
        FailRest(answer);
        return;
    }
    // A success that still carries WaitSeconds marks a spent quota; it is waited out only if
    // another file is waiting.
    if (answer.Ok && answer.WaitSeconds > 0 && NextWaiting() >= 0) {
        // The quota is used up: the next file waits as Facebook asks.
        FWaitSeconds = answer.WaitSeconds;
        GoTo(Wait);
        return;
    }
    GoTo(Pause);
}

void TUploadRun::RunRetryWait() {
    const QString number = QString::number(FCurrent + 1);
    // FTries was already advanced in FileDone, so the first retry uses the first base; the log
    // shows the wait in seconds with one decimal.
    const int ms = RetryWaitMs(FTries, FClock->Random(), FRetryWaits);
    const QString reason = FLastFailure.Reason.isEmpty() ? u"-"_s : FLastFailure.Reason;
    Log(AppText(u"Progress.Retry"_s, {number, reason, QString::number(ms / 1000.0, 'f', 1),
                                      QString::number(FTries), QString::number(kRetries)}));
    // The body went out whole, so Facebook may already have the file, and a retry may put it there
    // twice.
    if (FLastFailure.BodySent)
        Log(AppText(u"Progress.MayAppearTwice"_s, {number}));
    const QPointer<TUploadRun> self(this);
    const quint64 call = ++FCall;
    FClock->Wait(ms, [self, call] {
        if (self && self->FCall == call && self->FStep == RetryWait)
            self->GoTo(SendFile);
    });
}

// Also used by ProfileChecked before any file is sent. The loop ends because each pass turns a
// waiting file into a failed one; only one RunEnded line is logged, while each file's two failure
// lines go only into FailureLines.
void TUploadRun::FailRest(const TPublishAnswer &answer) {
    // No later file can go with this account: each is listed as failed with
    // the reason, and the run ends.
    FOutcome.EndedEarly = true;
    FOutcome.EndedBy = answer.Failure;
    FOutcome.EndReason = answer.Reason;
    for (int i = NextWaiting(); i >= 0; i = NextWaiting()) {
        TUploadFileResult &rest = FOutcome.Files[i];
        rest.State = TUploadFileResult::Failed;
        rest.Failure = answer.Failure;
        rest.Reason = answer.Reason;
        FOutcome.FailureLines << u"#"_s + QString::number(i + 1) + u" ["_s +
                                     LogCaption(FRequest.Files[i].Caption) + u"] upload failed"_s
                              << answer.Reason;
        ++FOutcome.Started;
        ++FOutcome.Failed;
    }
    FWaitingBytes = 0;
    Log(AppText(u"Progress.RunEnded"_s, {answer.Reason}));
    TUploadGauges gauges = FGauges;
    gauges.Counted = FOutcome.Started;
    gauges.TotalValue = gauges.TotalMaximum;
    SetGauges(gauges);
    GoTo(Finished);
}

void TUploadRun::RunWait() {
    // With a file in flight (FCurrent set) the same file goes again after the
    // wait; after a file that went up, the next one waits.
    FWaitUntil = QDateTime::currentDateTime().addSecs(FWaitSeconds);
    Log(AppText(u"Progress.SlowDown"_s,
                {QString::number(FWaitSeconds), FWaitUntil.toString(u"HH:mm:ss"_s)}));
    if (const auto handler = OnWait) {
        const QPointer<TUploadRun> alive(this);
        handler(FWaitUntil);
        if (!alive || FStep != Wait)
            return;
    }
    const quint64 call = ++FCall;
    const QPointer<TUploadRun> self(this);
    FClock->Wait(FWaitSeconds * 1000, [self, call] {
        if (self && self->FCall == call && self->FStep == Wait)
            self->WaitOver();
    });
}

void TUploadRun::WaitOver() {
    FWaitUntil = QDateTime();
    // The invalid time tells OnWait the wait is over; OnWait may stop the run, which the guard
    // then honours.
    if (const auto handler = OnWait) {
        const QPointer<TUploadRun> alive(this);
        handler(FWaitUntil);
        if (!alive || FStep != Wait)
            return;
    }
    GoTo(FCurrent >= 0 ? SendFile : Pause);
}

void TUploadRun::RunFinished() {
    // Forced, so the last speed and a remaining time of 0 are shown even within the half-second
    // limit.
    ShowSpeed(true);
    Log(u"Finished"_s);
    FOutcome.Finished = true;
    if (const auto handler = OnEnd)
        handler(FOutcome);
}

// ---------------------------------------------------------------- reports

QString TUploadRun::Log(const QString &text) {
    // The service's own word for a passing fault means nothing to a user.
    const QString line =
        text.compare(u"Service temporarily unavailable"_s, Qt::CaseInsensitive) == 0
            ? u"An unknown error occurred"_s
            : text;
    if (const auto handler = OnLog)
        handler(line);
    // Returns the line as shown, so FileDone can keep the same wording in FailureLines.
    return line;
}

void TUploadRun::SetGauges(const TUploadGauges &gauges) {
    // FGauges is the last state reported; other steps copy it, change a few fields and report it
    // again.
    FGauges = gauges;
    if (const auto handler = OnGauges)
        handler(FGauges);
}

void TUploadRun::FileProgress(qint64 total, qint64 done) {
    // Progress that arrives outside SendFile, or with no file in flight, is ignored.
    if (FStep != SendFile || FCurrent < 0)
        return;
    // What goes on the wire may be smaller than the chosen file (a photo fitted first).
    if (total > 0) {
        // A known total replaces the size taken from the file and marks it as reported, which
        // retries and the speed estimate then use.
        FCurrentBytes = total;
        FCurrentReported = true;
    }
    const TGaugeValues current = FitGauge(total, done);
    TUploadGauges gauges = FGauges;
    gauges.CurrentMaximum = qMax(1, current.Maximum);
    gauges.CurrentValue = current.Value;
    // A try again starts the file's own bar afresh; the run's bar stays where it was
    // until the new try passes it.
    gauges.TotalValue =
        qMax(FGauges.TotalValue,
             qMin(gauges.TotalMaximum, TotalGaugeValue(FOutcome.Started, total, done)));
    SetGauges(gauges);
    FCurrentShare = total > 0 ? double(qBound<qint64>(0, done, total)) / double(total) : 0;
    ShowSpeed(false);
}

void TUploadRun::EndCurrentTry() {
    // What the try sent went on the wire, whether or not the file went up.
    FSentBytes += std::llround(FCurrentShare * double(FCurrentBytes));
    FCurrentShare = 0;
}

void TUploadRun::ShowSpeed(bool force) {
    // At most twice a second, so the labels stay readable.
    if (!force && FSpeedShown.isValid() && FSpeedShown.elapsed() < 500)
        return;
    if (!FRunClock.isValid())
        return;
    FSpeedShown.start();
    // Bytes sent so far are the ended tries plus the current try's share of its bytes.
    const double sent = double(FSentBytes) + FCurrentShare * double(FCurrentBytes);
    FRate.Add(FRunClock.elapsed(), sent);
    const double rate = FRate.BytesPerSecond();
    // The files not begun are expected to go as the ones sent so far went (a run of
    // fitted camera photos sends a tenth of what was chosen).
    qint64 chosenSeen = FChosenSeen, wireSeen = FWireSeen;
    if (FCurrent >= 0 && FCurrentReported) {
        chosenSeen += FFileBytes.value(FCurrent);
        wireSeen += FCurrentBytes;
    }
    // For example, if 20 MB chosen went as 2 MB on the wire, the ratio is 0.1 and 50 MB still
    // waiting count as 5 MB. The file in flight counts its unsent part, scaled by the ratio only
    // while its wire size is not reported.
    const double ratio = chosenSeen > 0 ? double(wireSeen) / double(chosenSeen) : 1.0;
    double left = double(FWaitingBytes) * ratio;
    if (FCurrent >= 0)
        left += (1.0 - FCurrentShare) * double(FCurrentBytes) * (FCurrentReported ? 1.0 : ratio);
    // −1 means unknown: bytes are left but no rate has been measured yet.
    qint64 seconds = -1;
    if (left <= 0)
        seconds = 0;
    else if (rate > 0)
        seconds = qint64(std::ceil(left / rate));
    if (const auto handler = OnSpeed)
        handler(rate, seconds);
}
