/*
 * Lists the Facebook Pages a token may publish to as sections of one list view. For photos, each
 * Page gets a tile to create an album, a timeline tile and one tile per album; for videos, each
 * Page gets a single video tile. Load starts a chain of Graph calls: first the Pages, then in
 * photo mode each Page's albums, one Page at a time. Each answer arrives in fbgMethodStateChanged,
 * which uses FCall to tell which call it answers, so only one call runs at a time. Page pictures
 * and album covers are queued and downloaded one by one, and each finished file reloads the items
 * that show it.
 */
#include "app/uPageAlbums.h"

#include "app/AppShared.h"
#include "app/uAccountInfo.h"
#include "app/uAlbum.h"
#include "app/uCreateAlbum.h"
#include "app/uSignIn.h"
#include "framework/RqEngine.h"
#include "framework/RqMessageBox.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"
#include "net/SingleDownloader.h"

#include <QDate>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Pages whose album creation Facebook refused, for the rest of the program's run.
QSet<QString> &RefusedAlbumPages() {
    // A function-local static, made on first use and shared by every instance of the page; a Page
    // in this set gets CanCreate false, and so no create tile, whenever the Pages are listed
    // again.
    static QSet<QString> pages;
    return pages;
}

} // namespace

TfrmPageAlbums::TfrmPageAlbums(QWidget *parent) : TWizardPage(parent) {
    setObjectName(u"frmPageAlbums"_s);
    setAttribute(Qt::WA_StyledBackground);
    lblNote = new QLabel(this);
    lblNote->setObjectName(u"lblNote"_s);
    lblNote->setWordWrap(true);
    lblNote->setTextFormat(Qt::RichText);
    lblNote->setOpenExternalLinks(false);
    // The label's own link opening is off, so links in the note are opened through the engine.
    connect(lblNote, &QLabel::linkActivated, this,
            [](const QString &url) { TRqEngine::OpenURL(url); });
    lblPermission = new QLabel(this);
    lblPermission->setObjectName(u"lblPermission"_s);
    lblPermission->setWordWrap(true);
    lblPermission->setTextFormat(Qt::RichText);
    lblPermission->setOpenExternalLinks(false);
    lblPermission->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                           Qt::LinksAccessibleByKeyboard);
    lblPermission->hide();
    // The permission label's only link starts a new sign-in rather than opening an address.
    connect(lblPermission, &QLabel::linkActivated, this, [this] { SignInAgain(); });
    pnlPhotos = new QFrame(this);
    pnlPhotos->setObjectName(u"pnlPhotos"_s);
    lstAlbum = new TPtListview(pnlPhotos);
    lstAlbum->setObjectName(u"lstAlbum"_s);
    sbPhotos = PtListviewInPanel(lstAlbum, pnlPhotos, u"sbPhotos"_s);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(lblPermission);
    layout->addWidget(lblNote);
    layout->addWidget(pnlPhotos, 1);

    lstAlbum->SetDispose(DListView);
    lstAlbum->SetMultiSelected(false);
    lstAlbum->SetShowCaption(true);
    QFont font(u"Arial"_s);
    font.setPixelSize(11);
    lstAlbum->SetFont(font);
    lstAlbum->SetFontColor(QColor(0x33, 0x33, 0x33));
    lstAlbum->SetCheckBox(false);
    lstAlbum->SetAlignMode(AMStretch);
    lstAlbum->SetItemWidth(60);
    lstAlbum->SetItemSpaceWidth(20);
    lstAlbum->SetItemSpaceHeight(10);
    lstAlbum->SetDrawSectionBar(true);
    lstAlbum->SetDisplayExtension(false);
    lstAlbum->SetDisableFocus(false);
    lstAlbum->SetScrollBar(sbPhotos);
    // Each custom sort event regroups the items into Page sections from FItemEntry, so the Sort at
    // the end of Rebuild also rebuilds the sections.
    lstAlbum->OnCustomSortEvent = [this](TPtListview *) { BuildSections(); };
    lstAlbum->OnClick = [this](TPtListview *) { lstAlbumClick(); };
    TfrmAlbum::ShowDefaultPictureFor(lstAlbum);

    fbg = new TFacebookGraph(this);
    fbg->setObjectName(u"fbg"_s);
    if (TRqSettings *settings = GlobalSettings())
        fbg->SetEndpoints(GraphEndpointsFromSettings(*settings));
    fbg->OnMethodStateChanged = [this](QObject *, const QString &m, TFacebookConnectionState s) {
        fbgMethodStateChanged(m, s);
    };
    sd = new TSingleDownloader(this);
    sd->setObjectName(u"sd"_s);
    sd->SetAcceptTypes(u"*/*"_s);
    sd->SetBinaryData(true);
    sd->SetUseCache(false);
    sd->SetWaitThread(false);
    // Every item whose file is the finished one reloads its bitmap, since several items may share
    // a file; then the next queued picture starts.
    sd->OnDoneFile = [this](QObject *, const QString &name, qint64) {
        for (int i = 0; i < lstAlbum->Items().Count(); ++i) {
            TPtListItem *item = lstAlbum->Items().GetItem(i);
            if (item->FileName() == name)
                item->ReloadBitmap();
        }
        lstAlbum->update();
        NextPicture();
    };
    // A picture that cannot be had leaves the default one.
    sd->OnError = [this](QObject *) { NextPicture(); };

    // The default album-name prompt shows the Page's name as its label and a dated default name;
    // Cancel gives an empty name and OK gives the trimmed one, and CreateAlbum ignores an empty
    // name.
    AskAlbumName = [this](const QString &aPageName) {
        bool ok = false;
        const QString name = QInputDialog::getText(
            this, AppText(u"Album.Graph.Create"_s), aPageName, QLineEdit::Normal,
            TfrmCreateAlbum::DefaultAlbumName(QDate::currentDate(),
                                              TfrmCreateAlbum::LanguageLocale()),
            &ok);
        return ok ? name.trimmed() : QString();
    };

    // The list is named for screen readers after what it asks, not after its
    // first Page.
    const auto nameList = [this] {
        lstAlbum->setAccessibleName(AppText(u"Album.Graph.Caption"_s));
    };
    // On each language change, the list name, both labels and the items are remade, since the item
    // captions come from translated keys too.
    RqMultiLang = AttachTranslator(this, [this, nameList] {
        nameList();
        ShowPermission();
        ShowNote();
        Rebuild();
    });
    nameList();
}

// The running Graph call and download are both aborted before the members go away.
TfrmPageAlbums::~TfrmPageAlbums() {
    fbg->Abort();
    sd->Abort();
}

void TfrmPageAlbums::InitializePage(const TWizardState &state) {
    FToken = state.Token;
    // Any action other than uaPhoto puts the page in video mode: one video tile per Page and no
    // album loading.
    FForPhotos = state.Action == uaPhoto;
    Load();
}

// Next needs a real destination (an album, a timeline marker or a video marker) together with its
// Page; the create tile is only a command, so it is refused.
QString TfrmPageAlbums::NextRefusal() const {
    const QString id = GetSelectedAlbumID();
    if (id.isEmpty() || id == kCreateAlbumMarker || GetSelectedPageID().isEmpty())
        return u"MsgBox.Album"_s;
    return {};
}

// FToken may have been replaced by SignedInAgain, so the current token goes on to later steps; an
// empty one leaves the state's own token.
void TfrmPageAlbums::CollectInto(TWizardState &state) const {
    state.AlbumID = GetSelectedAlbumID();
    state.PageID = GetSelectedPageID();
    if (!FToken.isEmpty())
        state.Token = FToken;
}

// Starts over from the Pages call. Entries, the album cursor, the picture queue and the download
// are all reset before Rebuild, so the list empties while the loading note shows. FPictureNow is
// cleared so the next QueuePicture starts the downloader at once.
void TfrmPageAlbums::Load() {
    FMissing = MissingPagePermission(FToken, !FForPhotos);
    ShowPermission();
    fbg->SetAccessToken(FToken);
    FEntries.clear();
    FLoaded = false;
    FAlbumsOf = -1;
    sd->Abort();
    FPictureQueue.clear();
    FPictureNow = {};
    Rebuild();
    FNoteKey = u"Album.Graph.Loading"_s;
    FNoteArgs.clear();
    ShowNote();
    // FCall is set before the request so the answer can be matched to it.
    FCall = Pages;
    fbg->GetPages();
}

QString TfrmPageAlbums::Note() const {
    return lblNote->text();
}

void TfrmPageAlbums::ShowNote() {
    if (FNoteKey.isEmpty()) {
        lblNote->clear();
        lblNote->hide();
        return;
    }
    // The no-Page note's argument is a link built at show time, so it takes the link colour of the
    // current palette.
    const QStringList args = FNoteKey == u"Album.Graph.NoPage"_s
                                 ? QStringList{Link(kCreatePageAddress, kCreatePageAddress)}
                                 : FNoteArgs;
    lblNote->setText(AppText(FNoteKey, args));
    lblNote->show();
}

// Builds an HTML anchor with both address and text escaped. Light label text, with lightness above
// 128, means a dark background, so a fixed light blue is used; otherwise the palette's link colour
// is used.
QString TfrmPageAlbums::Link(const QString &aHref, const QString &aText) const {
    // A skin may make the page dark, where the palette's link blue does not read: then
    // links take a light blue.
    const QColor fore = lblNote->palette().color(QPalette::WindowText);
    const QColor colour =
        fore.lightness() > 128 ? QColor(0x8a, 0xb4, 0xf8) : palette().color(QPalette::Link);
    return u"<a href=\""_s + aHref.toHtmlEscaped() + u"\" style=\"color:"_s + colour.name() +
           u"\">"_s + aText.toHtmlEscaped() + u"</a>"_s;
}

void TfrmPageAlbums::changeEvent(QEvent *event) {
    TWizardPage::changeEvent(event);
    // A new skin reaches the labels as they are polished again: the links follow after.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        QTimer::singleShot(0, this, [this] {
            ShowNote();
            ShowPermission();
        });
}

void TfrmPageAlbums::ShowPermission() {
    if (FMissing.isEmpty()) {
        lblPermission->clear();
        lblPermission->hide();
        return;
    }
    // FMissing goes into rich text and is escaped; the trailing "signin" link is answered by
    // SignInAgain.
    lblPermission->setText(AppText(u"Album.Graph.Missing"_s, {FMissing.toHtmlEscaped()}) + u' ' +
                           Link(u"signin"_s, AppText(u"Album.Graph.SignInAgain"_s)));
    lblPermission->show();
}

// Asks the account page in the same window to renew this page's token, returning false when there
// is no such page. The callback holds a QPointer, so it does nothing if this page is gone before
// it fires.
bool TfrmPageAlbums::SignInAgain() {
    auto *accounts = window()->findChild<TfrmAccountInfo *>();
    if (!accounts)
        return false;
    const QPointer<TfrmPageAlbums> self(this);
    accounts->OnSignedInAgain = [self](const QString &aOld, const QString &aNew) {
        if (self)
            self->SignedInAgain(aOld, aNew);
    };
    return accounts->SignInAgainForToken(FToken);
}

void TfrmPageAlbums::SignedInAgain(const QString &aOld, const QString &aNew) {
    // Only an answer for the token this page still holds is taken, and an empty new token is
    // ignored.
    if (aOld != FToken || aNew.isEmpty())
        return;
    // The Pages, their tokens and what is allowed may all differ with the new sign-in.
    FToken = aNew;
    // The running call is aborted and FCall reset, so a late answer is not taken for the Pages
    // call that Load starts.
    fbg->Abort();
    FCall = None;
    Load();
}

// Linear search over the entries; returns -1 when no entry has this Page id.
int TfrmPageAlbums::EntryOf(const QString &aPageId) const {
    for (int i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Page.Id == aPageId)
            return i;
    return -1;
}

void TfrmPageAlbums::fbgMethodStateChanged(const QString &aMethod, int aState) {
    // Only final states are handled. FCall is read and reset first, so the handler may start the
    // next call. An answer whose method does not match the pending call falls through and is
    // dropped.
    if (aState != csSuccessed && aState != csFailed)
        return;
    const bool ok = aState == csSuccessed;
    const TCall call = FCall;
    FCall = None;
    if (call == Pages && aMethod == TFacebookGraph::kPages) {
        if (!ok) {
            FNoteKey = u"Album.Graph.LoadFailed"_s;
            FNoteArgs = {fbg->LastErrorReason().toHtmlEscaped()};
            ShowNote();
            // FLoaded is set on failure too: loading is over, even though nothing is listed.
            FLoaded = true;
            return;
        }
        for (const TGraphPage &page : fbg->Pages()) {
            // Pages that cannot be published to are left out entirely.
            if (!page.CanPublish)
                continue;
            TPageEntry entry;
            entry.Page = page;
            entry.CanCreate = !RefusedAlbumPages().contains(page.Id);
            // A picture is fetched only when there is a valid folder to store it; otherwise the
            // entry has no picture and Rebuild shows the default one.
            if (!page.PictureUrl.isEmpty() && FPictures.isValid()) {
                entry.Picture =
                    FPictures.filePath(u"page-"_s + SafeIdFileName(page.Id) + u".jpg"_s);
                QueuePicture(page.PictureUrl, entry.Picture);
            }
            FEntries << entry;
        }
        if (FEntries.isEmpty()) {
            FNoteKey = u"Album.Graph.NoPage"_s;
            FNoteArgs.clear(); // the link is made as the note is shown
        } else {
            FNoteKey = u"Album.Graph.Caption"_s;
            FNoteArgs.clear();
        }
        ShowNote();
        Rebuild();
        // FAlbumsOf at -1 makes LoadNextAlbums begin with the first entry.
        FAlbumsOf = -1;
        if (FForPhotos)
            LoadNextAlbums();
        else
            FLoaded = true;
        return;
    }
    // Answers the albums call for the entry at FAlbumsOf; the bounds test drops an answer that no
    // longer fits FEntries.
    if (call == Albums && aMethod == TFacebookGraph::kAlbums && FAlbumsOf >= 0 &&
        FAlbumsOf < FEntries.size()) {
        TPageEntry &entry = FEntries[FAlbumsOf];
        entry.Listed = true;
        entry.Albums.clear();
        entry.ListReason.clear();
        if (ok) {
            entry.Albums = fbg->Albums();
            for (const TGraphAlbum &album : entry.Albums) {
                if (album.CoverPhotoId.isEmpty() || !FPictures.isValid())
                    continue;
                // The cover URL is the Graph base, the version, the cover photo's id and
                // "/picture"; the file is named after the album id, so Rebuild finds the same
                // file.
                QueuePicture(
                    fbg->GraphURL() + fbg->Version() + u'/' + album.CoverPhotoId + u"/picture"_s,
                    FPictures.filePath(u"cover-"_s + SafeIdFileName(album.Id) + u".jpg"_s));
            }
        } else {
            entry.ListReason = fbg->LastErrorReason();
        }
        Rebuild();
        // After a creation, only this Page is reloaded. The chain of remaining Pages is not
        // resumed, and the wizard goes on only when the new album is found and selected.
        if (!FSelectAfter.isEmpty()) {
            const QString id = FSelectAfter;
            FSelectAfter.clear();
            FLoaded = true;
            if (Select(entry.Page.Id, id))
                GoOn();
            return;
        }
        LoadNextAlbums();
        return;
    }
    if (call == Create && aMethod == TFacebookGraph::kCreateAlbum && FAlbumsOf >= 0 &&
        FAlbumsOf < FEntries.size()) {
        TPageEntry &entry = FEntries[FAlbumsOf];
        if (ok) {
            // The new album is listed with the Page's others, then chosen.
            FSelectAfter = fbg->LastAlbumId();
            FCall = Albums;
            fbg->GetAlbums(entry.Page.Id);
            return;
        }
        // A refusal removes this Page's create tile for the rest of the run, through the shared
        // set.
        entry.CanCreate = false;
        RefusedAlbumPages().insert(entry.Page.Id);
        Rebuild();
        const QString reason = fbg->LastErrorReason();
        FLoaded = true;
        if (TRqEngine *engine = GlobalEngine())
            engine->ShowMessageEx(u"Album.Graph.CreateRefused"_s,
                                  {entry.Page.Name.toHtmlEscaped(), reason.toHtmlEscaped()}, 0,
                                  mtError, mbOK, 0, false);
    }
}

// Moves the cursor to the next entry; past the last one, it returns to -1 and loading is done.
// With two entries the cursor goes -1→0, then 0→1, then 1→2, which ends the chain.
void TfrmPageAlbums::LoadNextAlbums() {
    ++FAlbumsOf;
    if (FAlbumsOf >= FEntries.size()) {
        FAlbumsOf = -1;
        FLoaded = true;
        return;
    }
    FCall = Albums;
    fbg->GetAlbums(FEntries[FAlbumsOf].Page.Id);
}

// Does nothing for an unknown Page, a blank name, a call still running or a Page whose creation
// was refused. FAlbumsOf points at the Page, so both the answer and the album reload that follows
// apply to it.
void TfrmPageAlbums::CreateAlbum(const QString &aPageId, const QString &aName) {
    const int index = EntryOf(aPageId);
    if (index < 0 || aName.trimmed().isEmpty() || FCall != None || !FEntries[index].CanCreate)
        return;
    FLoaded = false;
    FAlbumsOf = index;
    FCall = Create;
    fbg->CreateAlbum(aPageId, aName.trimmed());
}

// Recreates every item from FEntries; FItemEntry records each new item's entry in the order the
// items are added.
void TfrmPageAlbums::Rebuild() {
    // The choice survives the new list.
    QString pageId, key;
    if (const TPtListItem *item = lstAlbum->Selected()) {
        const int entry = FItemEntry.value(item->ItemIndex(), -1);
        if (entry >= 0 && entry < FEntries.size())
            pageId = FEntries[entry].Page.Id;
        // The extension holds the album id or a marker; together with the Page id it identifies a
        // choice across rebuilds.
        key = item->Extension();
    }
    lstAlbum->Items().Clear();
    FItemEntry.clear();
    const auto add = [this](int entry, const QString &file, const QString &caption,
                            const QString &key, int size) {
        TPtListItem *item = lstAlbum->Items().Add();
        item->SetFileName(file);
        item->SetCaption(caption);
        item->SetExtension(key);
        item->SetExtensionInt(size);
        item->SetDrawButton(false);
        // Several Pages have a "Create an album..." and albums may share names:
        // assistive technology hears whose each item is, and the section's caption.
        item->SetAccessibleName(ItemAccessibleName(FEntries[entry], key, caption));
        item->SetAccessibleDescription(SectionCaption(FEntries[entry]));
        FItemEntry << entry;
    };
    for (int i = 0; i < FEntries.size(); ++i) {
        const TPageEntry &entry = FEntries[i];
        const QString picture =
            entry.Picture.isEmpty() ? TfrmAlbum::GetDefaultPicture2Path() : entry.Picture;
        // In video mode each Page has just the video tile, showing the Page's picture.
        if (!FForPhotos) {
            add(i, picture, AppText(u"Album.Graph.Video"_s, {entry.Page.Name}), kPageVideoMarker,
                0);
            continue;
        }
        if (entry.CanCreate)
            add(i, TfrmAlbum::GetDefaultPicturePath(), AppText(u"Album.Graph.Create"_s),
                kCreateAlbumMarker, 0);
        add(i, picture, AppText(u"Album.Graph.Timeline"_s, {entry.Page.Name}), kJustOnWallMarker,
            0);
        for (const TGraphAlbum &album : entry.Albums) {
            // The same file name QueuePicture stored the cover under, so a finished download
            // reloads this item.
            const QString cover =
                FPictures.isValid()
                    ? FPictures.filePath(u"cover-"_s + SafeIdFileName(album.Id) + u".jpg"_s)
                    : QString();
            // The caption is the album name with its photo count, and the count is capped at 2^30
            // (1073741824) so it fits an int.
            add(i, cover, album.Name + u'(' + QString::number(album.Count) + u')', album.Id,
                int(qMin<qint64>(album.Count, 1 << 30)));
        }
    }
    lstAlbum->Sort();
    if (!key.isEmpty())
        Select(pageId, key);
    lstAlbum->update();
}

// The Page's name, or, when its albums could not be listed, a text that names the Page and gives
// the reason.
QString TfrmPageAlbums::SectionCaption(const TPageEntry &aEntry) {
    return aEntry.ListReason.isEmpty()
               ? aEntry.Page.Name
               : AppText(u"Album.Graph.ListRefused"_s, {aEntry.Page.Name, aEntry.ListReason});
}

// The create tile and album tiles get texts naming their Page, since captions repeat across Pages.
QString TfrmPageAlbums::ItemAccessibleName(const TPageEntry &aEntry, const QString &aKey,
                                           const QString &aCaption) const {
    if (aKey == kCreateAlbumMarker)
        return AppText(u"Album.Graph.CreateOn"_s, {aEntry.Page.Name});
    if (aKey == kJustOnWallMarker || aKey == kPageVideoMarker)
        return aCaption; // names the Page already
    for (const TGraphAlbum &album : aEntry.Albums)
        if (album.Id == aKey)
            return AppText(u"Album.Graph.AlbumOf"_s,
                           {album.Name, QString::number(album.Count), aEntry.Page.Name});
    return aCaption;
}

// One section per entry, in FEntries order, each holding the item indexes that FItemEntry maps to
// it.
void TfrmPageAlbums::BuildSections() {
    TPtSections &sections = lstAlbum->Sections();
    sections.Clear();
    for (int i = 0; i < FEntries.size(); ++i) {
        const TPageEntry &entry = FEntries[i];
        TPtSection *section = sections.Add();
        section->SetDisplayCount(false);
        section->SetCaption(SectionCaption(entry));
        for (int item = 0; item < FItemEntry.size(); ++item)
            if (FItemEntry[item] == i)
                section->Add(item);
    }
}

// Selects the first item matching both the Page id and the key; returns false when there is none,
// for example when a new album is missing from the reloaded list.
bool TfrmPageAlbums::Select(const QString &aPageId, const QString &aAlbumIdOrMarker) {
    for (int i = 0; i < lstAlbum->Items().Count(); ++i) {
        TPtListItem *item = lstAlbum->Items().GetItem(i);
        const int entry = FItemEntry.value(i, -1);
        if (entry < 0 || FEntries[entry].Page.Id != aPageId ||
            item->Extension() != aAlbumIdOrMarker)
            continue;
        item->SetSelected(true);
        lstAlbum->update();
        return true;
    }
    return false;
}

void TfrmPageAlbums::lstAlbumClick() {
    const TPtListItem *item = lstAlbum->Selected();
    // Only the create tile acts on a click; other tiles just become the selection.
    if (!item || item->Extension() != kCreateAlbumMarker)
        return;
    const int entry = FItemEntry.value(item->ItemIndex(), -1);
    if (entry < 0 || !AskAlbumName)
        return;
    // The id is copied before the prompt, since a modal dialog runs an event loop during which
    // FEntries may change.
    const QString pageId = FEntries[entry].Page.Id;
    const QString name = AskAlbumName(FEntries[entry].Page.Name);
    CreateAlbum(pageId, name);
}

QString TfrmPageAlbums::GetSelectedAlbumID() const {
    const TPtListItem *item = lstAlbum->Selected();
    // May be a marker rather than an album id; NextRefusal tells them apart.
    return item ? item->Extension() : QString();
}

QString TfrmPageAlbums::GetSelectedPageID() const {
    const TPtListItem *item = lstAlbum->Selected();
    const int entry = item ? FItemEntry.value(item->ItemIndex(), -1) : -1;
    return entry >= 0 && entry < FEntries.size() ? FEntries[entry].Page.Id : QString();
}

// Starts the downloader only when it is idle, meaning there is no current file; otherwise the
// current download's finish or error calls NextPicture.
void TfrmPageAlbums::QueuePicture(const QString &aUrl, const QString &aFile) {
    FPictureQueue << TPicture{aUrl, aFile};
    if (FPictureNow.File.isEmpty())
        NextPicture();
}

void TfrmPageAlbums::NextPicture() {
    // Cleared first, so an empty queue leaves the downloader marked idle for the next
    // QueuePicture.
    FPictureNow = {};
    if (FPictureQueue.isEmpty())
        return;
    FPictureNow = FPictureQueue.takeFirst();
    sd->SetURL(FPictureNow.Url);
    sd->SetFileName(FPictureNow.File);
    sd->GetFile();
}
