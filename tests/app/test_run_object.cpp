// The upload run on its own, without a window, against the sandbox through
// the REST publisher: its transitions, a video's wall post that answers
// slowly, stopping in every step, failing files, the wall album, a run that
// cannot start, and the gauges of a huge file.

#include "UploadTestUtil.h"
#include "app/uRestPublisher.h"
#include "app/uUploadRun.h"
#include "facebook/Facebook.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"

#include <QElapsedTimer>
#include <QTest>

using namespace uptest;
using namespace Qt::StringLiterals;

namespace {

using TStep = TUploadRun::TStep;

// Builds a fresh run on demand and records what it reports through its callbacks: log lines, each
// step reached with the time it began, the latest gauges, and how many times it ended.
struct RunTest : UploadFixture {
    std::unique_ptr<QWidget> owner; // holds the engine for the texts; never shown
    std::unique_ptr<TFacebook> client;
    std::unique_ptr<TUploadRun> run;
    QStringList log;
    QList<TStep> steps;
    QList<qint64> stepAt; // when each step began, on the test's clock
    QElapsedTimer clock;
    int ends = 0;
    TUploadGauges gauges;
    // Runs when a log line is written (a test spoils a later call from here).
    std::function<void(const QString &)> onLine;

    // Tears down in dependency order: the publisher keeps a raw pointer to the client, so the run
    // goes before the client. The app environment is then rebuilt from the current service's
    // profile text, so a fresh service is always the one used.
    void MakeRun() {
        if (!service)
            StartService();
        run.reset();
        client.reset();
        owner.reset();
        env.reset();
        env = std::make_unique<TAppEnv>(QByteArray::fromStdString(service->ProfileText()));
        owner = std::make_unique<QWidget>();
        auto *data = new TRqMultiLangData(owner.get());
        data->LoadBuiltinTables();
        auto *engine = new TRqEngine(owner.get());
        engine->SetLanguageData(data);
        client = std::make_unique<TFacebook>();
        client->SetGraphURL(Q(service->GraphURL()));
        client->SetRestURL(Q(service->RestURL()));
        client->SetVideoURL(Q(service->VideoURL()));
        // The publisher receives the client as a raw pointer, so the client must outlive the run;
        // TearDown keeps the same order.
        run = std::make_unique<TUploadRun>(std::make_unique<TRestPublisher>(client.get()));
        run->OnLog = [this](const QString &line) {
            log << line;
            if (onLine)
                onLine(line);
        };
        // Only the step moved to is kept, and stepAt grows in step with steps, so index i of each
        // describes the same transition.
        run->OnStep = [this](TStep, TStep to) {
            steps << to;
            stepAt << clock.elapsed();
        };
        run->OnGauges = [this](const TUploadGauges &g) { gauges = g; };
        run->OnEnd = [this](const TUploadOutcome &) { ++ends; };
        // Clearing happens after the callbacks are set, and the clock starts last, so stepAt
        // counts from the moment the run is ready.
        log.clear();
        steps.clear();
        stepAt.clear();
        ends = 0;
        gauges = {};
        clock.start();
    }

    // Wall is set only when the album equals the wall marker, and the marker itself is then kept
    // as AlbumID. A missing caption becomes empty: with two paths and captions {"First"}, the
    // second file gets caption "" and description "about ".
    TUploadRequest Request(TUploadKind kind, const QStringList &paths,
                           const QStringList &captions = {}, const QString &album = {}) {
        TUploadRequest r;
        r.Token = Token();
        r.Kind = kind;
        r.Destination.AlbumID = album;
        r.Destination.Wall = album == kJustOnWallMarker;
        for (int i = 0; i < paths.size(); ++i)
            r.Files.append({paths[i], captions.value(i), u"about "_s + captions.value(i), {}});
        return r;
    }
    TUploadRequest PhotosTo(const std::string &album, int n, const QStringList &captions = {}) {
        return Request(TUploadKind::Photo, Photos(n), captions, AlbumAid(album));
    }
    // Sizes of 60000, 61000, … bytes filled with 'a', 'b', … make every video distinct; they are
    // named v1.mov, v2.mov, ….
    QStringList Videos(int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) {
            out << tmp.filePath(u"v"_s + QString::number(i + 1) + u".mov"_s);
            WriteAll(out.last(), QByteArray(60000 + i * 1000, char('a' + i)));
        }
        return out;
    }

    // A service of its own for each case of a table.
    void FreshService() {
        // The sandbox directory is removed so the new service starts without the state of the last
        // one.
        service.reset();
        QDir(tmp.filePath(u"sbx"_s)).removeRecursively();
        StartService();
    }

    // Polls the run's step until it matches or the time, 30 s by default, runs out.
    bool InStep(TStep step, int ms = 30000) {
        return QTest::qWaitFor([&] { return run->Step() == step; }, ms);
    }
    bool Ends(int ms = 30000) { return InStep(TUploadRun::Finished, ms); }

    // The run goes first because it points at the client, and the owner goes before the base
    // fixture cleans up the rest.
    void TearDown() override {
        run.reset();
        client.reset();
        owner.reset();
        UploadFixture::TearDown();
    }
};

// Short names keep the step tables below readable.
constexpr TStep kCheck = TUploadRun::CheckProfile, kWall = TUploadRun::FindWallAlbum,
                kPause = TUploadRun::Pause, kSend = TUploadRun::SendFile,
                kCannot = TUploadRun::CannotStart, kRetry = TUploadRun::RetryWait,
                kEnd = TUploadRun::Finished, kStop = TUploadRun::Stopped;

} // namespace

TEST_F(RunTest, TransitionsFollowTheTable) {
    struct Case {
        const char *name;
        std::function<TUploadRequest(RunTest &)> request;
        std::function<void(sandbox::FacebookSandbox &)> spoil;
        QList<TStep> steps;
        int succeeded, failed;
    } cases[] = {
        {"two photos to an album",
         [](RunTest &t) { return t.PhotosTo("Trip to the Coast", 2); },
         {},
         {kCheck, kPause, kSend, kPause, kSend, kPause, kEnd},
         2,
         0},
        {"a photo to the wall",
         [](RunTest &t) {
             // A wall photo adds the wall album lookup right after the profile check.
             return t.Request(TUploadKind::Photo, t.Photos(1), {}, kJustOnWallMarker);
         },
         {},
         {kCheck, kWall, kPause, kSend, kPause, kEnd},
         1,
         0},
        {"a video",
         [](RunTest &t) { return t.Request(TUploadKind::Video, t.Videos(1)); },
         {},
         {kCheck, kPause, kSend, kPause, kEnd},
         1,
         0},
        {"a failing photo",
         [](RunTest &t) { return t.PhotosTo("Trip to the Coast", 1); },
         [](sandbox::FacebookSandbox &s) {
             // Four failures cover every try in the expected steps: four sends with three retry
             // waits between them, after which the file counts as failed.
             s.FailNext("photos.upload", 4, sandbox::FaultMode::Unavailable);
         },
         {kCheck, kPause, kSend, kRetry, kSend, kRetry, kSend, kRetry, kSend, kPause, kEnd},
         0,
         1},
        {"no file",
         [](RunTest &t) { return t.Request(TUploadKind::Photo, {}); },
         {},
         {kCheck, kPause, kEnd},
         0,
         0},
        {"an expired token",
         [](RunTest &t) {
             TUploadRequest r = t.PhotosTo("Trip to the Coast", 1);
             r.Token = u"expired"_s;
             return r;
         },
         {},
         {kCheck, kCannot},
         0,
         0},
        {"the wall album cannot be loaded",
         [](RunTest &t) {
             return t.Request(TUploadKind::Photo, t.Photos(1), {}, kJustOnWallMarker);
         },
         [](sandbox::FacebookSandbox &s) {
             // A dropped connection on the album lookup ends in CannotStart, with no file sent.
             s.FailNext("photos.getAlbums", 1, sandbox::FaultMode::Drop);
         },
         {kCheck, kWall, kCannot},
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh service and run, so faults and stored state do not leak between
        // cases.
        FreshService();
        MakeRun();
        // The fault is set before the start, so the first matching call receives it.
        if (c.spoil)
            c.spoil(*service);
        steps.clear();
        stepAt.clear();
        ends = 0;
        run->Start(c.request(*this));
        // Waits for at least the expected number of steps; the pause after it then shows that no
        // extra step follows.
        ASSERT_TRUE(QTest::qWaitFor([&] { return steps.size() >= c.steps.size(); }, 30000))
            << log.join(u'|').toStdString();
        QTest::qWait(700); // nothing follows the last step
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(run->Outcome().Succeeded, c.succeeded);
        EXPECT_EQ(run->Outcome().Failed, c.failed);
        // OnEnd is expected only for runs that reach Finished; a run that cannot start reports no
        // end.
        EXPECT_EQ(ends, c.steps.last() == kEnd ? 1 : 0);
        EXPECT_EQ(run->Outcome().Finished, c.steps.last() == kEnd);
        // Every pause lasts its 500 ms.
        for (int i = 0; i + 1 < steps.size(); ++i) {
            if (steps[i] == kPause) {
                // Allows 5 ms of timer inaccuracy below the nominal pause length.
                EXPECT_GE(stepAt[i + 1] - stepAt[i], TUploadRun::kPauseMs - 5) << i;
            }
        }
    }
}

TEST_F(RunTest, TheLogOfThreePhotosAndTheOutcome) {
    MakeRun();
    // The log shows the first caption without its trailing line break, an empty caption as "[]",
    // and the third with its non-ASCII letter and ampersand unchanged.
    run->Start(PhotosTo("Trip to the Coast", 3, {u"Beach\r\n"_s, u""_s, u"Dünen & Meer"_s}));
    ASSERT_TRUE(Ends());
    EXPECT_EQ(log, (QStringList{
                       u"Start to check user profile..."_s,
                       u"User profile verified."_s,
                       u"Alice Finch"_s,
                       u"Uploading #1 [Beach]"_s,
                       u"#1 Uploaded."_s,
                       u"Uploading #2 []"_s,
                       u"#2 Uploaded."_s,
                       u"Uploading #3 [Dünen & Meer]"_s,
                       u"#3 Uploaded."_s,
                       u"Finished"_s,
                   }));
    // Both counts read 3 and the total gauge 3000 of 3000, that is 1000 per file; the current
    // gauge only has to be full, so its own maximum is expected in both of its fields.
    EXPECT_EQ(gauges,
              (TUploadGauges{3, 3, 3000, 3000, gauges.CurrentMaximum, gauges.CurrentMaximum}));
    const TUploadOutcome &o = run->Outcome();
    EXPECT_EQ(o.Started, 3);
    ASSERT_EQ(o.Files.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(o.Files[i].State, TUploadFileResult::Sent);
        EXPECT_FALSE(o.Files[i].Link.isEmpty());
    }
    // The last link is the third file's link and also the picture the client last reported.
    EXPECT_EQ(o.LastLink, o.Files[2].Link);
    EXPECT_EQ(o.LastLink, client->LastUploadedPicture().link);
    EXPECT_TRUE(o.FailureLines.isEmpty());
}

// After a video the client posts it to the wall; the next file waits for that
// post, however long it takes and however it ends.
TEST_F(RunTest, AVideosWallPostEndsBeforeTheNextFileStarts) {
    struct Case {
        const char *name;
        bool slow; // the post answers 1.5 s late; else the connection drops
    } cases[] = {{"slow wall post", true}, {"dropped wall post", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshService();
        MakeRun();
        if (c.slow)
            service->DelayNext("me/feed", 1, 1500);
        else
            service->FailNext("me/feed", 1, sandbox::FaultMode::Drop);
        run->Start(Request(TUploadKind::Video, Videos(2), {u"First"_s, u"Second"_s}));
        ASSERT_TRUE(Ends());
        // Even with the post dropped, both videos count as sent and the steps are unchanged.
        EXPECT_EQ(steps, (QList<TStep>{kCheck, kPause, kSend, kPause, kSend, kPause, kEnd}));
        // The second file is announced only once, so it was not started a second time.
        EXPECT_EQ(log.count(u"Uploading #2 [Second]"_s), 1);
        EXPECT_EQ(run->Outcome().Succeeded, 2);
        EXPECT_EQ(run->Outcome().Failed, 0);
        const json state = service->State();
        ASSERT_EQ(state["videos"].size(), 2u);
        EXPECT_EQ(state["videos"][1]["title"], "Second");
        if (c.slow) {
            // The first file's step lasted as long as its wall post, and both
            // posts arrived whole.
            EXPECT_GE(stepAt[3] - stepAt[2], 1500);
            ASSERT_EQ(state["feed"].size(), 2u);
            EXPECT_EQ(state["feed"][0]["message"], "First");
            EXPECT_EQ(state["feed"][1]["message"], "Second");
        }
        // The second upload reached the service after the first post.
        QStringList calls;
        // Requests are listed in arrival order and sorted here by their target path.
        for (const sandbox::ReceivedRequest &r : service->Requests()) {
            const std::string t = r.target;
            if (t.find("me/feed") != std::string::npos)
                calls << u"feed"_s;
            else if (t.find("video/") != std::string::npos)
                calls << u"video"_s;
        }
        // The interleaved order shows that the second video was sent only after the first wall
        // post had ended.
        EXPECT_EQ(calls, (QStringList{u"video"_s, u"feed"_s, u"video"_s, u"feed"_s}));
    }
}

TEST_F(RunTest, StopInEveryStepEndsTheRunAndNothingFollows) {
    struct Case {
        const char *name;
        std::function<TUploadRequest(RunTest &)> request;
        std::function<void(sandbox::FacebookSandbox &)> hold; // keeps the step's call waiting
        std::function<bool(RunTest &)> ready;                 // the moment to stop
        int started, succeeded;
    } cases[] = {
        {"profile check", [](RunTest &t) { return t.PhotosTo("Trip to the Coast", 1); },
         [](sandbox::FacebookSandbox &s) { s.DelayNext("me", 1, 10000); },
         [](RunTest &t) { return t.run->Step() == kCheck; }, 0, 0},
        {"wall album lookup",
         [](RunTest &t) {
             return t.Request(TUploadKind::Photo, t.Photos(1), {}, kJustOnWallMarker);
         },
         [](sandbox::FacebookSandbox &s) { s.DelayNext("photos.getAlbums", 1, 10000); },
         [](RunTest &t) { return t.run->Step() == kWall; }, 0, 0},
        {"pause",
         [](RunTest &t) { return t.PhotosTo("Trip to the Coast", 2); },
         {},
         [](RunTest &t) { return t.run->Step() == kPause && t.run->Outcome().Started == 1; },
         1,
         1},
        {"photo upload", [](RunTest &t) { return t.PhotosTo("Trip to the Coast", 2); },
         [](sandbox::FacebookSandbox &s) { s.DelayNext("photos.upload", 1, 10000); },
         [](RunTest &t) { return t.run->Step() == kSend; }, 1, 0},
        {"a video's wall post",
         [](RunTest &t) {
             return t.Request(TUploadKind::Video, t.Videos(2), {u"a"_s, u"b"_s});
         },
         [](sandbox::FacebookSandbox &s) { s.DelayNext("me/feed", 1, 10000); },
         [](RunTest &t) {
             // The first video is already stored but the step is still Send, so the run is waiting
             // on that video's held wall post.
             return t.run->Step() == kSend && t.service->State()["videos"].size() == 1u;
         },
         1, 0},
        {"cannot start",
         [](RunTest &t) {
             TUploadRequest r = t.PhotosTo("Trip to the Coast", 1);
             r.Token = u"expired"_s;
             return r;
         },
         {},
         [](RunTest &t) { return t.run->Step() == kCannot; },
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshService();
        MakeRun();
        if (c.hold)
            c.hold(*service);
        run->Start(c.request(*this));
        // Polled until the case's moment to stop, for at most 30 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.ready(*this); }, 30000));
        if (c.hold)
            QTest::qWait(200); // the held call is on its way
        run->Stop();
        // Stop takes effect at once: the step changes and is reported before Stop returns.
        EXPECT_EQ(run->Step(), kStop);
        EXPECT_EQ(steps.last(), kStop);
        const QStringList logged = log;
        const qsizetype stepsSeen = steps.size();
        service->ResetControls(); // the held answer goes now and is not heard
        // Leaves time for any late answer or timer to show up in the log or the steps.
        QTest::qWait(800);
        EXPECT_EQ(log, logged);
        EXPECT_EQ(steps.size(), stepsSeen);
        // A stopped run never reports an end.
        EXPECT_EQ(ends, 0);
        const TUploadOutcome &o = run->Outcome();
        EXPECT_TRUE(o.Stopped);
        EXPECT_FALSE(o.Finished);
        EXPECT_EQ(o.Started, c.started);
        // The file in flight counts neither as sent nor as failed.
        EXPECT_EQ(o.Succeeded, c.succeeded);
        EXPECT_EQ(o.Failed, 0);
        EXPECT_FALSE(log.contains(u"Finished"_s));
        run->Stop(); // a second stop changes nothing
        EXPECT_EQ(steps.size(), stepsSeen);
    }
}

TEST_F(RunTest, FailingFilesAreLoggedTwiceCountedAndTheRunGoesOn) {
    struct Case {
        sandbox::FaultMode mode;
        QString reason; // the start of the second failure line
    } cases[] = {
        {sandbox::FaultMode::Unavailable, u"An unknown error occurred"_s},
        {sandbox::FaultMode::Drop, u"connection closed"_s},
        {sandbox::FaultMode::HtmlPage, u"HTTP 500 and an answer that is not understood"_s},
    };
    for (const Case &c : cases) {
        FreshService();
        MakeRun();
        // The second file fails.
        onLine = [&](const QString &line) {
            if (line == u"#1 Uploaded."_s)
                service->FailNext("photos.upload", 4, c.mode); // every try
        };
        run->Start(PhotosTo("Trip to the Coast", 3, {u"a"_s, u"b"_s, u"c"_s}));
        ASSERT_TRUE(Ends());
        const TUploadOutcome &o = run->Outcome();
        ASSERT_EQ(o.FailureLines.size(), 2);
        EXPECT_EQ(o.FailureLines[0], u"#2 [b] upload failed"_s);
        // Only the start of the line is fixed; the rest may add detail.
        EXPECT_TRUE(o.FailureLines[1].startsWith(c.reason)) << o.FailureLines[1].toStdString();
        // Both failure lines are also written to the log one after the other, followed at once by
        // the next file's start.
        const qsizetype at = log.indexOf(o.FailureLines[0]);
        ASSERT_GT(at, 0);
        EXPECT_EQ(log.value(at + 1), o.FailureLines[1]);
        EXPECT_EQ(log.value(at + 2), u"Uploading #3 [c]"_s);
        // Every retry logs one "did not go through" line, so their count equals the number of
        // retries.
        EXPECT_EQ(log.filter(u"#2 did not go through"_s).size(), TUploadRun::kRetries);
        EXPECT_EQ(o.Succeeded, 2);
        EXPECT_EQ(o.Failed, 1);
        EXPECT_TRUE(o.HasFailed());
        EXPECT_EQ(o.Files[1].State, TUploadFileResult::Failed);
        // For the unavailable fault the stored reason is the service's own message; in the other
        // modes it equals the second failure line.
        EXPECT_EQ(o.Files[1].Reason, c.mode == sandbox::FaultMode::Unavailable
                                         ? u"Service temporarily unavailable"_s
                                         : o.FailureLines[1]);
        EXPECT_EQ(o.Files[2].State, TUploadFileResult::Sent);
        // Cleared because the callback refers to this loop's case and must not run after it.
        onLine = nullptr;
    }
}

TEST_F(RunTest, AFileGoneBeforeItsTurnFailsWithItsNameAndTheRunGoesOn) {
    MakeRun();
    TUploadRequest request = PhotosTo("Trip to the Coast", 3);
    // The path stays in the request, but the file is missing when its turn comes.
    QFile::remove(request.Files[1].Path);
    run->Start(request);
    ASSERT_TRUE(Ends());
    const TUploadOutcome &o = run->Outcome();
    // value(1) yields an empty string if fewer than two failure lines were written.
    EXPECT_EQ(o.FailureLines.value(1),
              u"The file "_s + request.Files[1].Path + u" is gone or cannot be read."_s);
    EXPECT_EQ(o.Files[1].Failure, TPublishFailure::FileRefused);
    EXPECT_EQ(o.Succeeded, 2);
    EXPECT_EQ(o.Failed, 1);
}

TEST_F(RunTest, ThePhotoGoesToTheWallAlbumWhateverItsLetterCase) {
    // The wall album's stored name is changed to a different letter case; the run is still
    // expected to find it.
    StartService([](json &s) { s["albums"][0]["name"] = "WALL photos"; });
    MakeRun();
    run->Start(Request(TUploadKind::Photo, Photos(1), {u"wall"_s}, kJustOnWallMarker));
    ASSERT_TRUE(Ends());
    // The log names the album "Wall Photos", whatever name it has in the service.
    EXPECT_TRUE(log.contains(u"Loading [Wall Photos] album...."_s));
    EXPECT_TRUE(log.contains(u"Posting this photo on the wall....."_s));
    EXPECT_EQ(run->WallPhotosAlbumID(), AlbumAid("WALL photos"));
    int inWall = 0;
    const json state = service->State();
    // Each match adds 1, so the count shows exactly one photo placed in that album.
    for (const json &p : state["photos"])
        inWall += Q(p["aid"].get<std::string>()) == AlbumAid("WALL photos");
    EXPECT_EQ(inWall, 1);
}

// An expired token fails the profile check; an unavailable album list fails the wall album lookup.
TEST_F(RunTest, ARunThatCannotStartSaysWhyAndWaits) {
    struct Case {
        QString token;
        std::string fail; // a call of the service that fails
        QString first;    // the line after the start line
    } cases[] = {
        {u"expired"_s,
         {},
         u"The user profile could not be verified: Error validating access token"_s},
        {{},
         "photos.getAlbums",
         u"The [Wall Photos] album could not be loaded: Service temporarily unavailable"_s},
    };
    for (const Case &c : cases) {
        FreshService();
        MakeRun();
        if (!c.fail.empty())
            service->FailNext(c.fail, 1, sandbox::FaultMode::Unavailable);
        // Both cases ask for the wall, so the second one reaches the album lookup.
        TUploadRequest r = Request(TUploadKind::Photo, Photos(1), {}, kJustOnWallMarker);
        if (!c.token.isEmpty())
            r.Token = c.token;
        run->Start(r);
        ASSERT_TRUE(InStep(kCannot)) << log.join(u'|').toStdString();
        EXPECT_TRUE(log.contains(c.first)) << log.join(u'|').toStdString();
        EXPECT_EQ(log.last(),
                  u"The upload cannot start: click Cancel, then sign in to this account again."_s);
        // Still in CannotStart after 700 ms: the run waits and does not move on by itself.
        QTest::qWait(700);
        EXPECT_EQ(run->Step(), kCannot);
        EXPECT_FALSE(log.join(u'|').contains(u"Uploading"_s));
    }
}

TEST_F(RunTest, AProfileWithoutFirstAndLastNameLogsItsName) {
    // With both name parts emptied, the third log line is still expected to be the account's full
    // name.
    StartService([](json &s) {
        s["accounts"][0]["first_name"] = "";
        s["accounts"][0]["last_name"] = "";
    });
    MakeRun();
    run->Start(Request(TUploadKind::Video, Videos(1)));
    ASSERT_TRUE(Ends());
    EXPECT_EQ(log.value(2), u"Alice Finch"_s);
}

TEST_F(RunTest, AHugeSparseVideoKeepsBothGaugesInRange) {
    StartService();
    // Limiting the service to 4 MiB per second keeps the upload running long enough for the gauges
    // to be read mid-file.
    service->SetThrottle(4 * 1024 * 1024);
    MakeRun();
    const QString huge = tmp.filePath(u"huge.mov"_s);
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(3LL * 1024 * 1024 * 1024)); // sparse: no disk space used
    f.close();
    run->Start(Request(TUploadKind::Video, {huge}));
    // Waits until some bytes of the file have been counted.
    ASSERT_TRUE(QTest::qWaitFor([this] { return gauges.CurrentValue > 0; }, 30000));
    EXPECT_GT(gauges.CurrentMaximum, 0);
    EXPECT_LE(gauges.CurrentValue, gauges.CurrentMaximum);
    // Of a 3 GiB maximum only a few MB have been sent, so the value stays below 1 percent.
    EXPECT_LT(gauges.CurrentValue, gauges.CurrentMaximum / 100); // a few MB of 3 GiB
    // One file gives a total scale of 1000; a value under 10 is below 1 percent of it.
    EXPECT_EQ(gauges.TotalMaximum, 1000);
    EXPECT_GE(gauges.TotalValue, 0);
    EXPECT_LT(gauges.TotalValue, 10);
    EXPECT_EQ(gauges.Counted, 0);
    EXPECT_EQ(gauges.Count, 1);
    // Stops the run so it does not go on sending the rest of the 3 GiB file.
    run->Stop();
}
