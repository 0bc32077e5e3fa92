#include "app/uMain.h"

#include "app/uRunRecord.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqInstance.h"
#include "framework/RqMain.h"
#include "framework/RqMultiLang.h"
#include "framework/RqMultiLangWidgets.h"
#include "framework/RqSettings.h"
#include "framework/RqSkin.h"
#include "framework/RqWebBanner.h"
#include "listview/ThumbLoaderCache.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// The page of a step no page is registered for: Next never goes on.
class TBlankPage : public TWizardPage {
public:
    TBlankPage(TWizardWindow step, QWidget *parent) : TWizardPage(parent), FStep(step) {
        setObjectName(u"pnlStep"_s + QString::number(step));
    }
    TWizardWindow NextStep() const override { return FStep; }
    // No account or album is chosen on an empty page.
    QString NextRefusal() const override {
        return FStep == wwAccounts ? u"MsgBox.Account"_s
               : FStep == wwAlbums ? u"MsgBox.Album"_s
                                   : QString();
    }

private:
    TWizardWindow FStep;
};

// The pages that take text handed over by another process, by class name.
std::optional<TWizardWindow> HandOverStep(const QString &target) {
    if (target == u"TfrmActionSwitch"_s)
        return wwSwitch;
    if (target == u"TfrmUploadPhotos"_s)
        return wwPictureUploads;
    if (target == u"TfrmUploadVideos"_s)
        return wwVideoUploads;
    return std::nullopt;
}

TFirstStartRoutine &FirstStartRoutine() {
    static TFirstStartRoutine routine;
    return routine;
}

TAfterStartRoutine &AfterStartRoutine() {
    static TAfterStartRoutine routine;
    return routine;
}

constexpr int kClientWidth = 522;
constexpr int kClientHeight = 506;
constexpr int kBannerHeight = 79;
constexpr int kBottomHeight = 52;

// Local paths of dropped URLs, each taken whole.
QStringList DroppedPaths(const QMimeData *mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

void RqSetFirstStartRoutine(TFirstStartRoutine routine) {
    FirstStartRoutine() = std::move(routine);
}

void RqSetAfterStartRoutine(TAfterStartRoutine routine) {
    AfterStartRoutine() = std::move(routine);
}

TDornFBUMainForm::TDornFBUMainForm(QWidget *parent, std::optional<QStringList> params)
    : QMainWindow(parent) {
    setObjectName(u"DornFBUMainForm"_s);
    setWindowTitle(u"Facebook Tools"_s);
    RqMultiLangRegisterWidgetProps();

    RqMultiLangData = new TRqMultiLangData(this);
    RqMultiLangData->setObjectName(u"RqMultiLangData"_s);
    RqMultiLangData->LoadBuiltinTables();
    RqSkinData = new TRqSkinData(this);
    RqSkinData->setObjectName(u"RqSkinData"_s);
    RqSkinData->SetStoredSkin(TRqSkinData::BuiltinSkin());
    // The engine applies the settings-driven defaults (Facebook endpoints).
    RqEngine1 = new TRqEngine(this);
    RqEngine1->SetLanguageData(RqMultiLangData);
    RqEngine1->SetSkinData(RqSkinData);
    // Thumbnails the lists decode go into the desktop's shared cache, where
    // the next start and other programs find them, unless the user said no.
    SetThumbnailCacheWriting(!GlobalSettings()->GetSettingBool(u"Thumbnails.NoSharedCache"_s));

    // The skin and the language are chosen before the window's controls
    // exist, so the style sheet is applied to each control once, as it is
    // made, rather than to a finished window all over again.
    BuildMenu();
    RqEngine1->SetSkinMenuItem(miSkins);
    RqEngine1->SetLanguageMenuItem(miLanguage);
    RqEngine1->Loaded();
    BuildWindow();
    btnMenu->setMenu(pmSysIcon);

    RqMultiLang = new TRqMultiLang(this);
    RqMultiLang->setObjectName(u"RqMultiLang"_s);
    RqMultiLang->SetLanguageData(RqMultiLangData);
    RqMultiLang->Loaded();

    if (TRqInstanceServer *server = RqInstanceServer())
        InstallInstanceHandlers(server);
    FormCreate(params ? *params : RqParams());
}

TDornFBUMainForm::~TDornFBUMainForm() {
    if (FServer) {
        FServer->RemoveHandler(QString::fromUtf16(RqMsg::PageText));
        FServer->RemoveHandler(QString::fromUtf16(RqMsg::GetStep));
    }
    // The accounts page first (it saves the account list), then the media
    // pages and the choice page; the others go with the window.
    for (TWizardWindow step : {wwAccounts, wwPictureUploads, wwVideoUploads, wwSwitch})
        DestroyPage(step);
}

// ---------------------------------------------------------------- window

void TDornFBUMainForm::BuildWindow() {
    auto *central = new QWidget(this);
    central->setObjectName(u"pnlClient"_s);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlBanner = new TRqPanel(central);
    pnlBanner->setObjectName(u"pnlBanner"_s);
    pnlBanner->setFixedHeight(kBannerHeight);
    auto *bannerLayout = new QVBoxLayout(pnlBanner);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    // The web banner "Title" fills the panel; its browser comes after the
    // window's first paint.
    wbBanner = new TRqWebBanner(pnlBanner);
    wbBanner->setObjectName(u"wbBanner"_s);
    wbBanner->SetBannerName(u"Title"_s);
    // Files dropped on the banner belong to the window, not to its browser.
    wbBanner->installEventFilter(this);
    bannerLayout->addWidget(wbBanner);

    pnlCenter = new TRqPanel(central);
    pnlCenter->setObjectName(u"pnlCenter"_s);
    pnlCenter->SetCaption(u"pnlCenter"_s);
    FStack = new QStackedLayout(pnlCenter);
    FStack->setContentsMargins(0, 0, 0, 0);

    pnlBottom = new QFrame(central);
    pnlBottom->setObjectName(u"pnlBottom"_s);
    pnlBottom->setFixedHeight(kBottomHeight);
    // The window's own menu; the title bar's menu belongs to the window manager.
    btnMenu = new QPushButton(u"Menu"_s, pnlBottom);
    btnMenu->setObjectName(u"btnMenu"_s);
    btnMenu->setMinimumSize(75, 25);
    btnMenu->setAutoDefault(false);
    btnPrevious = new QPushButton(u"Previous"_s, pnlBottom);
    btnPrevious->setObjectName(u"btnPrevious"_s);
    btnNext = new QPushButton(u"Next"_s, pnlBottom);
    btnNext->setObjectName(u"btnNext"_s);
    btnCancel = new QPushButton(u"Cancel"_s, pnlBottom);
    btnCancel->setObjectName(u"btnCancel"_s);
    btnFinished = new QPushButton(u"Finished"_s, pnlBottom);
    btnFinished->setObjectName(u"btnFinished"_s);
    // Next, Cancel and Finished share one place: at most one of them shows,
    // and hidden widgets take no room in the row. Buttons grow with longer
    // captions (a language, a skin's padding), never below 75 x 25.
    auto *row = new QHBoxLayout(pnlBottom);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(btnMenu);
    row->addStretch(1);
    for (QPushButton *b : {btnPrevious, btnNext, btnCancel, btnFinished}) {
        b->setMinimumSize(75, 25);
        // Enter presses the focused button: the step moves on with Enter
        // after files were added (they leave the focus on Next).
        b->setAutoDefault(true);
        row->addWidget(b);
    }
    connect(btnPrevious, &QPushButton::clicked, this, [this] { btnPreviousClick(); });
    connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnFinished, &QPushButton::clicked, this, [this] { btnFinishedClick(); });

    layout->addWidget(pnlBanner);
    layout->addWidget(pnlCenter, 1);
    layout->addWidget(pnlBottom);
    setCentralWidget(central);

    resize(kClientWidth, kClientHeight);
    setMinimumSize(kClientWidth, 470);
}

void TDornFBUMainForm::BuildMenu() {
    pmSysIcon = new QMenu(this);
    pmSysIcon->setObjectName(u"pmSysIcon"_s);
    miSkins = pmSysIcon->addMenu(u"Skins"_s);
    miSkins->setObjectName(u"miSkins"_s);
    miLanguage = pmSysIcon->addMenu(u"Language"_s);
    miLanguage->setObjectName(u"miLanguage"_s);
    AlwaysOnTop2 = pmSysIcon->addAction(u"Always On &Top"_s);
    AlwaysOnTop2->setObjectName(u"AlwaysOnTop2"_s);
    AlwaysOnTop2->setCheckable(true);
    pmSysIcon->addSeparator();
    HomePage1 = pmSysIcon->addAction(u"H&ome Page"_s);
    HomePage1->setObjectName(u"HomePage1"_s);
    HelpCenter1 = pmSysIcon->addAction(u"&Help Center"_s);
    HelpCenter1->setObjectName(u"HelpCenter1"_s);
    CheckforUpdate1 = pmSysIcon->addAction(u"Check for &Update"_s);
    CheckforUpdate1->setObjectName(u"CheckforUpdate1"_s);
    About1 = pmSysIcon->addAction(u"&About..."_s);
    About1->setObjectName(u"About1"_s);
    // Pages are offered only when the settings give them an address.
    HomePage1->setVisible(!RqEngine1->GetURL(u"Home"_s, false).trimmed().isEmpty());
    HelpCenter1->setVisible(!RqEngine1->GetURL(u"support"_s, false).trimmed().isEmpty());

    // The menu toggles the value itself, so its check mark follows SetAlwaysTop.
    connect(AlwaysOnTop2, &QAction::triggered, this, [this] { AlwaysOnTop2Click(); });
    connect(HomePage1, &QAction::triggered, this, [this] { RqEngine1->ShowPage(u"Home"_s); });
    connect(HelpCenter1, &QAction::triggered, this, [this] { RqEngine1->ShowPage(u"support"_s); });
    connect(CheckforUpdate1, &QAction::triggered, this, [this] { RqEngine1->AppUpdate(true); });
    connect(About1, &QAction::triggered, this, [this] { RqEngine1->AppAbout(); });
}

bool TDornFBUMainForm::eventFilter(QObject *watched, QEvent *event) {
    // The banner's browser would open a dropped file as a page: no widget
    // inside the banner takes drops, now or when made later.
    if (event->type() == QEvent::ChildPolished && watched->isWidgetType() &&
        (watched == wbBanner || wbBanner->isAncestorOf(static_cast<QWidget *>(watched)))) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child())) {
            child->setAcceptDrops(false);
            child->installEventFilter(this);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TDornFBUMainForm::FormCreate(const QStringList &params) {
    TRqSettings *settings = GlobalSettings();
    // 1. First start: the desktop integration for this user.
    if (settings->RunTimes() <= 0 && (params.isEmpty() || params.front() != u"runas"_s) &&
        FirstStartRoutine()) {
        if (const QString error = FirstStartRoutine()(); !error.isEmpty()) {
            TRqMessageBox box;
            box.Text = error;
            box.Caption = RqEngine1->GetAppName();
            box.DlgType = mtError;
            box.Buttons = mbOK;
            box.Parent = this;
            RqShowMessageBox(box);
        }
    }
    // 2. The banner.
    wbBanner->Loaded();
    // 3. Files may be dropped onto the window.
    setAcceptDrops(true);
    // 4. The first step, and the files of the command line.
    // The switch anywhere ("-pic", "/pic", "\\pic"), or the bare word as the
    // first parameter, as desktop entries pass it.
    const auto hasSwitch = [&params](const QString &name) {
        return RqFindCmdLineSwitch(params, name, u"-/\\") ||
               (!params.isEmpty() && params.front().compare(name, Qt::CaseInsensitive) == 0);
    };
    const bool pic = hasSwitch(u"pic"_s);
    const bool video = hasSwitch(u"video"_s);
    const QStringList files = RqFileParams(params);
    for (const auto &[on, step] : {std::pair{pic, wwPictureUploads}, {video, wwVideoUploads}}) {
        if (on) {
            ShowWindow(step);
            WizardPage(step)->AddFiles(files, true);
        }
    }
    if (!pic && !video)
        ShowWindow(wwSwitch);
    // 5. Always on top.
    SetAlwaysTop(settings->GetSettingBool(u"AlwaysTop"_s));
    // 6. A run cut off last time is offered once the window is up.
    if (AfterStartRoutine())
        QTimer::singleShot(0, this, [this] { RunAfterStartRoutine(0); });
}

void TDornFBUMainForm::RunAfterStartRoutine(int attempt) {
    // A question asked before the window manager has placed the shown window
    // would be centred on nothing and open in a corner of the screen: wait
    // until it is on screen (a few seconds at most). A hidden start asks at once.
    const bool placing = isVisible() && !(windowHandle() && windowHandle()->isExposed());
    if (placing && attempt < 250) {
        QTimer::singleShot(20, this, [this, attempt] { RunAfterStartRoutine(attempt + 1); });
        return;
    }
    if (const TAfterStartRoutine routine = AfterStartRoutine())
        routine(*this);
}

// ---------------------------------------------------------------- pages

QWidget *TDornFBUMainForm::Page(TWizardWindow step) const {
    return FPages.value(step).data();
}

TWizardPage *TDornFBUMainForm::WizardPage(TWizardWindow step) const {
    return FPages.value(step).data();
}

TWizardPage *TDornFBUMainForm::DockPage(TWizardWindow step) {
    TWizardPage *page = WizardPage(step);
    if (!page) {
        const TWizardPageFactory factory = RqWizardPageFactory(step);
        page = factory ? factory(pnlCenter) : nullptr;
        if (!page)
            page = new TBlankPage(step, pnlCenter);
        page->OnGoOn = [this] { GoOn(); };
        page->OnFocusNext = [this] { FocusNext(); };
        FPages[step] = page;
        FStack->addWidget(page);
    }
    FStack->setCurrentWidget(page);
    return page;
}

void TDornFBUMainForm::DestroyPage(TWizardWindow step) {
    QPointer<TWizardPage> page = FPages.take(step);
    if (!page)
        return;
    FStack->removeWidget(page);
    delete page.data();
}

void TDornFBUMainForm::ShowWindow(TWizardWindow aWizardWindow) {
    // A run that ended is forgotten once its results are left.
    if (FWizardWindow == wwFinished && aWizardWindow != wwFinished)
        ClearRunRecord();
    FWizardWindow = aWizardWindow;
    pnlBanner->SetCaption(QString::number(int(aWizardWindow)));
    TWizardPage *page = DockPage(aWizardWindow);
    page->InitializePage(FState);
    QWidget *focus = page->FirstFocus();
    if (!focus) // not whatever follows a hidden Next: the banner
        focus = aWizardWindow <= wwAlbums      ? btnNext
                : aWizardWindow == wwUploading ? btnCancel
                                               : btnFinished;
    const bool media = aWizardWindow == wwPictureUploads || aWizardWindow == wwVideoUploads;
    btnPrevious->setVisible(media || aWizardWindow == wwAccounts || aWizardWindow == wwAlbums);
    btnNext->setVisible(aWizardWindow <= wwAlbums);
    btnCancel->setVisible(aWizardWindow == wwUploading);
    btnFinished->setVisible(aWizardWindow == wwFinished);
    focus->setFocus(Qt::OtherFocusReason);
}

void TDornFBUMainForm::FocusNext() {
    btnNext->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- buttons

void TDornFBUMainForm::GoOn() {
    TWizardPage *page = WizardPage(FWizardWindow);
    if (!page)
        return;
    const QString refusal = page->NextRefusal();
    if (!refusal.isEmpty()) {
        RqEngine1->Ask(refusal, mtError, mbOK);
        return;
    }
    const TWizardWindow next = page->NextStep();
    if (next == FWizardWindow)
        return;
    page->CollectInto(FState);
    ShowWindow(next);
}

void TDornFBUMainForm::btnNextClick() {
    // Next shows up to the album step; later steps move on by themselves.
    if (FWizardWindow <= wwAlbums)
        GoOn();
}

void TDornFBUMainForm::btnPreviousClick() {
    switch (FWizardWindow) {
    case wwPictureUploads:
    case wwVideoUploads:
        ShowWindow(wwSwitch);
        break;
    case wwAccounts:
        ShowWindow(FState.Action == uaPhoto ? wwPictureUploads : wwVideoUploads);
        break;
    case wwAlbums:
        // The album page is made anew, and its albums fetched again, next time.
        DestroyPage(wwAlbums);
        ShowWindow(wwAccounts);
        break;
    default:
        break;
    }
}

void TDornFBUMainForm::btnCancelClick() {
    if (FWizardWindow != wwUploading) {
        close();
        return;
    }
    if (RqEngine1->Ask(u"MsgBox.Quit"_s, mtConfirmation, mbYes | mbNo) == mrYes) {
        if (TWizardPage *page = WizardPage(wwUploading)) {
            page->CancelStep();
            page->CollectInto(FState);
        }
        ShowWindow(wwFinished);
    }
}

void TDornFBUMainForm::btnFinishedClick() {
    if (RqEngine1->Ask(u"MsgBox.UploadMore"_s, mtInformation, mbYes | mbNo) == mrYes) {
        ShowWindow(wwSwitch);
        for (const QPointer<TWizardPage> &page : std::as_const(FPages))
            if (page)
                page->Restart();
    } else {
        close();
    }
}

void TDornFBUMainForm::closeEvent(QCloseEvent *event) {
    // During an upload only a Yes closes; the run is not stopped first.
    if (FWizardWindow == wwUploading &&
        RqEngine1->Ask(u"MsgBox.Quit"_s, mtConfirmation, mbYes | mbNo) != mrYes) {
        event->ignore();
        return;
    }
    if (FWizardWindow == wwFinished)
        ClearRunRecord();
    event->accept();
}

// ---------------------------------------------------------------- always on top

void TDornFBUMainForm::SetAlwaysTop(bool aValue) {
    FAlwaysTop = aValue;
    AlwaysOnTop2->setChecked(aValue);
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != aValue) {
        const bool shown = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, aValue);
        // Changing the flag hides a shown window; it comes back where it was.
        if (shown)
            show();
    }
    // Writing the settings file costs a disk write; start-up applies the
    // stored value and needs none.
    TRqSettings *settings = GlobalSettings();
    if (!settings->GetSettingExists(u"AlwaysTop"_s) ||
        settings->GetSettingBool(u"AlwaysTop"_s) != aValue)
        settings->SetSettingBool(u"AlwaysTop"_s, aValue);
}

void TDornFBUMainForm::AlwaysOnTop2Click() {
    SetAlwaysTop(!FAlwaysTop);
}

// ---------------------------------------------------------------- dropped files

bool TDornFBUMainForm::AcceptsDrops() const {
    const TWizardPage *page = WizardPage(FWizardWindow);
    return page && page->AcceptsFiles();
}

void TDornFBUMainForm::dragEnterEvent(QDragEnterEvent *event) {
    if (AcceptsDrops() && !DroppedPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TDornFBUMainForm::dragMoveEvent(QDragMoveEvent *event) {
    if (AcceptsDrops())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TDornFBUMainForm::dropEvent(QDropEvent *event) {
    const QStringList paths = DroppedPaths(event->mimeData());
    if (paths.isEmpty() || !AcceptsDrops()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    DropFiles(paths);
}

void TDornFBUMainForm::DropFiles(const QStringList &paths) {
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // The files directly inside, not those of its subfolders.
            const QDir dir(path);
            const QStringList names = dir.entryList(QDir::Files, QDir::Name);
            for (const QString &name : names)
                files << dir.filePath(name);
        } else {
            files << path;
        }
    }
    if (AcceptsDrops())
        WizardPage(FWizardWindow)->AddFiles(files, false);
}

// ---------------------------------------------------------------- instance channel

void TDornFBUMainForm::InstallInstanceHandlers(TRqInstanceServer *server) {
    FServer = server;
    QPointer<TDornFBUMainForm> self(this);
    server->SetHandler(QString::fromUtf16(RqMsg::PageText),
                       [self](const TRqInstanceRequest &r) -> TRqInstanceAnswer {
                           if (!self)
                               return {-1, {}};
                           // Only pages that exist take a hand-over, and only
                           // while they are the current step: a sender that
                           // asked for the step before the user moved on gets
                           // its files back instead of losing them.
                           const std::optional<TWizardWindow> step = HandOverStep(r.Target);
                           TWizardPage *page = step ? self->WizardPage(*step) : nullptr;
                           if (!page)
                               return {-1, u"no such page"_s};
                           if (self->WizardWindow() != *step)
                               return {1, u"not the current step"_s};
                           return {page->HandOver(r.Text), {}};
                       });
    server->SetHandler(QString::fromUtf16(RqMsg::GetStep),
                       [self](const TRqInstanceRequest &) -> TRqInstanceAnswer {
                           if (!self)
                               return {-1, {}};
                           // The step as the banner panel's caption publishes it.
                           bool ok = false;
                           const int step = self->pnlBanner->Caption().toInt(&ok, 10);
                           return {ok ? step : -1, {}};
                       });
}
