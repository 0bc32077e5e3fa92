// Publishing to Facebook Pages through the Graph interface against the sandbox: the
// destination step (Pages, their albums and timelines, refusals, no Page at all), runs
// of photos and videos that arrive as sent, and what each class of failure does to a
// run (the slow-down pause and its Cancel, an expired sign-in mid-run).

#include "UploadTestUtil.h"
#include "app/uAccountInfo.h"
#include "app/uGraphPublisher.h"
#include "app/uLogin.h"
#include "app/uPageAlbums.h"
#include "app/uRunRecord.h"
#include "app/uSignIn.h"
#include "app/uUploadRun.h"
#include "facebook/FacebookGraph.h"
#include "framework/RqMultiLang.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QTimer>

using namespace uptest;
using namespace Qt::StringLiterals;

namespace {

const QString kHarbour = u"10160000000000101"_s;    // albums listed, album creation refused
const QString kBakery = u"10160000000000202"_s;     // album list refused
const QString kSpringFair = u"10160000000001001"_s; // an album of the Harbour Photo Club

const std::vector<std::string> kScopes = {"pages_show_list", "pages_read_engagement",
                                          "pages_manage_posts", "publish_video"};

QByteArray FileHash(const QString &path) {
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

json GraphPhotos(const sandbox::FacebookSandbox &service) {
    return service.State()["graph"]["photos"];
}

// The program in Graph mode on the destination step.
struct GraphSteps : UploadFixture {
    QString UserTokenNow;
    QString UserToken(const std::string &email = "alice@example.com") {
        return Q(service->IssueGraphToken(email, kScopes));
    }
    void StartGraph(const std::string &email = "alice@example.com") {
        StartService();
        Api = sandbox::ProfileApi::Graph;
        UserTokenNow = UserToken(email);
        StartProgram(UserTokenNow);
    }
    TfrmPageAlbums *Destination() const {
        return qobject_cast<TfrmPageAlbums *>(main->WizardPage(wwAlbums));
    }
    // From the accounts step to a loaded destination step.
    TfrmPageAlbums *ToDestination() {
        main->ShowWindow(wwAlbums);
        TfrmPageAlbums *page = Destination();
        EXPECT_TRUE(page);
        EXPECT_TRUE(page && WaitFor([page] { return page->Loaded(); }));
        return page;
    }
    // Captions of the items of a Page, as listed.
    QStringList Items(TfrmPageAlbums *page, int section) const {
        QStringList out;
        TPtSection *s = page->lstAlbum->Sections().GetSection(section);
        for (int i = 0; i < s->ItemCount(); ++i)
            out << page->lstAlbum->Items()[s->ItemAt(i)]->Caption();
        return out;
    }
    QString SectionCaption(TfrmPageAlbums *page, int section) const {
        return page->lstAlbum->Sections().GetSection(section)->Caption();
    }
    TfrmAccountInfo *Accounts() const {
        return qobject_cast<TfrmAccountInfo *>(main->WizardPage(wwAccounts));
    }
    // On the accounts step: the account of the token is added (as a sign-in would) and
    // chosen.
    void AddAccount(const QString &token) {
        const TLoginRoutine old = RqSetLoginRoutine([token](QWidget *) { return token; });
        Accounts()->btnAddClick();
        RqSetLoginRoutine(old);
        ASSERT_EQ(Accounts()->GetSelectedToken(), token);
    }
};

} // namespace

TEST_F(GraphSteps, EachPageHasItsSectionWithTimelineAndUploadableAlbums) {
    StartGraph();
    ChoosePhotos(Photos(2));
    TfrmPageAlbums *page = ToDestination();
    ASSERT_EQ(page->lstAlbum->Sections().Count(), 2);
    EXPECT_EQ(SectionCaption(page, 0), u"Harbour Photo Club"_s);
    // Albums that take no uploads (profile, cover) are not offered.
    EXPECT_EQ(Items(page, 0),
              (QStringList{u"Create an album..."_s, u"On Harbour Photo Club's timeline"_s,
                           u"Spring fair(12)"_s, u"Harbour at night(3)"_s, u"Empty album(0)"_s}));
    // Facebook refuses to list the Bakery's albums: its timeline alone, and why.
    EXPECT_TRUE(SectionCaption(page, 1).startsWith(u"Lighthouse Bakery: Facebook did not list"_s))
        << SectionCaption(page, 1).toStdString();
    EXPECT_EQ(Items(page, 1),
              (QStringList{u"Create an album..."_s, u"On Lighthouse Bakery's timeline"_s}));
    // Nothing chosen: Next asks for a destination; the Page's timeline goes on.
    main->btnNextClick();
    EXPECT_EQ(boxes->Keys, QStringList{u"MsgBox.Album"_s});
    ASSERT_TRUE(page->Select(kBakery, kJustOnWallMarker));
    EXPECT_EQ(page->GetSelectedPageID(), kBakery);
    EXPECT_EQ(page->GetSelectedAlbumID(), kJustOnWallMarker);
}

TEST_F(GraphSteps, RefusedAlbumCreationTellsWhyAndTheTileGoesForTheRun) {
    StartGraph();
    ChoosePhotos(Photos(2));
    TfrmPageAlbums *page = ToDestination();
    page->CreateAlbum(kHarbour, u"Autumn walk"_s);
    ASSERT_TRUE(WaitFor([this] { return !boxes->Keys.isEmpty(); }));
    EXPECT_EQ(boxes->Keys, QStringList{u"Album.Graph.CreateRefused"_s});
    EXPECT_FALSE(Items(page, 0).contains(u"Create an album..."_s));
    EXPECT_TRUE(Items(page, 1).contains(u"Create an album..."_s));
    // Back and forth: the step is made anew, the refusal is remembered.
    main->btnPreviousClick();
    page = ToDestination();
    EXPECT_FALSE(Items(page, 0).contains(u"Create an album..."_s));
    EXPECT_EQ(main->WizardWindow(), wwAlbums);
}

TEST_F(GraphSteps, APersonWithoutAPageIsToldHowToGetOne) {
    StartGraph("carol@example.com");
    ChoosePhotos(Photos(1));
    TfrmPageAlbums *page = ToDestination();
    EXPECT_EQ(page->lstAlbum->Items().Count(), 0);
    EXPECT_TRUE(page->Note().contains(u"manages no Facebook Page"_s)) << page->Note().toStdString();
    EXPECT_TRUE(page->Note().contains(u"href=\"https://www.facebook.com/pages/create\""_s));
    main->btnNextClick();
    EXPECT_EQ(boxes->Keys, QStringList{u"MsgBox.Album"_s});
}

TEST_F(GraphSteps, VideosChooseAPageInTheDestinationStep) {
    StartGraph();
    const QString video = tmp.filePath(u"clip.avi"_s);
    {
        QFile f(video);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131) ^ (i >> 9));
        f.write(bytes);
    }
    ChooseVideos({video}, {u"Harbour at dawn\n"_s});
    // The accounts step leads videos to the destination step too.
    auto *accounts = qobject_cast<TfrmAccountInfo *>(main->WizardPage(wwAccounts));
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->NextStep(), wwAlbums);
    TfrmPageAlbums *page = ToDestination();
    ASSERT_EQ(page->lstAlbum->Sections().Count(), 2);
    EXPECT_EQ(Items(page, 0), QStringList{u"Video on Harbour Photo Club"_s});
    EXPECT_EQ(Items(page, 1), QStringList{u"Video on Lighthouse Bakery"_s});
    ASSERT_TRUE(page->Select(kHarbour, kPageVideoMarker));
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwUploading);
    ASSERT_TRUE(RunEnds(60000)) << Progress()->LogLines().join(u'\n').toStdString();
    const TUploadOutcome outcome = Progress()->Outcome();
    ASSERT_EQ(outcome.Succeeded, 1) << outcome.FailureLines.join(u'\n').toStdString();
    const QString id = outcome.Files[0].ID;
    const QString stored = Q(service->GraphFilePath(id.toStdString()));
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(FileHash(stored), FileHash(video));
    const json videos = service->State()["graph"]["videos"];
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0]["title"], "Harbour at dawn");
    EXPECT_EQ(videos[0]["page"], kHarbour.toStdString());
    // The address of the video is what "View on Facebook" opens; still processing, the
    // summary says so.
    EXPECT_TRUE(outcome.LastLink.startsWith(u"https://"_s)) << outcome.LastLink.toStdString();
    // The sandbox reports a new video as processing until it was asked a few times.
    EXPECT_TRUE(outcome.LastProcessing);
    EXPECT_TRUE(Results()->lblProcessing->text().contains(u"still processing"_s))
        << Results()->lblProcessing->text().toStdString();
    EXPECT_FALSE(Results()->lblProcessing->isHidden());
    EXPECT_EQ(Results()->lblCountInfo->text(), u"1 file upload succeeded."_s);
}

// Photos with captions, to an album and to the Page's timeline.
TEST_F(GraphSteps, PhotosArriveWithTheirCaptionsInTheChosenPlace) {
    struct Case {
        QString Target;
        QString Album; // what the sandbox records
    };
    for (const Case &c : {Case{kSpringFair, kSpringFair}, Case{kJustOnWallMarker, QString()}}) {
        SCOPED_TRACE(c.Target.toStdString());
        if (!service)
            StartGraph();
        else
            StartProgram(UserTokenNow);
        const size_t before = GraphPhotos(*service).size();
        ChoosePhotos(Photos(2), {u"Boats\n"_s, u"Two lines\nof text\n"_s});
        TfrmPageAlbums *page = ToDestination();
        ASSERT_TRUE(page->Select(kHarbour, c.Target));
        main->btnNextClick();
        ASSERT_EQ(main->WizardWindow(), wwUploading);
        ASSERT_TRUE(RunEnds()) << Progress()->LogLines().join(u'\n').toStdString();
        json photos = GraphPhotos(*service);
        ASSERT_EQ(photos.size(), before + 2);
        photos.erase(photos.begin(), photos.begin() + long(before));
        EXPECT_EQ(photos[0]["caption"], "Boats");
        EXPECT_EQ(photos[1]["caption"], "Two lines\nof text");
        for (const json &p : photos) {
            EXPECT_EQ(p["page"], kHarbour.toStdString());
            EXPECT_EQ(Q(p["album"].get<std::string>()), c.Album);
        }
        const TUploadOutcome outcome = Progress()->Outcome();
        EXPECT_EQ(outcome.Succeeded, 2);
        EXPECT_EQ(outcome.LastLink, outcome.Files[1].Link);
        // The photo's own address, which "View on Facebook" opens.
        EXPECT_TRUE(TfrmFinished::IsWebAddress(outcome.LastLink)) << outcome.LastLink.toStdString();
        EXPECT_TRUE(outcome.LastLink.contains(outcome.Files[1].ID))
            << outcome.LastLink.toStdString();
        main.reset();
    }
}

// The list and its items are named for assistive technology by whose they are: two
// Pages each have a "Create an album...".
TEST_F(GraphSteps, ItemsAreNamedWithTheirPage) {
    StartGraph();
    ChoosePhotos(Photos(1));
    TfrmPageAlbums *page = ToDestination();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(page->lstAlbum);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->text(QAccessible::Name), u"Please select where to publish."_s);
    QStringList names, descriptions;
    for (int i = 0; i < list->childCount(); ++i) {
        names << list->child(i)->text(QAccessible::Name);
        descriptions << list->child(i)->text(QAccessible::Description);
    }
    // (Harbour's album creation may have been refused earlier in this program's run.)
    for (const QString &name :
         {u"On Harbour Photo Club's timeline"_s,
          u"Spring fair (12), an album of Harbour Photo Club"_s,
          u"Create an album on Lighthouse Bakery"_s, u"On Lighthouse Bakery's timeline"_s})
        EXPECT_EQ(names.count(name), 1)
            << name.toStdString() << " in " << names.join(u" | "_s).toStdString();
    // The section an item is in, as its description.
    const int timeline = int(names.indexOf(u"On Harbour Photo Club's timeline"_s));
    ASSERT_GE(timeline, 0);
    EXPECT_EQ(descriptions[timeline], u"Harbour Photo Club"_s);
}

// A permission the account did not allow is named, with an offer to sign in again; the
// new sign-in's token lists the Pages and goes on to the run.
TEST_F(GraphSteps, ADeclinedPermissionIsNamedAndSigningInAgainAllowsIt) {
    StartGraph();
    const QString video = tmp.filePath(u"clip.avi"_s);
    {
        QFile f(video);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200 * 1024, 'v'));
    }
    ChooseVideos({video}, {u"Harbour at dawn\n"_s});
    const QString declined = Q(service->IssueGraphToken(
        "alice@example.com", {"pages_show_list", "pages_read_engagement", "pages_manage_posts"}));
    AddAccount(declined);
    TAccountScopes scopes;
    scopes.Known = true;
    scopes.Granted = {u"pages_show_list"_s, u"pages_read_engagement"_s, u"pages_manage_posts"_s};
    scopes.Declined = {u"publish_video"_s};
    SetAccountScopes(declined, scopes);
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwAlbums);
    TfrmPageAlbums *page = Destination();
    ASSERT_TRUE(WaitFor([page] { return page->Loaded(); }));
    EXPECT_EQ(page->MissingPermission(), u"publish_video"_s);
    EXPECT_FALSE(page->lblPermission->isHidden());
    EXPECT_TRUE(page->lblPermission->text().contains(u"publish_video"_s))
        << page->lblPermission->text().toStdString();
    EXPECT_TRUE(page->lblPermission->text().contains(u"Sign in again and allow it"_s));
    // The link signs in again for this account; the same person's new token takes its place.
    const QString again = UserToken();
    const TLoginRoutine old = RqSetLoginRoutine([again](QWidget *) { return again; });
    Q_EMIT page->lblPermission->linkActivated(u"signin"_s);
    ASSERT_TRUE(WaitFor([page, again] { return page->Token() == again && page->Loaded(); }));
    RqSetLoginRoutine(old);
    EXPECT_TRUE(page->MissingPermission().isEmpty());
    EXPECT_TRUE(page->lblPermission->isHidden());
    EXPECT_EQ(Accounts()->GetSelectedToken(), again);
    ASSERT_TRUE(page->Select(kHarbour, kPageVideoMarker));
    main->btnNextClick();
    ASSERT_TRUE(RunEnds(60000)) << Progress()->LogLines().join(u'\n').toStdString();
    EXPECT_EQ(Progress()->Outcome().Succeeded, 1);
    EXPECT_EQ(Progress()->Outcome().Request.Token, again);
}

// A sign-in Facebook stops taking in the middle of a run: the files left fail with that
// reason and the accounts step says to sign in again. No Page token reaches any file.
TEST_F(GraphSteps, ATokenExpiredMidRunMarksTheAccountAndNoPageTokenIsWritten) {
    StartGraph();
    ChoosePhotos(Photos(3));
    AddAccount(UserTokenNow);
    TfrmPageAlbums *page = ToDestination();
    ASSERT_TRUE(page->Select(kHarbour, kJustOnWallMarker));
    sandbox::GraphFault fault;
    fault.route = "photos";
    fault.at = 2;
    fault.preset = "expired";
    service->FailGraph(fault);
    main->btnNextClick();
    ASSERT_TRUE(RunEnds()) << Progress()->LogLines().join(u'\n').toStdString();
    const TUploadOutcome outcome = Progress()->Outcome();
    EXPECT_EQ(outcome.Succeeded, 1);
    EXPECT_EQ(outcome.Failed, 2);
    EXPECT_EQ(outcome.Files[2].Failure, TPublishFailure::SignInAgain);
    EXPECT_TRUE(outcome.Files[2].Reason.contains(u"sign in to this account again"_s))
        << outcome.Files[2].Reason.toStdString();
    ASSERT_EQ(Accounts()->AccountCount(), 1);
    EXPECT_TRUE(TfrmAccountInfo::NeedsSignIn(Accounts()->AccountItem(0)));
    // Every file the program wrote (settings, the run's record, the ledger, ...), but
    // not the sandbox's own record.
    const QByteArray pageToken = QByteArray::fromStdString(
        service->PageToken(UserTokenNow.toStdString(), kHarbour.toStdString()));
    ASSERT_FALSE(pageToken.isEmpty());
    QStringList looked;
    for (const QString &folder : {env->dir.path(), tmp.path()}) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(tmp.filePath(u"sbx"_s)))
                continue;
            looked << QFileInfo(path).fileName();
            EXPECT_FALSE(ReadAll(path).contains(pageToken)) << path.toStdString();
        }
    }
    EXPECT_TRUE(looked.contains(u"run.json"_s)) << looked.join(u' ').toStdString();
}

// "Already posted" fails the file with that reason and enters it in the ledger, so the
// next run to the same place asks before sending it again.
TEST_F(GraphSteps, AlreadyPostedFailsAndIsRememberedAsSent) {
    StartGraph();
    const QStringList photos = Photos(1);
    ChoosePhotos(photos);
    TfrmPageAlbums *page = ToDestination();
    ASSERT_TRUE(page->Select(kHarbour, kSpringFair));
    sandbox::GraphFault fault;
    fault.route = "photos";
    fault.preset = "duplicate";
    service->FailGraph(fault);
    main->btnNextClick();
    ASSERT_TRUE(RunEnds()) << Progress()->LogLines().join(u'\n').toStdString();
    const TUploadOutcome outcome = Progress()->Outcome();
    ASSERT_EQ(outcome.Files[0].State, TUploadFileResult::Failed);
    EXPECT_EQ(outcome.Files[0].Failure, TPublishFailure::AlreadyPosted);
    EXPECT_EQ(outcome.Files[0].Reason, u"already on Facebook"_s);
    const QString destination = LedgerDestination(outcome.Request);
    EXPECT_EQ(destination, u"page:"_s + kHarbour + u"/album:"_s + kSpringFair);
    const QByteArray sha = FileSha256(photos[0]);
    ASSERT_TRUE(WaitFor([&] { return TSendLedger().Contains(destination, sha); }));
    // The same photo to the same album again: the person is asked first.
    boxes->Answers = {int(mrYes)}; // to "upload more?"
    main->btnFinishedClick();
    ChoosePhotos(photos);
    page = ToDestination();
    ASSERT_TRUE(page->Select(kHarbour, kSpringFair));
    main->btnNextClick();
    ASSERT_TRUE(RunEnds()) << Progress()->LogLines().join(u'\n').toStdString();
    EXPECT_TRUE(boxes->Keys.contains(u"MsgBox.SendAgainAlbum"_s))
        << boxes->Keys.join(u' ').toStdString();
}

// ---------------------------------------------------------------- the run on its own

namespace {

struct GraphRun : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TAppEnv> env;
    std::unique_ptr<QWidget> owner; // of the engine that gives the run its texts
    std::unique_ptr<sandbox::FacebookSandbox> service;
    TFacebookGraph *graph = nullptr;
    TGraphPublisher *publisher = nullptr;
    std::unique_ptr<TUploadRun> run;
    QString token;
    QStringList log;
    std::vector<int> publisherDelays;
    TTestClock *clock = nullptr; // the run's waits: at once unless told otherwise
    bool ended = false;

    void SetUp() override {
        env = std::make_unique<TAppEnv>();
        owner = std::make_unique<QWidget>();
        auto *data = new TRqMultiLangData(owner.get());
        data->LoadBuiltinTables();
        (new TRqEngine(owner.get()))->SetLanguageData(data);
        service = std::make_unique<sandbox::FacebookSandbox>(dir.filePath(u"sbx"_s).toStdString());
        ASSERT_TRUE(service->Start()) << service->ErrorText();
        token = Q(service->IssueGraphToken("alice@example.com", kScopes));
        graph = new TFacebookGraph;
        graph->SetEndpoints(
            {u"v27.0"_s, Q(service->GraphHostURL()), Q(service->GraphVideoHostURL())});
        graph->SetDelayFunction([this](int, std::function<void()> step) {
            QTimer::singleShot(0, graph, std::move(step));
        });
        auto owned = std::make_unique<TGraphPublisher>(graph);
        publisher = owned.get();
        publisher->SetDelayFunction([this](int ms, std::function<void()> step) {
            publisherDelays.push_back(ms);
            QTimer::singleShot(0, graph, std::move(step));
        });
        auto ownedClock = std::make_unique<TTestClock>();
        clock = ownedClock.get();
        clock->Instant = true;
        run = std::make_unique<TUploadRun>(std::move(owned), nullptr, std::move(ownedClock));
        run->OnLog = [this](const QString &line) { log << line; };
        run->OnEnd = [this](const TUploadOutcome &) { ended = true; };
    }
    void TearDown() override {
        run.reset();
        delete graph;
        owner.reset();
    }

    TUploadRequest Request(int photos) {
        TUploadRequest request;
        request.Token = token;
        request.Destination = {kSpringFair, false, kHarbour};
        for (int i = 0; i < photos; ++i) {
            const QString path = dir.filePath(u"p%1.png"_s.arg(i + 1));
            Photo(path, {40, 30}, QColor::fromHsv(i * 47 % 360, 200, 200));
            request.Files.append({path, u"Photo %1\n"_s.arg(i + 1), {}, {}});
        }
        return request;
    }
    bool Ends() {
        return WaitFor([this] { return ended; }, 30000);
    }
    std::string Log() const { return log.join(u'\n').toStdString(); }
};

} // namespace

// What the run makes of each class of failure of the second of three photos.
TEST_F(GraphRun, EachFailureClassOfAPhotoHasItsEffect) {
    enum TEffect { FileFails, TriedAgain, RunEnds };
    struct Case {
        const char *preset;
        TPublishFailure failure;
        TEffect effect;
        QString reasonHas;
    };
    const Case cases[] = {
        {"bad_image", TPublishFailure::FileRefused, FileFails,
         u"Photos should be less than 4 MB"_s},
        {"duplicate", TPublishFailure::AlreadyPosted, FileFails, u"already on Facebook"_s},
        {"unsupported", TPublishFailure::Permanent, FileFails, u"Unsupported"_s},
        {"service", TPublishFailure::Transient, TriedAgain, u""_s},
        {"expired", TPublishFailure::SignInAgain, RunEnds, u"sign in to this account again"_s},
        {"permission", TPublishFailure::PermissionMissing, RunEnds, u"(#200)"_s},
        {"blocked", TPublishFailure::StopRun, RunEnds, u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        service->ResetControls();
        log.clear();
        clock->Waits.clear();
        ended = false;
        sandbox::GraphFault fault;
        fault.route = "photos";
        fault.at = 2;
        fault.preset = c.preset;
        service->FailGraph(fault);
        const size_t before = GraphPhotos(*service).size();
        run->Start(Request(3));
        ASSERT_TRUE(Ends()) << Log();
        const TUploadOutcome &outcome = run->Outcome();
        EXPECT_EQ(outcome.Files[0].State, TUploadFileResult::Sent);
        if (c.effect == TriedAgain) {
            // The same backoff as the REST interface's: one wait of about 2 s, then sent.
            ASSERT_EQ(clock->Waits.size(), 1);
            EXPECT_NEAR(clock->Waits[0], 2000, 400);
            EXPECT_TRUE(log.join(u'\n').contains(u"#2 did not go through"_s)) << Log();
            EXPECT_EQ(outcome.Succeeded, 3);
            EXPECT_EQ(GraphPhotos(*service).size(), before + 3);
            continue;
        }
        EXPECT_TRUE(clock->Waits.isEmpty());
        EXPECT_EQ(outcome.Files[1].State, TUploadFileResult::Failed);
        EXPECT_EQ(outcome.Files[1].Failure, c.failure);
        EXPECT_TRUE(outcome.Files[1].Reason.contains(c.reasonHas))
            << outcome.Files[1].Reason.toStdString();
        EXPECT_EQ(outcome.Files[2].State,
                  c.effect == FileFails ? TUploadFileResult::Sent : TUploadFileResult::Failed);
        EXPECT_EQ(outcome.EndedEarly, c.effect == RunEnds);
        if (c.effect == RunEnds) {
            EXPECT_EQ(outcome.Files[2].Reason, outcome.Files[1].Reason);
            EXPECT_EQ(outcome.Failed, 2);
            EXPECT_EQ(outcome.FailureLines.size(), 4);
            EXPECT_EQ(GraphPhotos(*service).size(), before + 1);
        }
    }
}

TEST_F(GraphRun, ASignInThatExpiresMidRunFailsTheFilesLeft) {
    run->OnLog = [this](const QString &line) {
        log << line;
        if (line == u"#1 Uploaded."_s)
            service->ExpireToken(token.toStdString());
    };
    run->Start(Request(3));
    ASSERT_TRUE(Ends()) << Log();
    const TUploadOutcome &outcome = run->Outcome();
    EXPECT_EQ(outcome.Succeeded, 1);
    EXPECT_EQ(outcome.Failed, 2);
    EXPECT_TRUE(outcome.EndedEarly);
    EXPECT_EQ(outcome.EndedBy, TPublishFailure::SignInAgain);
    EXPECT_EQ(outcome.Files[2].Failure, TPublishFailure::SignInAgain);
    EXPECT_EQ(GraphPhotos(*service).size(), 1u);
    EXPECT_TRUE(log.last() == u"Finished"_s) << Log();
}

TEST_F(GraphRun, SlowDownPausesForTheNamedTimeThenSendsTheSameFile) {
    sandbox::GraphFault fault;
    fault.route = "photos";
    fault.at = 1;
    fault.preset = "app_limit";
    fault.usage.app = 100;
    fault.usage.regainMinutes = 1;
    service->FailGraph(fault);
    QList<QDateTime> waits;
    run->OnWait = [&waits](const QDateTime &until) { waits << until; };
    run->Start(Request(2));
    ASSERT_TRUE(Ends()) << Log();
    EXPECT_EQ(clock->Waits, QList<int>{60000});
    ASSERT_EQ(waits.size(), 2);
    EXPECT_TRUE(waits[0].isValid());
    EXPECT_FALSE(waits[1].isValid());
    EXPECT_TRUE(log.join(u'\n').contains(u"Facebook asks to slow down: the upload waits 60 s"_s))
        << Log();
    EXPECT_EQ(run->Outcome().Succeeded, 2);
    EXPECT_EQ(run->Outcome().Failed, 0);
    EXPECT_EQ(GraphPhotos(*service).size(), 2u);
}

TEST_F(GraphRun, CancelEndsASlowDownPauseAtOnce) {
    sandbox::GraphFault fault;
    fault.route = "photos";
    fault.preset = "app_limit";
    service->FailGraph(fault);
    clock->Instant = false;
    run->Start(Request(2));
    ASSERT_TRUE(WaitFor([this] { return run->Step() == TUploadRun::Wait; })) << Log();
    EXPECT_TRUE(run->WaitUntil().isValid());
    ASSERT_TRUE(clock->Pending);
    run->Stop();
    EXPECT_EQ(run->Step(), TUploadRun::Stopped);
    EXPECT_FALSE(run->WaitUntil().isValid());
    EXPECT_FALSE(clock->Pending); // the wait is gone, not merely ignored
    RunEventsFor(200);
    EXPECT_EQ(run->Step(), TUploadRun::Stopped);
    EXPECT_TRUE(GraphPhotos(*service).empty());
    EXPECT_FALSE(ended);
}

TEST_F(GraphRun, BusyQuotaSpacesCallsAndAFullOnePauses) {
    sandbox::GraphUsage usage;
    usage.app = 85;
    service->SetGraphUsage(usage);
    run->Start(Request(2));
    ASSERT_TRUE(Ends()) << Log();
    // The calls after the first busy answer wait for the rest of 5 s.
    ASSERT_FALSE(publisherDelays.empty());
    for (int ms : publisherDelays) {
        EXPECT_GT(ms, 0);
        EXPECT_LE(ms, TGraphPublisher::kBusyGapMs);
    }
    EXPECT_TRUE(clock->Waits.isEmpty());

    ended = false;
    usage.app = 100;
    usage.regainMinutes = 2;
    service->SetGraphUsage(usage);
    publisherDelays.clear();
    run->Start(Request(2));
    ASSERT_TRUE(Ends()) << Log();
    EXPECT_EQ(clock->Waits, QList<int>{120000});
    EXPECT_EQ(run->Outcome().Succeeded, 2);
}

TEST(GraphPublisherCaption, TheEditorsTrailingLineBreakIsNotSent) {
    EXPECT_EQ(TGraphPublisher::CaptionText(u"Boats\n"_s), u"Boats"_s);
    EXPECT_EQ(TGraphPublisher::CaptionText(u"a\nb\r\n"_s), u"a\nb"_s);
    EXPECT_EQ(TGraphPublisher::CaptionText(u""_s), u""_s);
}
