// The main window's wizard: start-up steps, Next / Previous / Cancel / Finished with
// their message boxes, dropped files, always on top, and the answers on the instance
// channel. Pages of later steps are stand-ins.

#include "WizardTestUtil.h"
#include "app/uActionSwitch.h"
#include "app/uMain.h"
#include "app/uUploadPhotos.h"
#include "app/uUploadVideo.h"
#include "framework/RqEngine.h"
#include "framework/RqInstance.h"
#include "framework/RqWebBanner.h"
#include "listview/PtListview.h"
#include "listview/ThumbLoaderCache.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wiztest;
using namespace Qt::StringLiterals;

namespace {

// A page of a later step that answers what the test sets and counts the calls:
// accounts and albums say no until given a token or album, the others move on
// as the real pages do.
struct TStandIn : TWizardPage {
    TStandIn(TWizardWindow step, QWidget *parent) : TWizardPage(parent), Step(step) {}
    TWizardWindow Step;
    QString Token, AlbumID;
    int Entered = 0, Stopped = 0, Reset = 0;
    TWizardState Seen; // as the step began
    void InitializePage(const TWizardState &state) override {
        Seen = state;
        Entered += Step != wwAccounts; // the accounts page has nothing to start
    }
    // An empty string lets Next go on. Any other value is the message-box key shown for the
    // refusal. The albums step also refuses kCreateAlbumMarker, so the create-album item counts as
    // no album.
    QString NextRefusal() const override {
        if (Step == wwAccounts && Token.isEmpty())
            return u"MsgBox.Account"_s;
        if (Step == wwAlbums && (AlbumID.isEmpty() || AlbumID == kCreateAlbumMarker))
            return u"MsgBox.Album"_s;
        return {};
    }
    // From accounts, a photo run goes to albums and any other action skips straight to uploading.
    // Finished stays on itself, and every other step moves to the next enum value.
    TWizardWindow NextStep() const override {
        if (Step == wwAccounts)
            return Seen.Action == uaPhoto ? wwAlbums : wwUploading;
        return Step == wwFinished ? wwFinished : TWizardWindow(Step + 1);
    }
    void CollectInto(TWizardState &state) const override {
        if (Step == wwAccounts)
            state.Token = Token;
        if (Step == wwAlbums)
            state.AlbumID = AlbumID;
    }
    void CancelStep() override { ++Stopped; }
    void Restart() override { Reset += Step == wwUploading; }
};

struct WizardFixture : ::testing::Test {
    TAppEnv env;
    TBoxes boxes;
    int made[7] = {};
    QString token = u"TOKEN"_s, albumId = u"1001"_s;
    std::unique_ptr<TDornFBUMainForm> main;

    // Assigning a new form destroys the one before it.
    void Start(const QStringList &params = {}) {
        main = std::make_unique<TDornFBUMainForm>(nullptr, params);
    }
    // Stand-ins for the accounts, album, upload and results pages.
    void StandIns() {
        for (TWizardWindow step : {wwAccounts, wwAlbums, wwUploading, wwFinished}) {
            // The factory captures this, so the fixture must outlive every page made. Each new
            // page takes the fixture's current token and album id, and it bumps made[step].
            RqSetWizardPageFactory(step, [this, step](QWidget *parent) {
                ++made[step];
                auto *page = new TStandIn(step, parent);
                page->Token = token;
                page->AlbumID = albumId;
                return page;
            });
        }
    }
    TStandIn *StandIn(TWizardWindow step) {
        return static_cast<TStandIn *>(main->WizardPage(step));
    }
    QString Caption() const { return main->pnlBanner->Caption(); }
    // Which of Previous, Next, Cancel, Finished would show.
    QString Buttons() const {
        QString s;
        // One character per button, in the order Previous, Next, Cancel, Finished: the first
        // letter of its text when visible, "-" otherwise. For example, "-N--" means only Next
        // shows. isVisibleTo works even when the form itself is not shown.
        for (QPushButton *b :
             {main->btnPrevious, main->btnNext, main->btnCancel, main->btnFinished})
            s += b->isVisibleTo(main.get()) ? b->text().left(1) : u"-"_s;
        return s;
    }
    QStringList Photos() const {
        QStringList out;
        for (int i = 0; i < frmUploadPhotos()->GetPhotosCount(); ++i)
            out << frmUploadPhotos()->GetPhotoPath(i);
        return out;
    }
    void TearDown() override {
        main.reset();
        RqRegisterWizardPages();
    }
};

} // namespace

TEST_F(WizardFixture, StartWithoutParametersShowsTheChoiceWithOnlyNext) {
    Start();
    EXPECT_EQ(main->WizardWindow(), wwSwitch);
    // The banner caption holds the step's number as text; the choice step is 0.
    EXPECT_EQ(Caption(), u"0"_s);
    EXPECT_EQ(Buttons(), u"-N--"_s);
    ASSERT_NE(frmActionSwitch(), nullptr);
    EXPECT_TRUE(frmActionSwitch()->isVisibleTo(main.get()));
    EXPECT_EQ(main->pnlCenter->Caption(), u"pnlCenter"_s);
    EXPECT_EQ(frmUploadPhotos(), nullptr); // pages are made on first use
    EXPECT_TRUE(boxes.Keys.isEmpty());
}

TEST_F(WizardFixture, CommandLineChoosesTheFirstStep) {
    const QString a = Photo(env.Path(u"p/a.jpg"_s)), b = Photo(env.Path(u"p/B.PNG"_s));
    const QString v = env.Path(u"v/clip.mov"_s);
    struct Case {
        QStringList params;
        TWizardWindow step;
        QStringList photos, videos;
    } cases[] = {
        {{u"pic"_s, a, b}, wwPictureUploads, {a, b}, {}},
        {{u"-pic"_s, b, a}, wwPictureUploads, {b, a}, {}},
        {{u"\\video"_s, v}, wwVideoUploads, {}, {v}},
        {{u"/d"_s}, wwSwitch, {}, {}},
        {{u"-d"_s, u"pic"_s, a}, wwSwitch, {}, {}}, // "pic" counts only first or as a switch
    };
    for (const Case &c : cases) {
        Start(c.params);
        const QString what = c.params.join(u' ');
        EXPECT_EQ(main->WizardWindow(), c.step) << what.toStdString();
        EXPECT_EQ(Caption(), QString::number(c.step)) << what.toStdString();
        QStringList photos, videos;
        if (TfrmUploadPhotos *p = frmUploadPhotos())
            for (int i = 0; i < p->GetPhotosCount(); ++i)
                photos << p->GetPhotoPath(i);
        if (TfrmUploadVideos *p = frmUploadVideos())
            for (int i = 0; i < p->GetVideosCount(); ++i)
                videos << p->GetVideoPath(i);
        EXPECT_EQ(photos, c.photos) << what.toStdString();
        EXPECT_EQ(videos, c.videos) << what.toStdString();
        // Destroys the form so that the next case starts fresh.
        main.reset();
    }
}

TEST_F(WizardFixture, NextRefusalsShowTheirMessageAndStay) {
    StandIns();
    Start();
    main->btnNextClick(); // photos chosen by default
    ASSERT_EQ(main->WizardWindow(), wwPictureUploads);
    main->btnNextClick();
    // No photo chosen yet, so Next is refused with the photo message.
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.Photo"_s});
    EXPECT_EQ(main->WizardWindow(), wwPictureUploads);

    main->ShowWindow(wwVideoUploads);
    main->btnNextClick();
    EXPECT_EQ(boxes.Keys.last(), u"MsgBox.Video"_s);
    EXPECT_EQ(main->WizardWindow(), wwVideoUploads);

    // Accounts: nothing chosen (or the add-account item) has no token.
    main->ShowWindow(wwPictureUploads);
    frmUploadPhotos()->AddPhotos({Photo(env.Path(u"a.png"_s))});
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwAccounts);
    // The token is cleared after the page was made, so its refusal decides.
    StandIn(wwAccounts)->Token.clear();
    main->btnNextClick();
    EXPECT_EQ(boxes.Keys.last(), u"MsgBox.Account"_s);
    EXPECT_EQ(main->WizardWindow(), wwAccounts);
    StandIn(wwAccounts)->Token = u"T1"_s;
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwAlbums);
    EXPECT_EQ(main->CurrentToken(), u"T1"_s);

    // Albums: the page's refusal shows as a box; once it agrees, the upload
    // step begins with everything gathered on the way.
    boxes.Keys.clear();
    StandIn(wwAlbums)->AlbumID.clear();
    main->btnNextClick();
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.Album"_s});
    EXPECT_EQ(main->WizardWindow(), wwAlbums);
    StandIn(wwAlbums)->AlbumID = u"77"_s;
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwUploading);
    const TWizardState &seen = StandIn(wwUploading)->Seen;
    EXPECT_EQ(seen.Action, uaPhoto);
    EXPECT_EQ(seen.Token, u"T1"_s);
    EXPECT_EQ(seen.AlbumID, u"77"_s);
    ASSERT_EQ(seen.Files.size(), 1);
    EXPECT_EQ(seen.Files[0].Path, env.Path(u"a.png"_s));
}

TEST_F(WizardFixture, AccountsStepWithoutItsPageRefusesNext) {
    Start({u"pic"_s, env.Path(u"a.jpg"_s)});
    // Enter on the focused Next moves on, as a click does.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter sent to the Next button must act like a click.
    QApplication::sendEvent(main->btnNext, &enter);
    ASSERT_EQ(main->WizardWindow(), wwAccounts);
    EXPECT_EQ(Buttons(), u"PN--"_s);
    main->btnNextClick();
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.Account"_s});
    EXPECT_EQ(main->WizardWindow(), wwAccounts);
}

TEST_F(WizardFixture, PreviousPathsAndTheAlbumPageMadeAnew) {
    StandIns();
    Start();
    struct Step {
        void (TDornFBUMainForm::*button)();
        TWizardWindow expected;
    };
    main->ShowWindow(wwVideoUploads);
    frmUploadVideos()->AddPhotos({env.Path(u"v.avi"_s)});
    const Step videoRoad[] = {
        {&TDornFBUMainForm::btnNextClick, wwAccounts},
        {&TDornFBUMainForm::btnPreviousClick, wwVideoUploads},
        {&TDornFBUMainForm::btnPreviousClick, wwSwitch},
        {&TDornFBUMainForm::btnPreviousClick, wwSwitch}, // nothing before the choice
    };
    for (const Step &s : videoRoad) {
        (main.get()->*s.button)();
        EXPECT_EQ(main->WizardWindow(), s.expected);
    }
    EXPECT_EQ(main->UploadAction(), uaVideo);

    main->ShowWindow(wwPictureUploads);
    frmUploadPhotos()->AddPhotos({env.Path(u"p.jpg"_s)});
    main->btnNextClick();
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwAlbums);
    EXPECT_EQ(made[wwAlbums], 1);
    EXPECT_EQ(StandIn(wwAlbums)->Entered, 1);
    main->btnPreviousClick();
    EXPECT_EQ(main->WizardWindow(), wwAccounts);
    // Going back from albums drops its page.
    EXPECT_EQ(main->WizardPage(wwAlbums), nullptr);
    main->btnNextClick();
    // Next makes the page again, so its Entered counter starts over at 1.
    EXPECT_EQ(made[wwAlbums], 2); // made anew, so its albums are fetched again
    EXPECT_EQ(StandIn(wwAlbums)->Entered, 1);
    main->btnPreviousClick();
    main->btnPreviousClick();
    EXPECT_EQ(main->WizardWindow(), wwPictureUploads);
    EXPECT_EQ(frmUploadPhotos()->GetPhotosCount(), 1); // pages keep their content
}

TEST_F(WizardFixture, BannerCaptionAndButtonsOfEveryStep) {
    StandIns();
    Start();
    struct Expect {
        TWizardWindow step;
        const char16_t *buttons;
    };
    auto check = [&](const Expect &e) {
        EXPECT_EQ(main->WizardWindow(), e.step);
        EXPECT_EQ(Caption(), QString::number(e.step));
        EXPECT_EQ(Buttons(), QString::fromUtf16(e.buttons)) << e.step;
    };
    check({wwSwitch, u"-N--"});
    main->ShowWindow(wwVideoUploads);
    check({wwVideoUploads, u"PN--"});
    // Showing the video step stores Switch=1. Choosing photos later stores 0.
    EXPECT_EQ(GlobalSettings()->GetSettingInteger(u"Switch"_s), 1);
    main->btnPreviousClick();
    main->btnNextClick(); // the choice page still has photos on
    check({wwPictureUploads, u"PN--"});
    EXPECT_EQ(GlobalSettings()->GetSettingInteger(u"Switch"_s), 0);
    frmUploadPhotos()->AddPhotos({env.Path(u"a.jpg"_s)});
    main->btnNextClick();
    check({wwAccounts, u"PN--"});
    main->btnNextClick();
    check({wwAlbums, u"PN--"});
    main->btnNextClick();
    // While uploading, only Cancel shows. After a cancel answered Yes, only Finished shows.
    check({wwUploading, u"--C-"});
    EXPECT_EQ(StandIn(wwUploading)->Entered, 1);
    boxes.Answers = {mrYes};
    main->btnCancelClick();
    check({wwFinished, u"---F"});
    EXPECT_EQ(StandIn(wwUploading)->Stopped, 1);
    EXPECT_EQ(StandIn(wwFinished)->Entered, 1);
}

TEST(Wizard, ChoicePageStartsWithTheRememberedKind) {
    TAppEnv env("Switch=1\n");
    TBoxes boxes;
    TDornFBUMainForm main(nullptr, QStringList{});
    TfrmActionSwitch *choice = frmActionSwitch();
    EXPECT_TRUE(choice->cbVideo->isChecked());
    // Grey pictures; the coloured one while the pointer is over it.
    ASSERT_EQ(choice->psImage.size(), 4);
    auto shows = [&](TRqClickImage *view, int i) {
        return view->Picture().cacheKey() == choice->psImage.at(i).cacheKey();
    };
    EXPECT_TRUE(shows(choice->imgPicture, 0));
    EXPECT_TRUE(shows(choice->imgVideo, 2));
    choice->imgVideo->OnMouseMove();
    EXPECT_TRUE(shows(choice->imgVideo, 3));
    choice->imgVideo->OnMouseLeave();
    EXPECT_TRUE(shows(choice->imgVideo, 2));
    main.btnNextClick();
    EXPECT_EQ(main.WizardWindow(), wwVideoUploads);
    // A click on a picture chooses and moves on at once.
    main.btnPreviousClick();
    frmActionSwitch()->imgPicture->OnClick();
    EXPECT_EQ(main.WizardWindow(), wwPictureUploads);
    EXPECT_TRUE(frmActionSwitch()->cbPhoto->isChecked());
}

TEST(Wizard, SharedThumbnailCacheWritingFollowsTheSetting) {
    for (const bool off : {true, false}) {
        SCOPED_TRACE(off);
        TAppEnv env(off ? "Thumbnails.NoSharedCache=1\n" : "");
        TBoxes boxes;
        // This sets the opposite of what the setting asks, so the check passes only if creating
        // the form applies the setting.
        SetThumbnailCacheWriting(off);
        TDornFBUMainForm main(nullptr, QStringList{});
        EXPECT_EQ(ThumbnailCacheWriting(), !off);
    }
}

TEST_F(WizardFixture, CancelAndClosingDuringAnUpload) {
    StandIns();
    Start({u"pic"_s, env.Path(u"a.jpg"_s)});
    main->show();
    main->btnNextClick();
    main->btnNextClick();
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwUploading);

    boxes.Answers = {mrNo};
    main->btnCancelClick();
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.Quit"_s});
    EXPECT_EQ(main->WizardWindow(), wwUploading);
    EXPECT_EQ(StandIn(wwUploading)->Stopped, 0);

    boxes.Answers = {mrNo};
    // No keeps the window open and close() returns false. This is the second box of the test.
    EXPECT_FALSE(main->close());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(boxes.Keys.size(), 2);

    boxes.Answers = {mrYes};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(StandIn(wwUploading)->Stopped, 0); // the run is not stopped first
}

TEST_F(WizardFixture, ClosingOutsideAnUploadAsksNothing) {
    Start();
    main->show();
    // Cancel is hidden on this step, but a click still closes the window without a question.
    main->btnCancelClick(); // hidden on this step, but closes when clicked
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(boxes.Keys.isEmpty());
}

TEST_F(WizardFixture, FinishedWithUploadMoreStartsAgainWithEmptyLists) {
    StandIns();
    Start({u"pic"_s, env.Path(u"a.jpg"_s), env.Path(u"b.jpg"_s)});
    main->show();
    main->ShowWindow(wwVideoUploads);
    frmUploadVideos()->AddPhotos({env.Path(u"c.mpg"_s)});
    main->ShowWindow(wwUploading);
    main->ShowWindow(wwFinished);

    boxes.Answers = {mrYes};
    main->btnFinishedClick();
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.UploadMore"_s});
    EXPECT_EQ(main->WizardWindow(), wwSwitch);
    EXPECT_EQ(frmUploadPhotos()->GetPhotosCount(), 0);
    EXPECT_EQ(frmUploadVideos()->GetVideosCount(), 0);
    // Starting again restarts the upload page once and empties both lists. Answering No closes the
    // window instead.
    EXPECT_EQ(StandIn(wwUploading)->Reset, 1);
    EXPECT_TRUE(main->isVisible());

    main->ShowWindow(wwFinished);
    boxes.Answers = {mrNo};
    main->btnFinishedClick();
    EXPECT_FALSE(main->isVisible());
}

namespace {
// Sends the drag-enter and then the drop to the target. The drop is sent whether or not the enter
// was accepted. The return value is only whether the enter was accepted. The mime data lives on
// the stack for both events.
bool SendDrop(QWidget *target, QPoint pos, const QList<QUrl> &urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted();
}
} // namespace

TEST_F(WizardFixture, DroppedFilesAndFolders) {
    StandIns();
    const QString folder = env.Path(u"drop"_s);
    const QString a = Photo(folder + u"/a.jpg"_s), b = Photo(folder + u"/b.png"_s);
    // Dropping the folder must add only its top-level pictures, a and b. The file in "sub" and
    // notes.txt are left out.
    Photo(folder + u"/sub/deep.jpg"_s);
    WriteAll(folder + u"/notes.txt"_s, "x");
    // A path longer than 1024 characters is taken whole.
    QString longDir = env.Path(u"long"_s);
    // Appends folder names until the path is over 1100 characters.
    while (longDir.size() < 1100)
        longDir += u"/a-rather-long-folder-name-to-make-the-path-long"_s;
    const QString longFile = Photo(longDir + u"/far.jpg"_s);
    ASSERT_TRUE(QFile::exists(longFile));

    Start({u"pic"_s});
    const QPoint onBanner = main->pnlBanner->geometry().center();
    EXPECT_TRUE(SendDrop(main.get(), onBanner,
                         {QUrl::fromLocalFile(folder), QUrl::fromLocalFile(longFile)}));
    EXPECT_EQ(Photos(), (QStringList{a, b, longFile}));

    // The accounts step takes no files: the drop is refused and nothing is added.
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwAccounts);
    const QString c = Photo(env.Path(u"c.jpg"_s));
    // The accounts step refuses the enter event, and the photo list stays unchanged.
    EXPECT_FALSE(SendDrop(main.get(), onBanner, {QUrl::fromLocalFile(c)}));
    EXPECT_EQ(Photos(), (QStringList{a, b, longFile}));

    // The media pages leave drops to the window, so files dropped on the list
    // (whose add tile asks for them) are added too.
    main->btnPreviousClick();
    // Neither the page nor its list takes drops itself; DropFiles on the window adds the file.
    EXPECT_FALSE(frmUploadPhotos()->acceptDrops());
    EXPECT_FALSE(frmUploadPhotos()->lstPhotos->acceptDrops());
    main->DropFiles({c});
    EXPECT_EQ(Photos(), (QStringList{a, b, longFile, c}));
}

TEST_F(WizardFixture, AlwaysOnTopFollowsTheMenuAndIsKept) {
    Start();
    EXPECT_FALSE(main->AlwaysTop());
    main->AlwaysOnTop2->trigger();
    EXPECT_TRUE(main->AlwaysTop());
    EXPECT_TRUE(main->AlwaysOnTop2->isChecked());
    EXPECT_TRUE(main->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(GlobalSettings()->GetSettingBool(u"AlwaysTop"_s));
    main.reset();

    // A new form reads AlwaysTop from the settings, so the choice outlasts the window.
    Start();
    EXPECT_TRUE(main->AlwaysTop());
    EXPECT_TRUE(main->AlwaysOnTop2->isChecked());
    main->AlwaysOnTop2->trigger();
    EXPECT_FALSE(main->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(GlobalSettings()->GetSettingBool(u"AlwaysTop"_s));
}

TEST_F(WizardFixture, MenuHoldsItsItemsInOrder) {
    Start();
    QStringList texts;
    // Separators are skipped; only the item texts are compared, in menu order.
    for (QAction *a : main->pmSysIcon->actions())
        if (!a->isSeparator())
            texts << a->text();
    EXPECT_EQ(texts, (QStringList{u"Skins"_s, u"Language"_s, u"Always On &Top"_s, u"H&ome Page"_s,
                                  u"&Help Center"_s, u"Check for &Update"_s, u"&About..."_s}));
    EXPECT_EQ(main->btnMenu->menu(), main->pmSysIcon);
}

TEST_F(WizardFixture, FirstStartRunsTheDesktopIntegrationAndReportsItsError) {
    int runs = 0;
    RqSetFirstStartRoutine([&] {
        ++runs;
        return u"cannot write the desktop entry"_s;
    });
    // A start with "runas" does not run the first-start routine. A plain start runs it once and
    // shows its error as one box, then stays at the choice.
    Start({u"runas"_s});
    EXPECT_EQ(runs, 0);
    main.reset();
    Start();
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(boxes.Keys.size(), 1);
    EXPECT_EQ(main->WizardWindow(), wwSwitch); // the set-up goes on
    // Clears the routine so later tests do not run it.
    RqSetFirstStartRoutine({});
}

// ---------------------------------------------------------------- instance channel

namespace {
struct ChannelFixture : WizardFixture {
    // Uses a test GUID and a "run" folder under the environment, so the socket names stay inside
    // this test's own folders.
    TRqInstanceNames names{u"{wizard-test}"_s, env.Path(u"run"_s)};
    std::unique_ptr<TRqInstanceServer> server;
    void Listen() {
        // The folder must exist before Listen can place its socket there.
        QDir().mkpath(env.Path(u"run"_s));
        server = std::make_unique<TRqInstanceServer>(names);
        ASSERT_TRUE(server->Listen(true));
        // Handlers are installed after the form exists, so Start must come before Listen.
        main->InstallInstanceHandlers(server.get());
    }
    std::optional<TRqInstanceAnswer> Send(const QString &name, const QString &text = {},
                                          const QString &target = {}) {
        return SendFromThread(names, server->SocketName(), name, text, target);
    }
    void TearDown() override {
        // The server goes first, before the base TearDown destroys the form its handlers call
        // into.
        server.reset();
        WizardFixture::TearDown();
    }
};
} // namespace

TEST_F(ChannelFixture, PageHandOverAndStepQuery) {
    const QString a = Photo(env.Path(u"a.jpg"_s)), b = Photo(env.Path(u"b.jpg"_s));
    Start();
    Listen();
    const QString page = QString::fromUtf16(RqMsg::PageText);
    auto step = Send(QString::fromUtf16(RqMsg::GetStep));
    ASSERT_TRUE(step);
    // The step query answers 0 at the choice and 1 at the photo step.
    EXPECT_EQ(step->Result, 0);

    auto answer = Send(page, u"0"_s, u"TfrmActionSwitch"_s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, 0);
    EXPECT_EQ(main->WizardWindow(), wwPictureUploads);
    EXPECT_EQ(Send(QString::fromUtf16(RqMsg::GetStep))->Result, 1);

    EXPECT_EQ(Send(page, a, u"TfrmUploadPhotos"_s)->Result, 0);
    EXPECT_EQ(Send(page, b, u"TfrmUploadPhotos"_s)->Result, 0);
    EXPECT_EQ(Photos(), (QStringList{a, b}));

    // A page that is not the current step gives the text back; one that does
    // not exist yet takes nothing either.
    EXPECT_EQ(Send(page, u"1"_s, u"TfrmActionSwitch"_s)->Result, 1);
    EXPECT_EQ(main->WizardWindow(), wwPictureUploads);
    EXPECT_EQ(Send(page, a, u"TfrmUploadVideos"_s)->Result, -1);
    EXPECT_EQ(frmUploadVideos(), nullptr);
}

TEST_F(ChannelFixture, ChoicePageHandOverTexts) {
    Start();
    Listen();
    const QString page = QString::fromUtf16(RqMsg::PageText);
    // "x" and "7" are ignored. " 1 " is trimmed and picks videos, which moves the wizard on.
    Send(page, u"x"_s, u"TfrmActionSwitch"_s);
    EXPECT_EQ(main->WizardWindow(), wwSwitch);
    Send(page, u"7"_s, u"TfrmActionSwitch"_s);
    EXPECT_EQ(main->WizardWindow(), wwSwitch);
    Send(page, u" 1 "_s, u"TfrmActionSwitch"_s);
    EXPECT_EQ(main->WizardWindow(), wwVideoUploads);
    EXPECT_TRUE(frmActionSwitch()->cbVideo->isChecked());
}

TEST_F(WizardFixture, ANewLanguageReachesThePagesAtOnce) {
    Start({u"pic"_s, env.Path(u"a.jpg"_s)});
    main->ShowWindow(wwSwitch);
    // The language switch must update the buttons and the pages already made, including the add
    // tile and existing list items.
    main->RqEngine1->SetLanguage(u"Deutsch"_s);
    EXPECT_EQ(main->btnNext->text(), u"Weiter"_s);
    EXPECT_EQ(frmActionSwitch()->cbPhoto->text(), u"Fotos hochladen"_s);
    EXPECT_FALSE(frmActionSwitch()->imgPicture->Picture().isNull());
    TfrmUploadPhotos *photos = frmUploadPhotos();
    EXPECT_EQ(photos->btnAdd->text(), u"Fotos hinzuf\u00fcgen..."_s);
    EXPECT_TRUE(photos->AddTile()->Caption().startsWith(u"Hier klicken"_s));
    EXPECT_EQ(photos->FileItem(0)->Extension(),
              u"\r\n(Klicken, um diese Beschreibung zu bearbeiten.)"_s);
    main->RqEngine1->SetLanguage(u"English"_s);
    EXPECT_EQ(photos->btnAdd->text(), u"Add Photos..."_s);
    EXPECT_EQ(main->btnNext->text(), u"Next"_s);
}

TEST_F(WizardFixture, TheBannerTakesNoDrops) {
    Start({u"pic"_s});
    EXPECT_EQ(main->wbBanner->BannerName(), u"Title"_s);
    // Skipped when no browser view can be made on this platform.
    if (!main->wbBanner->EnsureView())
        GTEST_SKIP() << "no browser may be made here";
    ASSERT_TRUE(WaitFor([&] { return main->wbBanner->View() != nullptr; }));
    // Runs events so that the view's inner widgets exist. Every one of them must refuse drops.
    RunEventsFor(200);
    const QList<QWidget *> inside = main->wbBanner->findChildren<QWidget *>();
    EXPECT_FALSE(inside.isEmpty());
    for (QWidget *w : inside)
        EXPECT_FALSE(w->acceptDrops()) << w->metaObject()->className();
}
