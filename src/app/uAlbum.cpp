/*
 * Builds the album page: a create-album button above a thumbnail list whose one section starts
 * with two fixed tiles, create and just-on-the-wall, followed by the account's albums.
 * InitializePage stores the token and photo count and calls Load, which resets the tiles and asks
 * fb for the album list. When the list arrives, its albums are added and, unless a create dialog
 * is open, the Graph listing is requested to map each album to a Graph id. Covers already cached
 * in the user data folder are shown at once; the others wait in FAlbumPictureList and are fetched
 * one at a time through sd, each finish or error starting the next.
 */
#include "app/uAlbum.h"

#include "app/AppShared.h"
#include "app/uCreateAlbum.h"
#include "facebook/Facebook.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"
#include "net/SingleDownloader.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TfrmAlbum::TfrmAlbum(QWidget *parent) : TWizardPage(parent) {
    setObjectName(u"frmAlbum"_s);
    setAttribute(Qt::WA_StyledBackground);
    btnAdd = new QPushButton(u"Create an Album..."_s, this);
    btnAdd->setObjectName(u"btnAdd"_s);
    btnAdd->setMinimumSize(113, 25);
    pnlPhotos = new QFrame(this);
    pnlPhotos->setObjectName(u"pnlPhotos"_s);
    lstAlbum = new TPtListview(pnlPhotos);
    lstAlbum->setObjectName(u"lstAlbum"_s);
    sbPhotos = PtListviewInPanel(lstAlbum, pnlPhotos, u"sbPhotos"_s);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnAdd);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(buttons);
    layout->addWidget(pnlPhotos, 1);

    PresetWizardList(lstAlbum, 60, false, false);
    lstAlbum->SetScrollBar(sbPhotos);
    // lstAlbumCustomSortEvent builds the section that fixes the tile order and the default
    // selection.
    lstAlbum->OnCustomSortEvent = [this](TPtListview *) { lstAlbumCustomSortEvent(); };
    lstAlbum->OnClick = [this](TPtListview *) { lstAlbumClick(); };
    ShowDefaultPictureFor(lstAlbum);

    fb = new TFacebook(this);
    fb->setObjectName(u"fb"_s);
    fb->OnMethodStateChanged = [this](QObject *, const QString &m, TFacebookConnectionState s) {
        fbMethodStateChanged(m, s);
    };
    sd = new TSingleDownloader(this);
    sd->setObjectName(u"sd"_s);
    sd->SetAcceptTypes(u"*/*"_s);
    sd->SetBinaryData(true);
    sd->SetUseCache(false);
    sd->SetWaitThread(false);
    sd->OnDoneFile = [this](QObject *, const QString &name, qint64) { sdDoneFile(name); };
    sd->OnError = [this](QObject *) { sdError(); };

    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });

    // The two fixed tiles are in place before any fetch, so the list is not empty while albums
    // load.
    ClearPhotos();
    // The tiles' texts and the section caption come from the language table.
    RqMultiLang = AttachTranslator(this, [this] {
        // An empty key means no caption has been set yet, so there is nothing to re-translate.
        if (!FSectionCaption.isEmpty())
            SetSectionCaption(FSectionCaption, FSectionArgs);
        lstAlbum->Sort();
    });
}

// Pending requests are aborted first, because their callbacks capture this page.
TfrmAlbum::~TfrmAlbum() {
    fb->Abort();
    sd->Abort();
}

QString TfrmAlbum::GetDefaultPicturePath() {
    return ProgramFolder() + u"res/album.png"_s;
}

QString TfrmAlbum::GetDefaultPicture2Path() {
    return ProgramFolder() + u"res/justonwall.png"_s;
}

void TfrmAlbum::ShowDefaultPictureFor(TPtListview *aList) {
    // Runs on the loader thread: reads only its arguments, the program folder
    // and the item size.
    const QString defaultPicture = GetDefaultPicturePath();
    aList->OnBeforeItemThumbLoad = [defaultPicture, aList](const QString &aFilename,
                                                           QImage &aThumbBmp, bool &bDefaultLoad) {
        // An item whose file exists keeps its own thumbnail; otherwise the default picture is
        // scaled to the list's item size, and bDefaultLoad is set only if that load fails.
        if (!aFilename.isEmpty() && QFileInfo::exists(aFilename))
            return;
        bDefaultLoad =
            !LoadThumbnail(defaultPicture, aList->ItemWidth(), aList->ItemHeight(), aThumbBmp);
    };
}

QString TfrmAlbum::GetAlbumPic(const QString &aAlbumGid) {
    // The same gid always gives the same path, so a cover downloaded once is found again by the
    // QFileInfo::exists check in the me/albums handler.
    return GlobalSettings()->UserDataPath() + SafeIdFileName(aAlbumGid) + u".jpg"_s;
}

void TfrmAlbum::InitializePage(const TWizardState &state) {
    FToken = state.Token;
    FPhotoCount = int(state.Files.size());
    Load();
}

QString TfrmAlbum::NextRefusal() const {
    // No selection or the create tile is refused with MsgBox.Album. Example: an album of 190
    // photos with 10 chosen gives 200 >= 200, so MsgBox.AlbumFull; 9 chosen would pass. The wall
    // tile has size 0 and its own marker, so it passes unless 200 or more photos are chosen.
    const QString id = GetSelectedAlbumID();
    if (id.isEmpty() || id == kCreateAlbumMarker)
        return u"MsgBox.Album"_s;
    if (qint64(GetSelectedAlbumSize()) + FPhotoCount >= kAlbumCapacity)
        return u"MsgBox.AlbumFull"_s;
    return {};
}

void TfrmAlbum::Load() {
    // The token is set before the request; clearing first drops the previous account's albums so
    // they never mix with the new list.
    fb->SetAccessToken(FToken);
    ClearPhotos();
    fb->GetAlbums();
    SetSectionCaption(u"Album.Loading"_s);
}

void TfrmAlbum::SetSectionCaption(const QString &key, const QStringList &args) {
    // The key and args are kept so the translator callback can render the caption again; if no
    // section exists yet, they are only stored.
    FSectionCaption = key;
    FSectionArgs = args;
    if (lstAlbum->Sections().Count() > 0) {
        lstAlbum->Sections().GetSection(0)->SetCaption(AppText(key, args));
        lstAlbum->update();
    }
}

void TfrmAlbum::ClearPhotos() {
    // Both tiles carry ExtensionInt 0, which is what the capacity check in NextRefusal reads for
    // them; the custom sort recognises them by file name.
    lstAlbum->Items().Clear();
    TPtListItem *create = lstAlbum->Items().Add();
    create->SetFileName(GetDefaultPicturePath());
    create->SetExtension(kCreateAlbumMarker);
    create->SetExtensionInt(0);
    create->SetDrawButton(false);
    TPtListItem *wall = lstAlbum->Items().Add();
    wall->SetFileName(GetDefaultPicture2Path());
    wall->SetExtension(kJustOnWallMarker);
    wall->SetExtensionInt(0);
    wall->SetDrawButton(false);
    lstAlbum->Sort();
}

void TfrmAlbum::AddAlbum(const TFacebookAlbum &aAlbum) {
    TPtListItem *item = lstAlbum->Items().Add();
    // The caption has the form "Holiday(12)"; the id and count go into Extension and ExtensionInt,
    // read back by GetSelectedAlbumID and GetSelectedAlbumSize.
    item->SetCaption(aAlbum.name + u'(' + QString::number(aAlbum.size) + u')');
    item->SetExtensionInt(aAlbum.size);
    item->SetExtension(aAlbum.aid);
    item->SetDrawButton(false);
    lstAlbum->Sort();
}

void TfrmAlbum::lstAlbumCustomSortEvent() {
    TPtSections &sections = lstAlbum->Sections();
    // The old caption is read before Clear so the rebuilt section keeps it.
    const QString caption = sections.Count() > 0 ? sections.GetSection(0)->Caption() : QString();
    sections.Clear();
    TPtSection *section = sections.Add();
    section->SetDisplayCount(false);
    section->SetCaption(caption);
    // The default selection follows the photo count: more than one photo selects the create tile,
    // exactly one the wall tile, none neither.
    const int photos = FPhotoCount;
    int createPos = -1, wallPos = -1;
    QList<int> albums;
    for (int i = 0; i < lstAlbum->Items().Count(); ++i) {
        TPtListItem *item = lstAlbum->Items().GetItem(i);
        if (item->FileName().compare(GetDefaultPicturePath(), Qt::CaseInsensitive) == 0) {
            item->SetCaption(AppText(u"Album.Create"_s));
            if (photos > 1)
                item->SetSelected(true);
            createPos = i;
        } else if (item->FileName().compare(GetDefaultPicture2Path(), Qt::CaseInsensitive) == 0) {
            item->SetCaption(AppText(u"Album.Wall"_s));
            if (photos == 1)
                item->SetSelected(true);
            wallPos = i;
        } else {
            albums << i;
        }
        // A just-created album is found by its full caption, such as "Holiday(0)" as the create
        // dialog builds it; the test runs for every item.
        if (!FCreatedAlbumName.isEmpty() &&
            item->Caption().compare(FCreatedAlbumName, Qt::CaseInsensitive) == 0)
            item->SetSelected(true);
    }
    // The section order is always create tile, wall tile, then the albums in item order.
    if (createPos >= 0)
        section->Add(createPos);
    if (wallPos >= 0)
        section->Add(wallPos);
    for (int i : albums)
        section->Add(i);
}

void TfrmAlbum::lstAlbumClick() {
    const TPtListItem *item = lstAlbum->Selected();
    // Clicking the create tile opens the dialog straight away instead of only selecting it.
    if (item && item->FileName().compare(GetDefaultPicturePath(), Qt::CaseInsensitive) == 0)
        btnAddClick();
}

QString TfrmAlbum::GetSelectedAlbumID() const {
    const TPtListItem *item = lstAlbum->Selected();
    return item ? item->Extension() : QString();
}

int TfrmAlbum::GetSelectedAlbumSize() const {
    const TPtListItem *item = lstAlbum->Selected();
    return item ? item->ExtensionInt() : 0;
}

void TfrmAlbum::fbMethodStateChanged(const QString &aMethod, int aState) {
    if (aState == csFailed) {
        // Say why instead of "Loading..." for ever; a dialog waiting for the
        // new list gets its buttons back.
        const QString reason = fb->LastErrorReason();
        if (aMethod == u"photos.getAlbums"_s) {
            SetSectionCaption(u"Album.LoadFailed"_s, {reason});
            // The album was made but cannot be listed: the dialog closes and
            // the caption says why.
            if (FCreateDialog)
                FCreateDialog->reject();
        }
        // Without the Graph ids the albums keep the default picture.
        return;
    }
    if (aState != csSuccessed)
        return;
    // After the albums are added, an open create dialog is finished; without one, the Graph
    // listing is requested for the covers.
    if (aMethod == u"photos.getAlbums"_s) {
        for (const TFacebookAlbum &album : fb->Albums())
            AddAlbum(album);
        SetSectionCaption(u"Album.Caption"_s);
        if (FCreateDialog) {
            // accept ends the exec in btnAddClick, which then moves the wizard on.
            if (FCreateDialog->isVisible())
                FCreateDialog->accept();
        } else {
            fb->GetAlbumsGraph();
        }
    } else if (aMethod == u"me/albums"_s) {
        // Each item's aid is mapped to its Graph id; tiles and albums without one are skipped. A
        // cached cover is shown now; otherwise the gid is queued once, and not while it is the one
        // downloading.
        for (int i = 0; i < lstAlbum->Items().Count(); ++i) {
            TPtListItem *item = lstAlbum->Items().GetItem(i);
            const int index = fb->GetAlbumIndexFromID(item->Extension());
            if (index < 0)
                continue;
            const QString gid = fb->Albums().at(index).gid;
            if (gid.isEmpty())
                continue;
            const QString cover = GetAlbumPic(gid);
            if (QFileInfo::exists(cover)) {
                item->SetFileName(cover);
                item->ReloadBitmap();
            } else if (!FAlbumPictureList.contains(gid) && gid != FLoadedAlbumGid) {
                FAlbumPictureList << gid;
            }
        }
        lstAlbum->update();
        // The queue is started only when sd is idle; a running download continues it from
        // sdDoneFile or sdError.
        if (!sd->Busy())
            BeginLoadAlbumPic();
    }
}

void TfrmAlbum::BeginLoadAlbumPic() {
    // Cleared first, so an empty queue leaves no gid marked as downloading.
    FLoadedAlbumGid.clear();
    if (FAlbumPictureList.isEmpty())
        return;
    // The oldest gid is taken, and its file is written straight to its cache path.
    FLoadedAlbumGid = FAlbumPictureList.takeFirst();
    sd->SetURL(fb->GetAlbumPicture(FLoadedAlbumGid));
    sd->SetFileName(GetAlbumPic(FLoadedAlbumGid));
    sd->GetFile();
}

void TfrmAlbum::sdDoneFile(const QString &strFileName) {
    // The finished gid's aid is looked up and every item with that aid, compared
    // case-insensitively, gets the new picture; an unknown gid only moves the queue on.
    const int index = fb->GetAlbumIndexFromGID(FLoadedAlbumGid);
    if (index >= 0) {
        const QString aid = fb->Albums().at(index).aid;
        for (int i = 0; i < lstAlbum->Items().Count(); ++i) {
            TPtListItem *item = lstAlbum->Items().GetItem(i);
            if (item->Extension().compare(aid, Qt::CaseInsensitive) == 0) {
                item->SetFileName(strFileName);
                item->ReloadBitmap();
            }
        }
        lstAlbum->update();
    }
    BeginLoadAlbumPic();
}

void TfrmAlbum::sdError() {
    // One cover that cannot be had leaves the others to come: that album
    // keeps the default picture.
    BeginLoadAlbumPic();
}

void TfrmAlbum::btnAddClick() {
    // A second dialog is refused while one is open. exec runs a nested event loop; the dialog is
    // closed from fbMethodStateChanged, accepted when the new list arrives or rejected when it
    // cannot be loaded.
    if (FCreateDialog)
        return;
    auto *dialog = new TfrmCreateAlbum(this, FToken);
    // The name is remembered for the sort, the tiles reset and the list fetched again;
    // FCreateDialog being set keeps the Graph listing from starting meanwhile.
    dialog->OnAlbumCreated = [this](const QString &caption) {
        SetCreatedAlbumName(caption);
        ClearPhotos();
        fb->GetAlbums();
    };
    FCreateDialog = dialog;
    const int result = dialog->exec();
    delete dialog;
    FCreateDialog = nullptr;
    // Only an accepted dialog, meaning the new album was listed, moves the wizard on.
    if (result == QDialog::Accepted)
        GoOn();
}

QString TfrmAlbum::SectionCaption() const {
    return lstAlbum->Sections().Count() > 0 ? lstAlbum->Sections().GetSection(0)->Caption()
                                            : QString();
}
