// A run that never loses a batch: files tried again before they fail (with a
// clock the test holds), the failed files of a run sent again from the
// results page, the run written down as it goes (and kept whole when a write
// fails), and the ledger that keeps the same files from going to the same
// place twice by mistake.

#include "UploadTestUtil.h"
#include "app/uRestPublisher.h"
#include "app/uRunRecord.h"
#include "app/uUploadRun.h"
#include "framework/RqSettings.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <sys/resource.h>

using namespace uptest;
using namespace Qt::StringLiterals;

namespace {

// A publisher answering each file call from a script (then ok).
struct TScriptPublisher : TUploadPublisher {
    // Answers handed out in order, one per PublishFile call; once the list is empty, every later
    // call succeeds with the file's path as its ID.
    QList<TPublishAnswer> Script;
    // Counts every PublishFile call, retries included; the backoff cases expect it to equal the
    // number of waits plus one.
    int FileCalls = 0;
    int Aborts = 0;
    // Raised by Abort; an answer scheduled under an older value is dropped when its timer fires,
    // so a stopped run never receives a late answer.
    quint64 Generation = 0;
    // Delivers the answer through a zero-delay timer, so the run gets it from the event loop after
    // its own call has returned, as it would from the network. The generation is captured now and
    // compared when the timer fires.
    void Later(TDone done, TPublishAnswer answer) {
        const quint64 g = Generation;
        QTimer::singleShot(0, [this, g, done = std::move(done), answer] {
            if (g == Generation)
                done(answer);
        });
    }
    // Always succeeds with a fixed name and ID.
    void CheckProfile(const TUploadRequest &, TDone done) override {
        TPublishAnswer a;
        a.Ok = true;
        a.Name = u"Alice Finch"_s;
        a.ID = u"1001"_s;
        Later(std::move(done), a);
    }
    // Always succeeds with an otherwise empty answer.
    void FindWallAlbum(const TUploadRequest &, TDone done) override {
        TPublishAnswer a;
        a.Ok = true;
        Later(std::move(done), a);
    }
    // Each call consumes one scripted answer if any are left. Otherwise it reports success with
    // the path as ID.
    void PublishFile(const TUploadRequest &, const TUploadFile &file, const QString &, TProgress,
                     TDone done) override {
        ++FileCalls;
        TPublishAnswer a;
        if (!Script.isEmpty()) {
            a = Script.takeFirst();
        } else {
            a.Ok = true;
            a.ID = file.Path;
        }
        Later(std::move(done), a);
    }
    // Pending timers are not cancelled; bumping Generation only makes their answers be ignored.
    void Abort() override {
        ++Aborts;
        ++Generation;
    }
};

// Builds a failed answer. In the backoff cases, bodySent set together with transfer is what makes
// the run log the "may appear twice" line after the retry.
TPublishAnswer Fails(TPublishFailure failure, const QString &reason, bool transfer = false,
                     bool bodySent = false) {
    TPublishAnswer a;
    a.Failure = failure;
    a.Reason = reason;
    a.Transfer = transfer;
    a.BodySent = bodySent;
    return a;
}

} // namespace

// Each retry has a base wait of 2000, 8000 or 30000 ms, scaled from 0.8 to 1.2 by the random
// value. For example, retry 2 with 0.0 gives 8000 × 0.8 = 6400, and with 1.0 gives 9600. Retry
// numbers past the third use the longest base, so retry 9 at 0.5 gives 30000.
TEST(RetryWaits, AboutTwoEightAndThirtySecondsWithAFifthOfJitter) {
    struct Case {
        int retry;
        double random;
        int ms;
    } cases[] = {
        {1, 0.0, 1600},  {1, 0.5, 2000},  {1, 0.999999, 2400}, {2, 0.0, 6400},
        {2, 0.5, 8000},  {2, 1.0, 9600},  {3, 0.0, 24000},     {3, 0.5, 30000},
        {3, 1.0, 36000}, {9, 0.5, 30000}, // beyond the table: the longest wait
    };
    // The streamed retry and random values name the failing row.
    for (const Case &c : cases)
        EXPECT_EQ(RetryWaitMs(c.retry, c.random), c.ms) << c.retry << " " << c.random;
}

// Only Transient and SlowDown are retried, whether or not the transfer flag is set; every other
// failure kind, and a plain success, are not.
TEST(RetryWaits, OnlyFailuresOnTheWayAndTryAgainAnswersAreTriedAgain) {
    EXPECT_TRUE(IsRetryable(Fails(TPublishFailure::Transient, {}, true)));
    EXPECT_TRUE(IsRetryable(Fails(TPublishFailure::Transient, {})));
    EXPECT_TRUE(IsRetryable(Fails(TPublishFailure::SlowDown, {})));
    // int(f) in the message tells which failure kind was wrongly judged retryable.
    for (TPublishFailure f :
         {TPublishFailure::Other, TPublishFailure::FileRefused, TPublishFailure::AlreadyPosted,
          TPublishFailure::SignInAgain, TPublishFailure::StopRun, TPublishFailure::Permanent})
        EXPECT_FALSE(IsRetryable(Fails(f, {}))) << int(f);
    // A successful answer must never be retried.
    TPublishAnswer ok;
    ok.Ok = true;
    EXPECT_FALSE(IsRetryable(ok));
    // Facebook's own codes, as the REST publisher reads them.
    EXPECT_EQ(RestFailureClass(2), TPublishFailure::Transient);
    // Codes 1 and 2 both map to Transient, and code 324 falls through to Other.
    EXPECT_EQ(RestFailureClass(1), TPublishFailure::Transient);
    EXPECT_EQ(RestFailureClass(17), TPublishFailure::SlowDown);
    EXPECT_EQ(RestFailureClass(190), TPublishFailure::SignInAgain);
    EXPECT_EQ(RestFailureClass(506), TPublishFailure::AlreadyPosted);
    EXPECT_EQ(RestFailureClass(324), TPublishFailure::Other);
}

// One run, reused for every case in a test. It owns the test clock and the scripted publisher,
// handed over in SetUp.
struct BackoffTest : ::testing::Test {
    // The test environment provides the paths where Request writes its sample files.
    std::unique_ptr<TAppEnv> env = std::make_unique<TAppEnv>();
    std::unique_ptr<QWidget> owner;
    // Non-owning pointers into the run's clock and publisher. They stay valid while run lives.
    TTestClock *clock = nullptr;
    TScriptPublisher *publisher = nullptr;
    std::unique_ptr<TUploadRun> run;
    // Collect the run's OnLog lines and the indices passed to OnFileEnd, for the assertions.
    QStringList log;
    QList<int> ends;

    // The language data and engine are parented to owner, so resetting owner in TearDown frees
    // them.
    void SetUp() override {
        owner = std::make_unique<QWidget>();
        auto *data = new TRqMultiLangData(owner.get());
        data->LoadBuiltinTables();
        auto *engine = new TRqEngine(owner.get());
        engine->SetLanguageData(data);
        auto c = std::make_unique<TTestClock>();
        clock = c.get();
        auto p = std::make_unique<TScriptPublisher>();
        publisher = p.get();
        // The run takes ownership of both the publisher and the clock; p and c are empty after
        // this line.
        run = std::make_unique<TUploadRun>(std::move(p), nullptr, std::move(c));
        run->OnLog = [this](const QString &line) { log << line; };
        run->OnFileEnd = [this](int index, const TUploadFileResult &) { ends << index; };
    }
    // The run is destroyed first, before the objects parented to owner go.
    void TearDown() override {
        run.reset();
        owner.reset();
    }
    // Writes n files, f1.jpg … fn.jpg, sized 100, 101, … bytes, with captions c1 … cn. The caption
    // shows in log lines such as "Uploading #1 [c1]".
    TUploadRequest Request(int n) {
        TUploadRequest r;
        r.Token = u"token"_s;
        r.Destination.AlbumID = u"42"_s;
        for (int i = 0; i < n; ++i) {
            const QString path = env->Path(u"f"_s + QString::number(i + 1) + u".jpg"_s);
            WriteAll(path, QByteArray(100 + i, 'x'));
            r.Files.append({path, u"c"_s + QString::number(i + 1), {}, {}});
        }
        return r;
    }
    // qWaitFor processes events while polling, which lets the publisher's zero-delay answers
    // arrive. It gives false after ten seconds without reaching the step.
    bool InStep(TUploadRun::TStep step) {
        return QTest::qWaitFor([&] { return run->Step() == step; }, 10000);
    }
    // Keeps only the retry and "may appear twice" lines. Slow-down lines are cut before " and goes
    // on at", which holds a clock time, so the expected text does not depend on when the test
    // runs.
    QStringList Announcements() const {
        QStringList out;
        for (const QString &line : log)
            if (line.contains(u"trying again in"_s) || line.contains(u"may appear twice"_s))
                out << line;
            else if (line.contains(u"asks to slow down"_s)) // without the clock time
                out << line.left(line.indexOf(u" and goes on at"_s));
        return out;
    }
};

// Every case sends one file; the clock lets each wait end at once and keeps
// what was asked for.
TEST_F(BackoffTest, TheWaitsAndTheirAnnouncements) {
    const QString lost = u"connection closed before the whole answer"_s;
    // The expected waits are in milliseconds, in the order the clock was asked for them.
    struct Case {
        const char *name;
        QList<TPublishAnswer> script;
        QList<int> waits;
        QStringList announced;
        TUploadFileResult::TState state;
    } cases[] = {
        {"a try-again answer once",
         {Fails(TPublishFailure::Transient, u"Service temporarily unavailable"_s)},
         {2000},
         {u"#1 did not go through (Service temporarily unavailable); trying again in 2.0 s "
          "(try 1 of 3)."_s},
         TUploadFileResult::Sent},
        {"failures on the way four times",
         {Fails(TPublishFailure::Transient, lost, true),
          Fails(TPublishFailure::Transient, lost, true),
          Fails(TPublishFailure::Transient, lost, true),
          Fails(TPublishFailure::Transient, lost, true)},
         {2000, 8000, 30000},
         {u"#1 did not go through ("_s + lost + u"); trying again in 2.0 s (try 1 of 3)."_s,
          u"#1 did not go through ("_s + lost + u"); trying again in 8.0 s (try 2 of 3)."_s,
          u"#1 did not go through ("_s + lost + u"); trying again in 30.0 s (try 3 of 3)."_s},
         TUploadFileResult::Failed},
        {"the body went out whole before the answer was lost",
         {Fails(TPublishFailure::Transient, lost, true, true)},
         {2000},
         {u"#1 did not go through ("_s + lost + u"); trying again in 2.0 s (try 1 of 3)."_s,
          u"#1 went out whole before its answer was lost: it may appear twice."_s},
         TUploadFileResult::Sent},
        {"slow down: the wait the answer asks for",
         {[] {
             // The answer names a five-second wait, which the run turns into a 5000 ms wait.
             // Without WaitSeconds, the next case shows a 60000 ms default.
             TPublishAnswer a = Fails(TPublishFailure::SlowDown, u"limit"_s);
             a.WaitSeconds = 5;
             return a;
         }()},
         {5000},
         {u"Facebook asks to slow down: the upload waits 5 s"_s},
         TUploadFileResult::Sent},
        {"slow down without a wait named: a minute",
         {Fails(TPublishFailure::SlowDown, u"limit"_s)},
         {60000},
         {u"Facebook asks to slow down: the upload waits 60 s"_s},
         TUploadFileResult::Sent},
        {"slow downs use up none of the tries",
         {Fails(TPublishFailure::SlowDown, u"limit"_s),
          Fails(TPublishFailure::Transient, lost, true),
          Fails(TPublishFailure::SlowDown, u"limit"_s),
          Fails(TPublishFailure::SlowDown, u"limit"_s),
          Fails(TPublishFailure::Transient, lost, true),
          Fails(TPublishFailure::Transient, lost, true)},
         {60000, 2000, 60000, 60000, 8000, 30000},
         {u"Facebook asks to slow down: the upload waits 60 s"_s,
          u"#1 did not go through ("_s + lost + u"); trying again in 2.0 s (try 1 of 3)."_s,
          u"Facebook asks to slow down: the upload waits 60 s"_s,
          u"Facebook asks to slow down: the upload waits 60 s"_s,
          u"#1 did not go through ("_s + lost + u"); trying again in 8.0 s (try 2 of 3)."_s,
          u"#1 did not go through ("_s + lost + u"); trying again in 30.0 s (try 3 of 3)."_s},
         TUploadFileResult::Sent},
        {"a refusal is not tried again",
         {Fails(TPublishFailure::FileRefused, u"too large"_s)},
         {},
         {},
         TUploadFileResult::Failed},
    };
    // The last mixed case shows that slow-downs use no tries. Its waits are 60000, 2000, 60000,
    // 60000, 8000, 30000: the transient tries count 1, 2 and 3 only on transient failures. The
    // seventh call then succeeds, so the file ends Sent. By contrast, four transient failures in a
    // row use all three tries, and the fourth ends the file Failed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is shared across cases, so its wait list is cleared each time. Instant ends
        // every wait at once.
        clock->Instant = true;
        clock->Waits.clear();
        // Script, call count and log are reset each case, because Announcements and the counts
        // read everything gathered so far.
        publisher->Script = c.script;
        publisher->FileCalls = 0;
        log.clear();
        // Starts a fresh one-file request on the same run; Request rewrites f1.jpg.
        run->Start(Request(1));
        ASSERT_TRUE(InStep(TUploadRun::Finished)) << log.join(u'|').toStdString();
        EXPECT_EQ(clock->Waits, c.waits);
        EXPECT_EQ(Announcements(), c.announced);
        // One call per wait plus the final one. Four transient failures give 3 waits and 4 calls;
        // a refusal gives no waits and 1 call.
        EXPECT_EQ(publisher->FileCalls, c.waits.size() + 1);
        EXPECT_EQ(run->Outcome().Files[0].State, c.state);
        // A file is counted once, however often it was tried.
        EXPECT_EQ(log.count(u"Uploading #1 [c1]"_s), 1);
        // Succeeded plus Failed is 1 in every case, so retries do not inflate the totals.
        EXPECT_EQ(run->Outcome().Succeeded + run->Outcome().Failed, 1);
    }
}

// The clock is not told to end waits here, so the first retry wait stays pending until Stop.
TEST_F(BackoffTest, CancelDuringAWaitEndsItAtOnce) {
    publisher->Script = {Fails(TPublishFailure::Transient, u"busy"_s, true)};
    run->Start(Request(2));
    ASSERT_TRUE(InStep(TUploadRun::RetryWait));
    EXPECT_EQ(clock->Waits, QList<int>{2000});
    ASSERT_TRUE(clock->Pending);
    // A snapshot of the call count, to show that Stop lets no retry go out.
    const int calls = publisher->FileCalls;
    // Stop takes effect at once: the step reads Stopped on the next line.
    run->Stop();
    EXPECT_EQ(run->Step(), TUploadRun::Stopped);
    // Pending false shows that the clock's outstanding wait was withdrawn by Stop.
    EXPECT_FALSE(clock->Pending); // the wait is gone, not merely ignored
    // Gives queued timers time to fire. An unchanged call count proves no retry was sent after
    // Stop.
    QTest::qWait(50);
    EXPECT_EQ(publisher->FileCalls, calls);
    EXPECT_TRUE(run->Outcome().Stopped);
    // The interrupted file is counted neither sent nor failed, and OnFileEnd was never called for
    // it.
    EXPECT_EQ(run->Outcome().Failed, 0); // the file in flight counts neither way
    EXPECT_TRUE(ends.isEmpty());
}

// Earlier results: index 0 and 3 Sent, 1 Failed, 2 Waiting with WasOnWire. Only indices 1 and 2
// are published, both succeed, so Succeeded is 2 earlier + 2 now = 4.
TEST_F(BackoffTest, AnEarlierRunsSentFilesAreCountedNotSentAgain) {
    const TUploadRequest r = Request(4);
    QList<TUploadFileResult> earlier(4);
    earlier[0].State = TUploadFileResult::Sent;
    earlier[0].Link = u"http://x/1"_s;
    earlier[1].State = TUploadFileResult::Failed;
    earlier[2].State = TUploadFileResult::Waiting;
    earlier[2].WasOnWire = true;
    earlier[3].State = TUploadFileResult::Sent;
    clock->Instant = true;
    // The second argument to Start carries the earlier results, one per file, in request order.
    run->Start(r, earlier);
    ASSERT_TRUE(InStep(TUploadRun::Finished));
    EXPECT_EQ(publisher->FileCalls, 2);
    EXPECT_EQ(run->Outcome().Succeeded, 4);
    EXPECT_EQ(run->Outcome().Failed, 0);
    EXPECT_EQ(run->Outcome().Started, 4);
    // Log numbers are one-based, so index 1 appears as "#2 [c2]".
    EXPECT_TRUE(log.contains(u"Uploading #2 [c2]"_s));
    EXPECT_TRUE(log.contains(u"Uploading #3 [c3]"_s));
    EXPECT_FALSE(log.contains(u"Uploading #1 [c1]"_s));
    // The WasOnWire flag on index 2 produces the warning for #3.
    EXPECT_TRUE(
        log.contains(u"#3 was being sent when the last run stopped: it may appear twice."_s));
    // Counted includes the two files carried over as sent.
    EXPECT_EQ(run->Gauges().Counted, 4);
}

// A failure no later file can get past (sign in again, a permission missing, blocked)
// fails the files still waiting with its reason, and no more is sent; files done in an
// earlier run keep their result.
TEST_F(BackoffTest, AnAccountThatCanGoNoFurtherFailsTheFilesLeft) {
    // Only index 2 comes from an earlier run. Index 0 is sent now. Index 1 gets SignInAgain, which
    // is never retried, so the clock records no waits. Index 3 is failed with that reason without
    // any call.
    const TUploadRequest r = Request(4);
    QList<TUploadFileResult> earlier(4);
    earlier[2].State = TUploadFileResult::Sent;
    clock->Instant = true;
    // Fails only builds failures, so the first entry is a default answer marked Ok on the next
    // line. Its ID stays empty, unlike the publisher's own default success.
    publisher->Script = {TPublishAnswer(), Fails(TPublishFailure::SignInAgain, u"sign in again"_s)};
    publisher->Script[0].Ok = true;
    run->Start(r, earlier);
    ASSERT_TRUE(InStep(TUploadRun::Finished)) << log.join(u'|').toStdString();
    const TUploadOutcome &o = run->Outcome();
    EXPECT_EQ(publisher->FileCalls, 2);
    EXPECT_TRUE(clock->Waits.isEmpty());
    EXPECT_TRUE(o.EndedEarly);
    EXPECT_EQ(o.EndedBy, TPublishFailure::SignInAgain);
    EXPECT_EQ(o.Files[0].State, TUploadFileResult::Sent);
    EXPECT_EQ(o.Files[1].State, TUploadFileResult::Failed);
    EXPECT_EQ(o.Files[2].State, TUploadFileResult::Sent); // from the earlier run
    EXPECT_EQ(o.Files[3].State, TUploadFileResult::Failed);
    EXPECT_EQ(o.Files[3].Reason, u"sign in again"_s);
    // Succeeded is index 0 plus index 2 from earlier; Failed is index 1 plus index 3.
    EXPECT_EQ(o.Succeeded, 2);
    EXPECT_EQ(o.Failed, 2);
    EXPECT_EQ(o.Started, 4);
    EXPECT_EQ(run->Gauges().Counted, 4);
    // Index 3 fails without being tried and is not reported through OnFileEnd; the earlier-run
    // index 2 is not reported either.
    EXPECT_EQ(ends, (QList<int>{0, 1})); // only files tried are reported one by one
    EXPECT_TRUE(log.contains(u"The upload ended: sign in again"_s)) << log.join(u'|').toStdString();
}

// ---------------------------------------------------------------- the run's record and the ledger

namespace {

// Builds a record whose paths hold a non-ASCII letter and whose captions hold CR LF, to test the
// round trip. States rotate with i % 3: Sent with ID and link, Failed with a reason, and a default
// result. With 5 files, indices 0 and 3 are Sent, 1 and 4 Failed, 2 default.
TRunRecord SampleRecord(int files) {
    TRunRecord record;
    record.Request.AccountID = u"1001"_s;
    record.Request.Destination.AlbumID = u"100000000000000001"_s;
    record.Started = QDateTime(QDate(2026, 12, 13), QTime(11, 0), QTimeZone::utc());
    for (int i = 0; i < files; ++i) {
        record.Request.Files.append({u"/photos/ä "_s + QString::number(i) + u".jpg"_s,
                                     u"Caption\r\nline 2"_s,
                                     u"about"_s,
                                     {}});
        TUploadFileResult r;
        if (i % 3 == 0) {
            r.State = TUploadFileResult::Sent;
            r.ID = u"9007199254740993"_s;
            r.Link = u"http://127.0.0.1/photo.php?pid=1"_s;
        } else if (i % 3 == 1) {
            r.State = TUploadFileResult::Failed;
            r.Reason = u"HTTP 503"_s;
        }
        record.Files.append(r);
    }
    return record;
}

// Runs write in a child under a file-size limit: the write fails there.
template <typename F> bool FailsUnderSizeLimit(F write, rlim_t limit) {
    // Lowers this process's soft RLIMIT_FSIZE to limit and ignores SIGXFSZ. That way a write past
    // the limit fails with an error instead of the signal's default action ending the test. Both
    // are put back after write runs.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = write();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // True when write reported failure.
    return !ok;
}

} // namespace

TEST(RunRecord, WrittenWholeReadBackAndPrivate) {
    TAppEnv env;
    TRunRecord record = SampleRecord(5);
    // OnWire names index 2, whose state is set to Waiting; after loading, that file's WasOnWire
    // flag is set.
    record.OnWire = 2;
    record.Files[2].State = TUploadFileResult::Waiting;
    // The token is set only to check that it never reaches the saved bytes.
    record.Request.Token = u"never-written"_s;
    record.Request.Files[3].AltText = u"A gull on a post"_s;
    ASSERT_TRUE(SaveRunRecord(record));
    const QByteArray bytes = ReadAll(RunRecordPath());
    EXPECT_FALSE(bytes.contains("never-written"));
    // 0x0077 masks the group and other bits of QFile::Permissions, so only the owner's bits may be
    // set.
    EXPECT_EQ(QFile(RunRecordPath()).permissions() & 0x0077, 0); // nobody else reads it
    const auto back = LoadRunRecord();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Request.AccountID, u"1001"_s);
    EXPECT_EQ(back->Request.Files.size(), 5);
    EXPECT_EQ(back->Request.Files[1].Caption, u"Caption\r\nline 2"_s);
    EXPECT_EQ(back->Request.Files[4].Path, u"/photos/ä 4.jpg"_s);
    EXPECT_EQ(back->Request.Files[3].AltText, u"A gull on a post"_s);
    // The long numeric ID must come back as the same string.
    EXPECT_EQ(back->Files[0].ID, u"9007199254740993"_s);
    EXPECT_EQ(back->Files[1].State, TUploadFileResult::Failed);
    EXPECT_EQ(back->OnWire, 2);
    EXPECT_TRUE(back->Files[2].WasOnWire);
    // NotSent lists every file not Sent: 1 and 4 Failed, and 2 Waiting.
    EXPECT_EQ(back->NotSent(), (QList<int>{1, 2, 4}));
    EXPECT_EQ(back->Started, record.Started);
    ClearRunRecord();
    EXPECT_FALSE(LoadRunRecord());
    // Valid JSON of the wrong shape and text that is not JSON both load as no record.
    EXPECT_FALSE(RunRecordFromBytes("{\"files\": 3}"));
    EXPECT_FALSE(RunRecordFromBytes("not json"));
}

// The small record is saved first. The big one must serialize past the 16384-byte limit, or the
// failure would not be provoked. The failed save must report an error and leave the file byte for
// byte as it was, still loading as two files.
TEST(RunRecord, AFailedWriteKeepsThePreviousState) {
    TAppEnv env;
    const TRunRecord small = SampleRecord(2);
    ASSERT_TRUE(SaveRunRecord(small));
    const QByteArray before = ReadAll(RunRecordPath());
    const TRunRecord big = SampleRecord(400);
    ASSERT_GT(RunRecordBytes(big).size(), 16384);
    QString error;
    EXPECT_TRUE(FailsUnderSizeLimit([&] { return SaveRunRecord(big, &error); }, 16384));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadAll(RunRecordPath()), before);
    EXPECT_EQ(LoadRunRecord()->Request.Files.size(), 2);
}

// Album, other album, wall, video kind and page must give five different ledger keys, so an entry
// for one never matches another.
TEST(SendLedger, RemembersPerDestinationSurvivesReloadAndStaysSmall) {
    TAppEnv env;
    TUploadRequest album;
    album.AccountID = u"1001"_s;
    album.Destination.AlbumID = u"100000000000000001"_s;
    TUploadRequest other = album;
    other.Destination.AlbumID = u"100000000000000002"_s;
    TUploadRequest wall = album;
    wall.Destination.Wall = true;
    TUploadRequest videos = album;
    videos.Kind = TUploadKind::Video;
    TUploadRequest page = album;
    page.Destination.PageID = u"5005"_s;
    const QStringList destinations{LedgerDestination(album), LedgerDestination(other),
                                   LedgerDestination(wall), LedgerDestination(videos),
                                   LedgerDestination(page)};
    EXPECT_EQ(QSet<QString>(destinations.begin(), destinations.end()).size(), 5);

    // Each entry's hash is SHA-256 of the decimal string of i, with an ID and link of a realistic
    // length.
    TSendLedger ledger;
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        TLedgerEntry e;
        e.Sha256 = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256);
        e.ID = u"10000000000000"_s + QString::number(i);
        e.Link = u"https://www.facebook.com/photo.php?fbid=10000000000000"_s + QString::number(i);
        e.Date = QDate(2026, 12, 13);
        ASSERT_TRUE(ledger.Add(LedgerDestination(album), e));
    }
    // An entry with only a hash and a date must still be kept and found.
    TLedgerEntry posted; // "already posted": no id, no link
    posted.Sha256 = QCryptographicHash::hash("posted", QCryptographicHash::Sha256);
    posted.Date = QDate(2026, 12, 13);
    ASSERT_TRUE(ledger.Add(LedgerDestination(album), posted));

    // A second ledger object reads what the first one wrote, so each Add is on disk by now.
    TSendLedger again; // a later start
    EXPECT_EQ(again.Count(), n + 1);
    // Hashing "7" matches the entry for i = 7, since the loop hashed QByteArray::number(i).
    const QByteArray one = QCryptographicHash::hash("7", QCryptographicHash::Sha256);
    EXPECT_TRUE(again.Contains(LedgerDestination(album), one));
    EXPECT_TRUE(again.Contains(LedgerDestination(album), posted.Sha256));
    EXPECT_FALSE(again.Contains(LedgerDestination(other), one));
    // Holds is false for a destination with no entries at all.
    EXPECT_FALSE(again.Holds(LedgerDestination(other)));
    // Hashes, not files: about 150 bytes a file with a Graph-long id and link.
    const qint64 size = QFileInfo(again.Path()).size();
    // The average over all 201 entries must stay under 220 bytes.
    EXPECT_LT(size / (n + 1), 220) << size;
    EXPECT_EQ(QFile(again.Path()).permissions() & 0x0077, 0);

    // A failed write leaves the ledger on disk as it was.
    const QByteArray before = ReadAll(again.Path());
    // The link alone is longer than the whole file plus 4096 characters, so writing it must pass
    // the limit of current size + 1024.
    TLedgerEntry big;
    big.Sha256 = QCryptographicHash::hash("big", QCryptographicHash::Sha256);
    big.Link = QString(before.size() + 4096, u'l');
    EXPECT_TRUE(FailsUnderSizeLimit([&] { return again.Add(LedgerDestination(wall), big); },
                                    rlim_t(before.size() + 1024)));
    EXPECT_EQ(ReadAll(again.Path()), before);
}

// ---------------------------------------------------------------- with the sandbox

namespace {

struct BatchTest : UploadFixture {
    // Photos chosen, the account, the album named, then the upload step.
    void SendTo(const QStringList &photos, const QString &album, const QStringList &captions = {}) {
        ChoosePhotos(photos, captions);
        AlbumStep();
        ASSERT_TRUE(SelectAlbum(album));
        main->btnNextClick();
        ASSERT_EQ(main->WizardWindow(), wwUploading);
    }
    // Counts the photos the sandbox service has stored, over every album.
    int StoredPhotos() const { return int(service->State()["photos"].size()); }
};

} // namespace

// Three files fail: one connection dropped, one 503, one with Facebook's
// "try again" answer every time. The first two go through on their second
// try; the third fails, and "Retry failed" sends exactly that one.
TEST_F(BatchTest, RetriesThenRetryFailedCountsTheWholeBatch) {
    // OnFileBegin is wrapped so that faults are armed just before each file's first try. Index 0
    // gets one drop and index 1 one busy answer. Index 2 gets four unavailable answers, one more
    // than its three retries, so it ends failed.
    StartProgram();
    SendTo(Photos(4), u"Trip to the Coast(5)"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s});
    TUploadRun *run = Progress()->Run();
    const auto begin = run->OnFileBegin;
    // The original callback is captured by value and called at the end, so the progress page still
    // sees each file begin. Calling run->OnFileBegin instead would call this lambda again.
    run->OnFileBegin = [&, begin](int index) {
        if (index == 0)
            service->FailNext("photos.upload", 1, sandbox::FaultMode::Drop);
        if (index == 1)
            service->FailNext("photos.upload", 1, sandbox::FaultMode::Busy);
        if (index == 2)
            service->FailNext("photos.upload", 4, sandbox::FaultMode::Unavailable);
        begin(index);
    };
    ASSERT_TRUE(RunEnds());
    // Restored before the retry run, so no faults are armed then.
    run->OnFileBegin = begin;
    const QStringList log = Progress()->LogLines();
    const QStringList retries = log.filter(u"trying again in"_s);
    // Five retry lines: one each for #1 and #2, and three for #3.
    ASSERT_EQ(retries.size(), 5) << log.join(u'\n').toStdString();
    EXPECT_TRUE(retries[0].startsWith(u"#1 did not go through (connection closed"_s));
    EXPECT_TRUE(retries[1].startsWith(u"#2 did not go through (HTTP 503"_s));
    EXPECT_TRUE(retries[2].startsWith(u"#3 did not go through (Service temporarily"_s));
    // retries[4] is #3's last retry.
    EXPECT_TRUE(retries[4].endsWith(u"(try 3 of 3)."_s));
    // The dropped photo and the one answered by a busy front end had gone
    // out whole; Facebook's own "try again" answer says it was not taken.
    EXPECT_EQ(
        log.filter(u"may appear twice"_s),
        (QStringList{u"#1 went out whole before its answer was lost: it may appear twice."_s,
                     u"#2 went out whole before its answer was lost: it may appear twice."_s}));
    TfrmFinished *results = Results();
    EXPECT_EQ(results->lblCountInfo->text(), u"3 files upload succeeded."_s);
    EXPECT_EQ(results->lblFailedInfo->text(), u"1 file upload failed."_s);
    ASSERT_TRUE(results->btnRetryFailed->isVisibleTo(results));
    EXPECT_EQ(StoredPhotos(), 3);

    // Retry failed sends only #3 with its caption "c", and the results count the whole batch: four
    // sent, none failed.
    results->btnRetryFailed->click();
    EXPECT_EQ(main->WizardWindow(), wwUploading);
    ASSERT_TRUE(RunEnds());
    // The log now holds only the retry run's upload lines.
    EXPECT_EQ(Progress()->LogLines().filter(u"Uploading #"_s), QStringList{u"Uploading #3 [c]"_s});
    EXPECT_EQ(results->lblCountInfo->text(), u"4 files upload succeeded."_s);
    EXPECT_EQ(results->lblFailedInfo->text(), u"0 files upload failed."_s);
    EXPECT_FALSE(results->btnRetryFailed->isVisibleTo(results));
    // Every photo once, the retried one with its caption, in the same album.
    const json state = service->State();
    ASSERT_EQ(state["photos"].size(), 4u);
    QStringList captions;
    // Every stored photo must share the first photo's album id.
    for (const json &p : state["photos"]) {
        captions << Q(p["caption"].get<std::string>());
        EXPECT_EQ(p["aid"], state["photos"][0]["aid"]);
    }
    // Sorted, because the test does not depend on arrival order.
    captions.sort();
    EXPECT_EQ(captions, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
}

// The same five photos chosen again: for the same album they are marked and
// the question comes once; for another album neither.
TEST_F(BatchTest, TheSamePhotosForTheSameAlbumAreMarkedAndAskedAbout) {
    StartProgram();
    const QStringList photos = Photos(5);
    SendTo(photos, u"Trip to the Coast(5)"_s);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(StoredPhotos(), 5);
    // The ledger is polled rather than read once.
    EXPECT_TRUE(WaitFor([] { return TSendLedger().Count() == 5; }));
    // A first send to an album asks nothing.
    EXPECT_TRUE(boxes->Keys.isEmpty()) << boxes->Keys.join(u',').toStdString();

    // Start over with the same photos, to the same album; "No" leaves them out.
    boxes->Answers = {mrYes}; // upload more
    // Answers the "upload more" question, then clears Keys so only later questions are checked.
    // The next answer, No, leaves the already-sent photos out.
    main->btnFinishedClick();
    boxes->Keys.clear();
    boxes->Answers = {mrNo};
    SendTo(photos, u"Trip to the Coast(10)"_s);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(boxes->Keys, QStringList{u"MsgBox.SendAgainAlbum"_s});
    // Still five: the No answer kept all five from being sent again.
    EXPECT_EQ(StoredPhotos(), 5);
    for (const QString &path : photos)
        EXPECT_TRUE(frmUploadPhotos()->IsMarkedSent(path)) << path.toStdString();
    EXPECT_TRUE(frmUploadPhotos()->FileItem(0)->Extension().contains(u"Already sent"_s));
    EXPECT_TRUE(Progress()->LogLines().contains(u"5 files already sent there are left out."_s));

    // Another album: no question, no marks, all five go.
    boxes->Answers = {mrYes};
    // A different album: no question is asked, no photo is marked, and all five go, for ten stored
    // in all.
    main->btnFinishedClick();
    boxes->Keys.clear();
    SendTo(photos, u"Wall Photos(3)"_s);
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(boxes->Keys.isEmpty()) << boxes->Keys.join(u',').toStdString();
    for (const QString &path : photos)
        EXPECT_FALSE(frmUploadPhotos()->IsMarkedSent(path));
    EXPECT_EQ(StoredPhotos(), 10);
}

// The run is written down as it goes and forgotten once its results are
// left; a run cut off is offered at the next start and finishes only what
// was not sent.
TEST_F(BatchTest, ARunCutOffIsOfferedAndFinished) {
    // The third upload is held for 60 s, and the run is abandoned while it is on the wire.
    StartProgram();
    const QStringList photos = Photos(4);
    SendTo(photos, u"Trip to the Coast(5)"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s});
    // The third photo's answer never comes: the program is "killed" then.
    TUploadRun *run = Progress()->Run();
    const auto begin = run->OnFileBegin;
    run->OnFileBegin = [&, begin](int index) {
        if (index == 2)
            service->DelayNext("photos.upload", 1, 60000);
        begin(index);
    };
    // Waits until two photos are stored and the third has started.
    ASSERT_TRUE(WaitFor([&] { return StoredPhotos() == 2 && run->Outcome().Started == 3; }));
    // Gives the run time to write its record before the record is read.
    QTest::qWait(300);
    auto record = LoadRunRecord();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->Ended);
    // OnWire holds index 2, the held file. NotSent lists 2 and 3, and the token must not be in the
    // file.
    EXPECT_EQ(record->OnWire, 2);
    EXPECT_EQ(record->NotSent(), (QList<int>{2, 3}));
    EXPECT_FALSE(ReadAll(RunRecordPath()).contains(Token().toUtf8()));
    // The window goes without a word, as a killed program would.
    run->OnFileBegin = nullptr;
    boxes.reset();
    main.reset();
    // Releasing the held request lets the third upload land after all, so three are stored.
    service->ResetControls();
    ASSERT_TRUE(WaitFor([&] { return StoredPhotos() == 3; })); // the held one arrived after all

    // The next start offers the two photos; yes sends just those.
    GlobalSettings()->SetSettingstring(u"Token.0"_s, Token());
    GlobalSettings()->SetSettingstring(Token() + u".id"_s, record->Request.AccountID);
    boxes = std::make_unique<TBoxes>();
    boxes->Answers = {mrYes};
    // The new form asks ResumeRun, answered Yes, and goes straight to the upload step.
    main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
    ASSERT_TRUE(WaitFor([&] { return main->WizardWindow() == wwUploading; }));
    EXPECT_EQ(boxes->Keys, QStringList{u"MsgBox.ResumeRun"_s});
    ASSERT_TRUE(RunEnds());
    const QStringList log = Progress()->LogLines();
    // Only #3 and #4 are sent again.
    EXPECT_EQ(log.filter(u"Uploading #"_s),
              (QStringList{u"Uploading #3 [c]"_s, u"Uploading #4 [d]"_s}));
    EXPECT_TRUE(
        log.contains(u"#3 was being sent when the last run stopped: it may appear twice."_s));
    EXPECT_EQ(Results()->lblCountInfo->text(), u"4 files upload succeeded."_s);
    // Five stored: #3 twice, from the held request and the resend, and the others once.
    EXPECT_EQ(StoredPhotos(), 5); // the one on the wire twice, the others once
    ASSERT_TRUE(LoadRunRecord());
    // The record stays, marked Ended, until the results page is left.
    EXPECT_TRUE(LoadRunRecord()->Ended);
    boxes->Answers = {mrYes};
    main->btnFinishedClick(); // leaving the results forgets the run
    EXPECT_FALSE(QFile::exists(RunRecordPath()));
}

// A run finished at the next start sends its photos with the options the
// person chose on the photo step, although that step is not shown again.
TEST_F(BatchTest, AFinishedRunKeepsTheChosenPhotoOptions) {
    // Writes a 2600 × 2000 PNG and a wall record for it, with the photo size setting "original".
    StartProgram();
    const QString large = tmp.filePath(u"large.png"_s);
    QImage image(2600, 2000, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    ASSERT_TRUE(image.save(large));
    TRunRecord record;
    record.Request.AccountID = Q(service->Accounts()[0].id);
    record.Request.Destination.AlbumID = kJustOnWallMarker;
    record.Request.Destination.Wall = true;
    record.Request.Files.append({large, u"big"_s, {}, {}});
    record.Files.append(TUploadFileResult());
    record.Started = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(SaveRunRecord(record));
    boxes.reset();
    main.reset();
    GlobalSettings()->SetSettingstring(u"Token.0"_s, Token());
    GlobalSettings()->SetSettingstring(Token() + u".id"_s, record.Request.AccountID);
    GlobalSettings()->SetSettingstring(u"Upload.PhotoSize"_s, u"original"_s);
    boxes = std::make_unique<TBoxes>();
    boxes->Answers = {mrYes};
    main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
    ASSERT_TRUE(WaitFor([&] { return main->WizardWindow() == wwUploading; }));
    ASSERT_TRUE(RunEnds());
    ASSERT_EQ(StoredPhotos(), 1);
    const json photo = service->State()["photos"][0];
    EXPECT_EQ(photo["original_name"], "large.png") << photo.dump();
    // The stored name and size match the file on disk, so it was sent without being changed.
    EXPECT_EQ(photo["bytes"].get<qint64>(), QFileInfo(large).size());
}

// Saves a three-file record for the sandbox account, then starts a new form and answers No to
// resuming it.
TEST_F(BatchTest, ARunCutOffAndRefusedIsForgotten) {
    StartProgram();
    TRunRecord record = SampleRecord(3);
    record.Request.AccountID = Q(service->Accounts()[0].id);
    ASSERT_TRUE(SaveRunRecord(record));
    boxes.reset();
    main.reset();
    boxes = std::make_unique<TBoxes>();
    boxes->Answers = {mrNo};
    main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
    // The test waits until the question has been asked.
    ASSERT_TRUE(WaitFor([&] { return !boxes->Keys.isEmpty(); }));
    EXPECT_EQ(boxes->Keys, QStringList{u"MsgBox.ResumeRun"_s});
    EXPECT_EQ(main->WizardWindow(), wwSwitch);
    // Refusing deletes the record, leaves the wizard at wwSwitch and sends nothing.
    EXPECT_FALSE(QFile::exists(RunRecordPath()));
    EXPECT_EQ(StoredPhotos(), 0);
}
