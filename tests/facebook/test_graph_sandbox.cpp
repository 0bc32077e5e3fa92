// The Graph client against the sandbox: every class of error answer, the chunked video
// protocol with faults, and long lists over several answer pages.

#include "FacebookSandbox.h"
#include "FacebookTestSupport.h"
#include "facebook/FacebookGraph.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

int Finals(const StateLog &log) {
    int n = 0;
    for (const auto &e : log)
        n += IsFinal(e.second) ? 1 : 0;
    return n;
}

// Returns the SHA-256 of the file's contents, or an empty array if the file can't be opened or
// read.
QByteArray FileHash(const QString &path) {
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

// Each test gets a fresh sandbox in a temporary directory, plus a token for alice with four
// permissions. The graph and video hosts are taken from the sandbox, and the client's state
// changes and requested waits are logged.
class GraphClientOnSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        service = std::make_unique<sandbox::FacebookSandbox>(
            dir.filePath(QStringLiteral("sbx")).toStdString());
        // A failed ASSERT in SetUp stops the test before its body runs.
        ASSERT_TRUE(service->Start()) << service->ErrorText();
        token = QString::fromStdString(service->IssueGraphToken(
            "alice@example.com",
            {"pages_show_list", "pages_read_engagement", "pages_manage_posts", "publish_video"}));
        ASSERT_FALSE(token.isEmpty());
        graph.SetEndpoints(
            {QStringLiteral("v27.0"), Q(service->GraphHostURL()), Q(service->GraphVideoHostURL())});
        graph.SetAccessToken(token);
        graph.OnMethodStateChanged = [this](QObject *, const QString &m,
                                            TFacebookConnectionState s) { log.emplace_back(m, s); };
        // Records each wait the client asks for, then runs the step on the next event-loop turn,
        // so retries take no real time.
        graph.SetDelayFunction([this](int ms, std::function<void()> step) {
            delays.push_back(ms);
            QTimer::singleShot(0, &graph, std::move(step));
        });
    }

    // Runs one call to its end; true when it succeeded.
    bool Run(const std::function<void()> &call, int ms = 60000) {
        // The log is cleared first, so the checks below cover only this call. The EXPECTs record
        // failures but do not stop Run; it still returns whether the last state was csSuccessed.
        log.clear();
        call();
        EXPECT_TRUE(WaitFor([this] { return Finals(log) > 0; }, ms)) << Describe(log).toStdString();
        Settle(50);
        EXPECT_EQ(Finals(log), 1) << Describe(log).toStdString();
        return !log.empty() && log.back().second == csSuccessed;
    }

    // Returns the first page whose CanPublish is set. It returns empty when GetPages fails or no
    // page can publish.
    QString PublishablePage() {
        if (!Run([this] { graph.GetPages(); }))
            return {};
        for (const TGraphPage &p : graph.Pages())
            if (p.CanPublish)
                return p.Id;
        return {};
    }

    QTemporaryDir dir;
    std::unique_ptr<sandbox::FacebookSandbox> service;
    QString token;
    TFacebookGraph graph;
    StateLog log;
    std::vector<int> delays;
};

} // namespace

// One row per named error of the sandbox: what the client makes of it.
TEST_F(GraphClientOnSandbox, EveryErrorAnswerHasItsClassMessageAndWait) {
    // The expected class for each preset name. Every preset the sandbox lists must have an entry
    // here, which the ASSERT_NE in the loop enforces.
    const std::map<std::string, TGraphFailure> expected = {
        {"unknown", TGraphFailure::Transient},
        {"service", TGraphFailure::Transient},
        {"transient_flag", TGraphFailure::Transient},
        {"app_limit", TGraphFailure::SlowDown},
        {"user_limit", TGraphFailure::SlowDown},
        {"throttle_9", TGraphFailure::SlowDown},
        {"throttle_341", TGraphFailure::SlowDown},
        {"throttle_613", TGraphFailure::SlowDown},
        {"page_limit", TGraphFailure::SlowDown},
        {"buc_limit", TGraphFailure::SlowDown},
        {"too_fast", TGraphFailure::SlowDown},
        {"blocked", TGraphFailure::StopRun},
        {"expired", TGraphFailure::SignInAgain},
        {"checkpoint", TGraphFailure::SignInAgain},
        {"password_changed", TGraphFailure::SignInAgain},
        {"not_authorized", TGraphFailure::SignInAgain},
        {"unconfirmed_user", TGraphFailure::SignInAgain},
        {"logged_out", TGraphFailure::SignInAgain},
        {"token_490", TGraphFailure::SignInAgain},
        {"invalid_token", TGraphFailure::SignInAgain},
        {"session_key", TGraphFailure::SignInAgain},
        {"confirm_identity", TGraphFailure::SignInAgain},
        {"no_role", TGraphFailure::PermissionMissing},
        {"permission", TGraphFailure::PermissionMissing},
        {"permission_10", TGraphFailure::PermissionMissing},
        {"permission_283", TGraphFailure::PermissionMissing},
        {"capability", TGraphFailure::FeatureOff},
        {"deprecated", TGraphFailure::FeatureOff},
        {"unsupported", TGraphFailure::Permanent},
        {"nonexisting_field", TGraphFailure::Permanent},
        {"unknown_path", TGraphFailure::Permanent},
        {"bad_image", TGraphFailure::FileRefused},
        {"no_file", TGraphFailure::FileRefused},
        {"duplicate", TGraphFailure::AlreadyPosted},
        {"already_posted", TGraphFailure::AlreadyPosted},
        {"offset", TGraphFailure::Transient},
        {"upload_timeout", TGraphFailure::Transient},
        {"video_retry", TGraphFailure::Transient},
        {"finish_retry", TGraphFailure::Transient},
        {"start_retry", TGraphFailure::Transient},
    };
    // Prints a table of each preset's result for a human reader. Only the EXPECT checks decide the
    // outcome.
    std::printf("%-18s %-22s %6s  %s\n", "preset", "class", "wait", "message");
    for (const sandbox::GraphErrorPreset &p : sandbox::GraphErrorPresets()) {
        SCOPED_TRACE(p.name);
        sandbox::GraphFault f;
        f.route = "me";
        f.preset = p.name;
        // For buc_limit, the wait is read from the usage header: 7 regain minutes become 420
        // seconds. Every other SlowDown preset expects 60 seconds.
        if (p.name == "buc_limit") {
            f.usage.buc = 100; // the wait comes from the usage header
            f.usage.regainMinutes = 7;
        }
        service->FailGraph(f);
        EXPECT_FALSE(Run([this] { graph.GetMe(); }));
        const TGraphError e = graph.LastError();
        std::printf("%-18s %-22s %5ds  %s\n", p.name.c_str(),
                    GraphFailureName(e.Class).toStdString().c_str(), e.WaitSeconds,
                    e.Reason.left(70).toStdString().c_str());
        const auto want = expected.find(p.name);
        ASSERT_NE(want, expected.end()) << "a preset without an expected class";
        EXPECT_EQ(e.Class, want->second) << GraphFailureName(e.Class).toStdString();
        EXPECT_EQ(e.Code, p.code);
        // The reason must start with the first ten characters of the preset's user message when it
        // has one, and of its plain message otherwise.
        EXPECT_TRUE(e.Reason.startsWith(Q(p.userMsg.empty() ? p.message : p.userMsg).left(10)))
            << e.Reason.toStdString();
        // Only SlowDown carries a wait; every other class expects 0 seconds.
        if (e.Class == TGraphFailure::SlowDown)
            EXPECT_EQ(e.WaitSeconds, p.name == "buc_limit" ? 7 * 60 : 60);
        else
            EXPECT_EQ(e.WaitSeconds, 0);
    }
    // And the call after a fault works again.
    EXPECT_TRUE(Run([this] { graph.GetMe(); })) << graph.LastErrorReason().toStdString();
}

TEST_F(GraphClientOnSandbox, UsageHeadersAreReadAfterEveryCall) {
    sandbox::GraphUsage u;
    u.app = 85;
    service->SetGraphUsage(u);
    // App usage 85 is the only figure set, so it is the highest.
    ASSERT_TRUE(Run([this] { graph.GetMe(); }));
    EXPECT_EQ(graph.Usage().HighestPercent, 85);
    u.app = 10;
    u.buc = 100;
    u.regainMinutes = 3;
    service->SetGraphUsage(u);
    // A different method reads the headers too. A buc of 100 now outranks app 10, and its regain
    // minutes come through.
    ASSERT_TRUE(Run([this] { graph.GetPermissions(); }));
    EXPECT_EQ(graph.Usage().HighestPercent, 100);
    EXPECT_EQ(graph.Usage().RegainMinutes, 3);
}

TEST_F(GraphClientOnSandbox, SixtyPagesAndOneHundredThirtyAlbumsOverSeveralAnswerPages) {
    // Counts the pages alice already has, so that exactly enough are generated to reach sixty.
    const int own = int(service->GraphPages("alice@example.com").size());
    service->SetGeneratedPages("alice@example.com", 60 - own);
    // Clears the request log so that it counts only GetPages' requests. At least three requests
    // shows the list spanned several answer pages.
    service->ClearRequests();
    ASSERT_TRUE(Run([this] { graph.GetPages(); })) << graph.LastErrorReason().toStdString();
    EXPECT_EQ(graph.Pages().size(), 60);
    EXPECT_GE(service->Requests().size(), 3u);
    QSet<QString> ids;
    for (const TGraphPage &p : graph.Pages())
        ids.insert(p.Id);
    // Sixty distinct ids show that no page was repeated across answer pages.
    EXPECT_EQ(ids.size(), 60);

    QString page;
    for (const TGraphPage &p : graph.Pages())
        if (p.CanPublish && page.isEmpty())
            page = p.Id;
    ASSERT_FALSE(page.isEmpty());
    // The first read only learns how many albums the page already has, so that 130 can be reached
    // exactly.
    ASSERT_TRUE(Run([&] { graph.GetAlbums(page); })) << graph.LastErrorReason().toStdString();
    const int before = int(graph.Albums().size());
    service->SetGeneratedAlbums(page.toStdString(), 130 - before);
    service->ClearRequests();
    ASSERT_TRUE(Run([&] { graph.GetAlbums(page); })) << graph.LastErrorReason().toStdString();
    EXPECT_EQ(graph.Albums().size(), 130);
    EXPECT_GE(service->Requests().size(), 5u);
}

TEST_F(GraphClientOnSandbox, SixtyFourMebibytesArriveInTheServersWindowsThroughFaults) {
    const QString page = PublishablePage();
    ASSERT_FALSE(page.isEmpty());
    const QString file = dir.filePath(QStringLiteral("clip.mp4"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 64 blocks of 1 MiB, each from its own Noise seed.
        for (int i = 0; i < 64; ++i)
            f.write(Noise(1024 * 1024, i));
    }
    // The 3rd chunk meets an offset mismatch (the server names its window), a later one
    // loses its connection mid-body, and another meets 1363030.
    sandbox::GraphFault mismatch;
    mismatch.route = "videos.transfer";
    mismatch.at = 3;
    mismatch.preset = "offset";
    // The faults are numbered by transfer on the videos.transfer route: an offset mismatch at 3, a
    // body cut off at 5, and a 1363030 timeout at 8.
    service->FailGraph(mismatch);
    sandbox::GraphFault drop;
    drop.route = "videos.transfer";
    drop.at = 5;
    drop.kind = sandbox::GraphFault::DropMidBody;
    service->FailGraph(drop);
    sandbox::GraphFault timeout;
    timeout.route = "videos.transfer";
    timeout.at = 8;
    timeout.preset = "upload_timeout";
    service->FailGraph(timeout);
    std::vector<qint64> progress;
    graph.OnProgressEvent = [&](QObject *, qint64 total, qint64 done) {
        // Every progress report must give the whole file as its total.
        EXPECT_EQ(total, 64 * 1024 * 1024);
        progress.push_back(done);
    };
    service->ClearRequests();
    ASSERT_TRUE(Run([&] {
        graph.UploadVideo(page, file, QStringLiteral("Harbour"), QStringLiteral("At dusk"));
    })) << graph.LastErrorReason().toStdString();
    // Only two waits are expected. The mismatch resumes without a wait.
    EXPECT_EQ(delays.size(), 2u); // the dropped chunk and the timed-out one
    const QString stored = Q(service->GraphFilePath(graph.LastVideo().Id.toStdString()));
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(QFileInfo(stored).size(), 64 * 1024 * 1024);
    // The stored file must match the source byte for byte, compared by hash.
    EXPECT_EQ(FileHash(stored), FileHash(file));
    EXPECT_TRUE(graph.LastVideo().Link.startsWith(QStringLiteral("https://www.facebook.com/")));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 64 * 1024 * 1024);

    // Each transfer sent exactly the window the server had named: walking the received
    // transfers in order, each is either the next window (1 MiB first, then 5 MiB) or a
    // resend of the one before, and none reaches past its window (one cut off brings less).
    const qint64 size = 64 * 1024 * 1024;
    // covered is where the next new window must begin. lastStart and lastEnd describe the window
    // of the previous transfer, so a resend can be checked against it.
    qint64 covered = 0, lastStart = -1, lastEnd = -1;
    int transfers = 0, resends = 0;
    for (const sandbox::ReceivedRequest &r : service->Requests()) {
        qint64 start = -1, length = -1;
        for (const sandbox::FormPart &p : r.parts) {
            if (p.name == "start_offset")
                start = std::stoll(p.value);
            if (p.name == "video_file_chunk")
                length = p.length >= 0 ? p.length : qint64(p.value.size());
        }
        if (start < 0 || length < 0)
            continue;
        ++transfers;
        // A resend repeats the previous start and must stay within that same window.
        if (start == lastStart) {
            ++resends;
            EXPECT_LE(start + length, lastEnd) << "transfer " << transfers;
            continue;
        }
        EXPECT_EQ(start, covered) << "transfer " << transfers;
        // The first window is 1 MiB and later ones are 5 MiB, capped at the file size. Windows end
        // at 1, 6, 11, …, 61 and finally 64 MiB.
        const qint64 end = covered == 0 ? 1024 * 1024 : std::min(covered + 5 * 1024 * 1024, size);
        EXPECT_LE(start + length, end) << "transfer " << transfers;
        lastStart = start;
        lastEnd = end;
        covered = end;
    }
    // The windows must together reach the end of the file.
    EXPECT_EQ(covered, size);
    EXPECT_GE(resends, 2); // after the mismatch and after 1363030 (the cut-off one may not count)
}

TEST_F(GraphClientOnSandbox, APermanentErrorEndsTheVideoWithItsReason) {
    const QString page = PublishablePage();
    ASSERT_FALSE(page.isEmpty());
    const QString file = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(WriteAll(file, Noise(3 * 1024 * 1024, 1)));
    // From the second transfer, the "unsupported" preset is expected to be classed as Permanent.
    sandbox::GraphFault f;
    f.route = "videos.transfer";
    f.at = 2;
    f.preset = "unsupported";
    service->FailGraph(f);
    EXPECT_FALSE(Run([&] { graph.UploadVideo(page, file, QStringLiteral("t"), QString()); }));
    EXPECT_EQ(graph.LastError().Class, TGraphFailure::Permanent);
    EXPECT_TRUE(graph.LastErrorReason().startsWith(QStringLiteral("Unsupported")))
        << graph.LastErrorReason().toStdString();
    // A permanent error ends the call without a single retry wait.
    EXPECT_TRUE(delays.empty());
}
