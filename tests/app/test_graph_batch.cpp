// A batch to a Facebook Page that is never lost, through the Graph interface against the
// sandbox: a run cut off and finished at the next start (to the same Page and album or
// timeline, with the Page's token fetched again), a Page that no longer takes the files,
// "Retry failed", the ledger per Page and album, a video continued in its session, and
// no Page token in any file the program writes.

#include "UploadTestUtil.h"
#include "app/uAccountInfo.h"
#include "app/uGraphPublisher.h"
#include "app/uLogin.h"
#include "app/uPageAlbums.h"
#include "app/uRunRecord.h"
#include "app/uUploadRun.h"
#include "facebook/FacebookGraph.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace uptest;
using namespace Qt::StringLiterals;

namespace {

const QString kHarbour = u"10160000000000101"_s;    // Alice's Page, albums listed
const QString kBakery = u"10160000000000202"_s;     // Alice's other Page
const QString kSpringFair = u"10160000000001001"_s; // an album of the Harbour Photo Club

const std::vector<std::string> kScopes = {"pages_show_list", "pages_read_engagement",
                                          "pages_manage_posts", "publish_video"};

json GraphPhotos(const sandbox::FacebookSandbox &service) {
    return service.State()["graph"]["photos"];
}

QByteArray FileHash(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The program in Graph mode, its account saved as a sign-in saves it.
struct GraphBatch : UploadFixture {
    QString UserToken;

    void StartGraph() {
        StartService();
        Api = sandbox::ProfileApi::Graph;
        UserToken = Q(service->IssueGraphToken("alice@example.com", kScopes));
        StartProgram(UserToken);
    }
    TfrmPageAlbums *Destination() const {
        return qobject_cast<TfrmPageAlbums *>(main->WizardPage(wwAlbums));
    }
    TfrmAccountInfo *Accounts() const {
        return qobject_cast<TfrmAccountInfo *>(main->WizardPage(wwAccounts));
    }
    void AddAccount() {
        const QString token = UserToken;
        const TLoginRoutine old = RqSetLoginRoutine([token](QWidget *) { return token; });
        Accounts()->btnAddClick();
        RqSetLoginRoutine(old);
        ASSERT_EQ(Accounts()->GetSelectedToken(), token);
    }
    // From the accounts step, through the destination step, into the run.
    void SendTo(const QString &page, const QString &target) {
        main->ShowWindow(wwAlbums);
        TfrmPageAlbums *step = Destination();
        ASSERT_TRUE(step);
        ASSERT_TRUE(WaitFor([step] { return step->Loaded(); }));
        ASSERT_TRUE(step->Select(page, target)) << target.toStdString();
        main->btnNextClick();
        ASSERT_EQ(main->WizardWindow(), wwUploading);
    }
    std::string Log() const { return Progress()->LogLines().join(u'\n').toStdString(); }
    QByteArray PageToken(const QString &page) const {
        return QByteArray::fromStdString(
            service->PageToken(UserToken.toStdString(), page.toStdString()));
    }
    // The files that outlive a run: its record, the ledger and the settings.
    QMap<QString, QByteArray> KeptFiles() const {
        GlobalSettings()->UpdateSettingINI();
        return {{u"run.json"_s, ReadAll(RunRecordPath())},
                {u"sent.ledger"_s, ReadAll(TSendLedger().Path())},
                {u"setting.dat"_s, ReadAll(GlobalSettings()->SettingFilePath())}};
    }
    int GraphCalls(const std::string &path) const {
        int n = 0;
        for (const sandbox::ReceivedRequest &r : service->Requests())
            if (r.target.find(path) != std::string::npos)
                ++n;
        return n;
    }
};

} // namespace

// A run cut off in the middle of its third photo; the next start offers it, and "Yes"
// sends the two left to the same place with their captions and alt text, with the
// account's token from the saved account and the Page's token fetched anew. A Page that
// no longer takes the account's files says so, and the files stay listed as not sent.
TEST_F(GraphBatch, ARunCutOffIsFinishedOnTheSamePage) {
    struct Case {
        const char *what;
        QString target;
        QString album; // as the sandbox records it
        bool pageClosed;
    };
    const Case cases[] = {
        {"album", kSpringFair, kSpringFair, false},
        {"timeline", kJustOnWallMarker, QString(), false},
        // (last: the Page stays closed)
        {"Page closed to the account", kSpringFair, kSpringFair, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!service)
            StartGraph();
        else
            StartProgram(UserToken);
        const size_t before = GraphPhotos(*service).size();
        ChoosePhotos(Photos(4, u"cut%1-"_s.arg(++n)), {u"a\n"_s, u"b\n"_s, u"c\n"_s, u"d\n"_s});
        AddAccount();
        SendTo(kHarbour, c.target);
        // The program is "killed" as the third photo begins.
        TUploadRun *run = Progress()->Run();
        const auto begin = run->OnFileBegin;
        run->OnFileBegin = [run, begin](int index) {
            begin(index);
            if (index == 2)
                run->Stop();
        };
        ASSERT_TRUE(WaitFor([run] { return run->Step() == TUploadRun::Stopped; })) << Log();
        run->OnFileBegin = begin;
        ASSERT_EQ(GraphPhotos(*service).size(), before + 2);
        std::optional<TRunRecord> record = LoadRunRecord();
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->Ended);
        EXPECT_EQ(record->OnWire, 2);
        EXPECT_EQ(record->NotSent(), (QList<int>{2, 3}));
        EXPECT_EQ(record->Request.Destination.PageID, kHarbour);
        EXPECT_FALSE(record->Request.AccountID.isEmpty());
        // The photo page reads alt text from a photo's metadata; here the record gives it.
        record->Request.Files[3].AltText = u"Two gulls on a post"_s;
        ASSERT_TRUE(SaveRunRecord(*record));
        main.reset();
        boxes.reset();
        if (c.pageClosed)
            service->SetPageTasks(kHarbour.toStdString(), {"ANALYZE"});
        service->ClearRequests();

        boxes = std::make_unique<TBoxes>();
        boxes->Answers = {mrYes};
        main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
        ASSERT_TRUE(WaitFor([&] { return main->WizardWindow() == wwUploading; }));
        EXPECT_EQ(boxes->Keys, QStringList{u"MsgBox.ResumeRun"_s});
        ASSERT_TRUE(RunEnds()) << Log();
        const QStringList log = Progress()->LogLines();
        // The Page's token came from the Page list again.
        EXPECT_GE(GraphCalls("/me/accounts"), 1);
        const TUploadOutcome outcome = Progress()->Outcome();
        if (c.pageClosed) {
            EXPECT_EQ(GraphPhotos(*service).size(), before + 2);
            EXPECT_TRUE(log.contains(
                u"The upload ended: This account can no longer publish to the chosen Page."_s))
                << Log();
            EXPECT_EQ(Results()->lblCountInfo->text(), u"2 files upload succeeded."_s);
            EXPECT_EQ(Results()->lblFailedInfo->text(), u"2 files upload failed."_s);
            for (int i : {2, 3}) {
                EXPECT_EQ(outcome.Files[i].State, TUploadFileResult::Failed);
                EXPECT_EQ(outcome.Files[i].Reason,
                          u"This account can no longer publish to the chosen Page."_s);
            }
            EXPECT_EQ(outcome.FailureLines.size(), 4);
            EXPECT_TRUE(Results()->btnRetryFailed->isVisibleTo(Results()));
            main.reset();
            continue;
        }
        EXPECT_EQ(log.filter(u"Uploading #"_s),
                  (QStringList{u"Uploading #3 [c]"_s, u"Uploading #4 [d]"_s}));
        EXPECT_TRUE(
            log.contains(u"#3 was being sent when the last run stopped: it may appear twice."_s))
            << Log();
        EXPECT_EQ(Results()->lblCountInfo->text(), u"4 files upload succeeded."_s);
        json photos = GraphPhotos(*service);
        ASSERT_EQ(photos.size(), before + 4);
        photos.erase(photos.begin(), photos.begin() + long(before));
        QStringList captions;
        for (const json &p : photos) {
            captions << Q(p["caption"].get<std::string>());
            EXPECT_EQ(p["page"], kHarbour.toStdString());
            EXPECT_EQ(Q(p["album"].get<std::string>()), c.album);
        }
        EXPECT_EQ(captions, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
        EXPECT_EQ(photos[3]["alt_text_custom"], "Two gulls on a post");
        // No Page token in what the program keeps on disk.
        const QByteArray pageToken = PageToken(kHarbour);
        ASSERT_FALSE(pageToken.isEmpty());
        const QMap<QString, QByteArray> kept = KeptFiles();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            EXPECT_FALSE(it.value().isEmpty()) << it.key().toStdString();
            EXPECT_FALSE(it.value().contains(pageToken)) << it.key().toStdString();
        }
        EXPECT_FALSE(kept[u"run.json"_s].contains(UserToken.toUtf8()));
        EXPECT_FALSE(kept[u"sent.ledger"_s].contains(UserToken.toUtf8()));
        main.reset();
    }
}

// Three photos, the second refused with "try again" every time: after its retries it
// fails, and "Retry failed" sends exactly that one to the same album with its caption.
TEST_F(GraphBatch, RetryFailedSendsTheFailedFileToTheSamePlace) {
    StartGraph();
    ChoosePhotos(Photos(3), {u"a\n"_s, u"b\n"_s, u"c\n"_s});
    sandbox::GraphFault fault;
    fault.route = "photos";
    fault.at = 2;
    fault.count = 1 + TUploadRun::kRetries;
    fault.preset = "service";
    service->FailGraph(fault);
    SendTo(kHarbour, kSpringFair);
    ASSERT_TRUE(RunEnds()) << Log();
    TfrmFinished *results = Results();
    EXPECT_EQ(results->lblCountInfo->text(), u"2 files upload succeeded."_s);
    EXPECT_EQ(results->lblFailedInfo->text(), u"1 file upload failed."_s);
    ASSERT_TRUE(results->btnRetryFailed->isVisibleTo(results));

    results->btnRetryFailed->click();
    ASSERT_TRUE(RunEnds()) << Log();
    EXPECT_EQ(Progress()->LogLines().filter(u"Uploading #"_s), QStringList{u"Uploading #2 [b]"_s});
    EXPECT_EQ(results->lblCountInfo->text(), u"3 files upload succeeded."_s);
    EXPECT_EQ(results->lblFailedInfo->text(), u"0 files upload failed."_s);
    EXPECT_FALSE(results->btnRetryFailed->isVisibleTo(results));
    const json photos = GraphPhotos(*service);
    ASSERT_EQ(photos.size(), 3u);
    QStringList captions;
    for (const json &p : photos) {
        captions << Q(p["caption"].get<std::string>());
        EXPECT_EQ(p["page"], kHarbour.toStdString());
        EXPECT_EQ(p["album"], kSpringFair.toStdString());
    }
    EXPECT_EQ(captions, (QStringList{u"a"_s, u"c"_s, u"b"_s}));
}

// The ledger keys a Page's album by both: the same photos chosen again are marked and
// asked about for the same album only, not for another album of the Page, its timeline,
// or an album of the same name on another Page.
TEST_F(GraphBatch, TheSamePhotosAreAskedAboutOnlyForTheSamePageAlbum) {
    StartGraph();
    // "Generated album 1" on both Pages, under different ids.
    service->SetGeneratedAlbums(kHarbour.toStdString(), 1);
    service->SetGeneratedAlbums(kBakery.toStdString(), 1);
    service->SetPageAlbumsRefused(kBakery.toStdString(), false);
    const QString harbourAlbum = kHarbour + u"770001"_s;
    const QString bakeryAlbum = kBakery + u"770001"_s;
    const QStringList photos = Photos(2);
    ChoosePhotos(photos);
    SendTo(kHarbour, harbourAlbum);
    ASSERT_TRUE(RunEnds()) << Log();
    ASSERT_EQ(GraphPhotos(*service).size(), 2u);
    ASSERT_TRUE(WaitFor([] { return TSendLedger().Count() == 2; }));

    struct Case {
        const char *what;
        QString page, target;
        QString asked; // the question, if any
    };
    const Case cases[] = {
        {"the same album", kHarbour, harbourAlbum, u"MsgBox.SendAgainAlbum"_s},
        {"another album of the Page", kHarbour, kSpringFair, {}},
        {"the Page's timeline", kHarbour, kJustOnWallMarker, {}},
        {"the Page's timeline again", kHarbour, kJustOnWallMarker, u"MsgBox.SendAgainPageWall"_s},
        {"the same album name on another Page", kBakery, bakeryAlbum, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool asked = !c.asked.isEmpty();
        boxes->Answers = {mrYes}; // upload more
        main->btnFinishedClick();
        boxes->Keys.clear();
        boxes->Answers = {mrNo}; // not again
        const size_t before = GraphPhotos(*service).size();
        ChoosePhotos(photos);
        SendTo(c.page, c.target);
        ASSERT_TRUE(RunEnds()) << Log();
        EXPECT_EQ(boxes->Keys, asked ? QStringList{c.asked} : QStringList())
            << boxes->Keys.join(u',').toStdString();
        for (const QString &path : photos)
            EXPECT_EQ(frmUploadPhotos()->IsMarkedSent(path), asked) << path.toStdString();
        EXPECT_EQ(GraphPhotos(*service).size(), before + (asked ? 0 : 2));
        ASSERT_TRUE(
            WaitFor([&] { return TSendLedger().Count() == int(GraphPhotos(*service).size()); }));
    }
}

// ---------------------------------------------------------------- a video's session

namespace {

// The run on its own, its waits and the client's at once.
struct GraphVideoRun : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TAppEnv> env;
    std::unique_ptr<QWidget> owner; // of the engine that gives the run its texts
    std::unique_ptr<sandbox::FacebookSandbox> service;
    TFacebookGraph *graph = nullptr;
    std::unique_ptr<TUploadRun> run;
    QStringList log;
    bool ended = false;

    void SetUp() override {
        env = std::make_unique<TAppEnv>();
        owner = std::make_unique<QWidget>();
        auto *data = new TRqMultiLangData(owner.get());
        data->LoadBuiltinTables();
        (new TRqEngine(owner.get()))->SetLanguageData(data);
        service = std::make_unique<sandbox::FacebookSandbox>(dir.filePath(u"sbx"_s).toStdString());
        ASSERT_TRUE(service->Start()) << service->ErrorText();
        graph = new TFacebookGraph;
        graph->SetEndpoints(
            {u"v27.0"_s, Q(service->GraphHostURL()), Q(service->GraphVideoHostURL())});
        graph->SetDelayFunction([this](int, std::function<void()> step) {
            QTimer::singleShot(0, graph, std::move(step));
        });
        auto clock = std::make_unique<TTestClock>();
        clock->Instant = true;
        run = std::make_unique<TUploadRun>(std::make_unique<TGraphPublisher>(graph), nullptr,
                                           std::move(clock));
        run->OnLog = [this](const QString &line) { log << line; };
        run->OnEnd = [this](const TUploadOutcome &) { ended = true; };
    }
    void TearDown() override {
        run.reset();
        delete graph;
        owner.reset();
    }
    bool Ends() {
        const bool done = WaitFor([this] { return ended; }, 30000);
        ended = false;
        return done;
    }
    int Starts() const {
        int n = 0;
        for (const sandbox::ReceivedRequest &r : service->Requests())
            if (r.body.find("upload_phase=start") != std::string::npos)
                ++n;
        return n;
    }
};

} // namespace

// The connection breaks in the middle of every chunk for a while: the video goes on from
// the bytes Facebook confirmed, by the run's next try or by "Retry failed", and never
// starts a second session.
TEST_F(GraphVideoRun, AVideoThatBrokeOffGoesOnInItsSession) {
    struct Case {
        const char *what;
        int drops;       // transfers broken in a row
        bool failsFirst; // the run's tries are used up first
    };
    // The client tries a chunk three times per call; the run calls four times.
    const Case cases[] = {
        {"the run's next try", 3, false},
        {"Retry failed", 3 * (1 + TUploadRun::kRetries), true},
    };
    QByteArray bytes(2 * 1024 * 1024 + 333, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    const QString video = dir.filePath(u"clip.avi"_s);
    {
        QFile f(video);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        service->ResetControls();
        service->ClearRequests();
        log.clear();
        sandbox::GraphFault fault;
        fault.route = "videos.transfer";
        fault.at = 2;
        fault.count = c.drops;
        fault.kind = sandbox::GraphFault::DropMidBody;
        service->FailGraph(fault);
        TUploadRequest request;
        request.Token = Q(service->IssueGraphToken("alice@example.com", kScopes));
        request.Kind = TUploadKind::Video;
        request.Destination = {kPageVideoMarker, false, kHarbour};
        request.Files.append({video, u"Harbour at dawn\n"_s, u"Boats\n"_s, {}});
        run->Start(request);
        ASSERT_TRUE(Ends()) << log.join(u'\n').toStdString();
        TUploadOutcome outcome = run->Outcome();
        if (c.failsFirst) {
            ASSERT_EQ(outcome.Files[0].State, TUploadFileResult::Failed)
                << log.join(u'\n').toStdString();
            run->Start(outcome.Request, outcome.Files);
            ASSERT_TRUE(Ends()) << log.join(u'\n').toStdString();
            outcome = run->Outcome();
        }
        ASSERT_EQ(outcome.Files[0].State, TUploadFileResult::Sent)
            << outcome.Files[0].Reason.toStdString() << "\n"
            << log.join(u'\n').toStdString();
        EXPECT_EQ(Starts(), 1);
        const QString stored = Q(service->GraphFilePath(outcome.Files[0].ID.toStdString()));
        EXPECT_EQ(FileHash(ReadAll(stored)), FileHash(bytes));
    }
}
