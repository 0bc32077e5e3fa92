/*
 * Shows the saved accounts as a thumbnail list plus one add-account item, held in FAddItem and
 * skipped by every account lookup, and keeps it in step with TTokenStore. The constructor builds
 * the list and LoadList fills it; tokens the keyring hands over later reach their items through
 * TokenArrived, and StartRefresh then begins two background chains. Pictures queue in FPictureList
 * as URL and token pairs that sd fetches one at a time, and names are asked for item by item
 * through fbGetName at position FUpdateIndex. fb answers for new accounts, fbRelogin for a sign-in
 * again, and FIds maps each item to its profile id.
 */
#include "app/uAccountInfo.h"

#include "app/AppShared.h"
#include "app/uLogin.h"
#include "app/uSignIn.h"
#include "app/uTokenStore.h"
#include "facebook/FacebookGraph.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqMessageBox.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"
#include "listview/ThumbLoader.h"
#include "net/SingleDownloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"AccountInfo"_s;
// ExtensionInt of an account whose token the service refused.
constexpr qint32 kNeedsSignIn = 1;
// The service's code for a token it no longer accepts.
constexpr int kInvalidTokenCode = 190;

// Shorthand for the global settings, used for the data folder and the Graph endpoints.
TRqSettings *Settings() {
    return GlobalSettings();
}

// "First Last"; the full name when both parts are empty.
QString DisplayName(const TFacebookUserInfo &info) {
    // Example: first "Ann", last "" gives "Ann " and, trimmed, "Ann"; both empty give " ", which
    // trims to empty, so the full name field is used instead.
    const QString parts = QString(info.first_name + u' ' + info.last_name).trimmed();
    return parts.isEmpty() ? info.name.trimmed() : parts;
}

} // namespace

// The order matters: FStore must exist and ClearPhotos must have made the add item before
// LoadList, which adds saved accounts after it.
TfrmAccountInfo::TfrmAccountInfo(QWidget *parent) : TWizardPage(parent) {
    setObjectName(u"frmAccountInfo"_s);
    setAttribute(Qt::WA_StyledBackground);

    btnAdd = new QPushButton(u"Add a Facebook Account..."_s, this);
    btnAdd->setObjectName(u"btnAdd"_s);
    btnAdd->setMinimumHeight(25);

    auto *pnlAccounts = new QFrame(this);
    pnlAccounts->setObjectName(u"pnlAccounts"_s);
    lstAccounts = new TPtListview(pnlAccounts);
    lstAccounts->setObjectName(u"lstAccounts"_s);
    sbAccounts = PtListviewInPanel(lstAccounts, pnlAccounts, u"sbAccounts"_s);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnAdd);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addLayout(buttons);
    lblKeyring = new QLabel(this);
    lblKeyring->setObjectName(u"lblKeyring"_s);
    lblKeyring->setWordWrap(true);
    lblKeyring->hide();
    layout->addWidget(lblKeyring);
    layout->addWidget(pnlAccounts, 1);

    PresetWizardList(lstAccounts, 60, false, true);
    lstAccounts->SetScrollBar(sbAccounts);
    lstAccounts->OnCustomSortEvent = [this](TPtListview *) { lstAccountsCustomSortEvent(); };
    lstAccounts->OnItemButtonClick = [this](TPtListItem *item) {
        lstAccountsItemButtonClick(item);
    };
    lstAccounts->OnClick = [this](TPtListview *) { lstAccountsClick(); };
    // An account without a picture (or with one the list cannot read) shows
    // the shipped head; runs on the loader thread, so it captures only values.
    const QString icon = ProgramFolder() + u"res/user_icon.png"_s;
    // Item files named .png or .jpg load as usual; any other file name, including none, is
    // replaced by the icon scaled to the item size. The add item's png therefore loads normally.
    lstAccounts->OnBeforeItemThumbLoad = [icon, list = lstAccounts](const QString &aFilename,
                                                                    QImage &aThumbBmp,
                                                                    bool &bDefaultLoad) {
        const QString ext = QFileInfo(aFilename).suffix();
        if (!aFilename.isEmpty() && (ext.compare(u"png"_s, Qt::CaseInsensitive) == 0 ||
                                     ext.compare(u"jpg"_s, Qt::CaseInsensitive) == 0))
            return;
        // The list's own loading runs only when the icon itself could not be read.
        bDefaultLoad = !LoadThumbnail(icon, list->ItemWidth(), list->ItemHeight(), aThumbBmp);
    };

    // Three clients, so that a name request for a new account, the sequential refresh and a
    // sign-in again never overwrite each other's token or answer.
    fb = new TFacebook(this);
    fb->setObjectName(u"fb"_s);
    fb->OnMethodStateChanged = [this](QObject *, const QString &m, TFacebookConnectionState s) {
        fbMethodStateChanged(m, s);
    };
    // Set only when the service answered; a failure without an answer has no error code worth
    // reading.
    fb->OnDoneStringEvent = [this](QObject *, const QString &) { FFbAnswered = true; };
    fbGetName = new TFacebook(this);
    fbGetName->setObjectName(u"fbGetName"_s);
    fbGetName->OnMethodStateChanged = [this](QObject *, const QString &m,
                                             TFacebookConnectionState s) {
        fbGetNameMethodStateChanged(m, s);
    };
    fbGetName->OnDoneStringEvent = [this](QObject *, const QString &) { FGetNameAnswered = true; };
    fbRelogin = new TFacebook(this);
    fbRelogin->setObjectName(u"fbRelogin"_s);
    fbRelogin->OnMethodStateChanged = [this](QObject *, const QString &m,
                                             TFacebookConnectionState s) {
        fbReloginMethodStateChanged(m, s);
    };

    // In Graph mode the person (name, picture, a refused token) comes from the
    // versioned Graph interface, where the Page permissions were granted.
    if (GraphApiInUse()) {
        const TGraphEndpoints graph = GraphEndpointsFromSettings(*Settings());
        // Each client's Graph base becomes the configured base, the version and a trailing slash.
        for (TFacebook *client : {fb, fbGetName, fbRelogin}) {
            TFacebookEndpoints e = client->Endpoints();
            e.Graph = graph.Graph + graph.Version + u'/';
            client->SetEndpoints(e);
        }
    }

    // Downloads the account pictures one by one; the cache is off so a changed picture is fetched
    // anew.
    sd = new TSingleDownloader(this);
    sd->setObjectName(u"sd"_s);
    sd->SetAcceptTypes(u"*/*"_s);
    sd->SetBinaryData(true);
    sd->SetUseCache(false);
    sd->SetWaitThread(false);
    sd->SetHttpCharset(KAnsi);
    sd->OnDoneFile = [this](QObject *, const QString &name, qint64) { sdDoneFile(name); };
    sd->OnError = [this](QObject *) { sdError(); };

    // Single-shot: the list is sorted once, 100 ms after start is called.
    tmSort = new QTimer(this);
    tmSort->setObjectName(u"tmSort"_s);
    tmSort->setInterval(100);
    tmSort->setSingleShot(true);
    connect(tmSort, &QTimer::timeout, this, [this] { tmSortTimer(); });

    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });

    RqMultiLang = AttachTranslator(this);

    // Its callbacks feed tokens, missing tokens and keyring notices into the list; OnTokensSettled
    // starts the refreshes that need the tokens.
    FStore = new TTokenStore(this);
    FStore->setObjectName(u"TokenStore"_s);
    FStore->OnToken = [this](const QString &id, const QString &token) { TokenArrived(id, token); };
    FStore->OnTokenMissing = [this](const QString &id) { TokenMissing(id); };
    FStore->OnTokensSettled = [this] { StartRefresh(); };
    FStore->OnKeyringNotice = [this](const TKeyringNotice &) { ShowKeyringNotice(); };

    // FormCreate
    ClearPhotos();
    LoadList();
}

// Pending requests, downloads and the timer stop first; then the list is written one last time.
TfrmAccountInfo::~TfrmAccountInfo() {
    fb->Abort();
    fbGetName->Abort();
    fbRelogin->Abort();
    sd->Abort();
    tmSort->stop();
    SaveList();
}

void TfrmAccountInfo::changeEvent(QEvent *event) {
    // The add item's text comes from the language table at every sort.
    if (event->type() == QEvent::LanguageChange) {
        // Sorting runs lstAccountsCustomSortEvent, which sets the add item's caption in the new
        // language.
        lstAccounts->Sort();
        if (FStore && !FStore->Notice().IsEmpty())
            ShowKeyringNotice();
    }
    TWizardPage::changeEvent(event);
}

// ---------------------------------------------------------------- paths

QString TfrmAccountInfo::GetUserPicturePath(const QString &aToken) {
    // SHA-256 in hex has 64 characters; the first 32 make the file name, so one token always maps
    // to the same "account_<32 hex>.jpg" in the user data folder.
    const QByteArray hash =
        QCryptographicHash::hash(aToken.toUtf8(), QCryptographicHash::Sha256).toHex();
    return Settings()->UserDataPath() + u"account_"_s + QString::fromLatin1(hash.left(32)) +
           u".jpg"_s;
}

QString TfrmAccountInfo::LegacyPicturePath(const QString &aToken) {
    // A token starting with a dot is refused too, so names such as ".." never become a path.
    if (!IsAcceptableToken(aToken) || aToken.startsWith(u'.'))
        return {};
    return Settings()->UserDataPath() + aToken + u".jpg"_s;
}

QString TfrmAccountInfo::GetDefaultPicturePath() const {
    return ProgramFolder() + u"res/user.png"_s;
}

// ---------------------------------------------------------------- items

int TfrmAccountInfo::AccountCount() const {
    // Example: the add item and two accounts make three items, so the count is 2.
    return lstAccounts->Items().Count() - (FAddItem ? 1 : 0);
}

// k counts accounts only. With items [add, A, B], index 0 is A and index 1 is B; an index past the
// end gives null.
TPtListItem *TfrmAccountInfo::AccountItem(int aIndex) const {
    int k = 0;
    const TPtListItems &items = lstAccounts->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
        if (item == FAddItem)
            continue;
        if (k++ == aIndex)
            return item;
    }
    return nullptr;
}

// Tokens compare without case; an empty token matches nothing, so tokenless accounts are never
// found here.
TPtListItem *TfrmAccountInfo::ItemOfToken(const QString &aToken) const {
    if (aToken.isEmpty())
        return nullptr;
    const TPtListItems &items = lstAccounts->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
        if (item != FAddItem && item->Extension().compare(aToken, Qt::CaseInsensitive) == 0)
            return item;
    }
    return nullptr;
}

bool TfrmAccountInfo::NeedsSignIn(const TPtListItem *aItem) {
    // Null counts as not needing a sign-in.
    return aItem && aItem->ExtensionInt() == kNeedsSignIn;
}

QString TfrmAccountInfo::StoredName(const TPtListItem *aItem) {
    // A flagged item's caption carries the sign-in line too, so SetName keeps the bare name in the
    // description.
    return NeedsSignIn(aItem) ? aItem->Description() : aItem->Caption();
}

QString TfrmAccountInfo::NextRefusal() const {
    // A message key refuses Next; an empty string allows it.
    return GetSelectedToken().isEmpty() ? u"MsgBox.Account"_s : QString();
}

TWizardWindow TfrmAccountInfo::NextStep() const {
    // With the Graph interface a video goes to a Page, chosen in the album step.
    return FAction == uaPhoto || GraphApiInUse() ? wwAlbums : wwUploading;
}

QString TfrmAccountInfo::GetSelectedToken() const {
    const TPtListItem *item = lstAccounts->Selected();
    // The add item selected counts as no account.
    return item && item != FAddItem ? item->Extension() : QString();
}

// Example: "Ann" on a flagged item becomes "Ann", a line break and the sign-in-again text; an
// empty name leaves only that text.
void TfrmAccountInfo::SetName(TPtListItem *aItem, const QString &aName) {
    aItem->SetDescription(aName);
    if (NeedsSignIn(aItem)) {
        const QString again = AppText(u"Account.SignInAgain"_s);
        aItem->SetCaption(aName.isEmpty() ? again : aName + u"\r\n"_s + again);
    } else {
        aItem->SetCaption(aName);
    }
}

TPtListItem *TfrmAccountInfo::ItemOfId(const QString &aId) const {
    if (aId.isEmpty())
        return nullptr;
    const TPtListItems &items = lstAccounts->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
        // Matches by the profile id kept in FIds, not by token.
        if (item != FAddItem && FIds.value(item) == aId)
            return item;
    }
    return nullptr;
}

void TfrmAccountInfo::ClearPhotos() {
    // Cleared before the items go so no lookup sees a deleted add item; FIds is emptied for the
    // same reason.
    FAddItem = nullptr;
    FIds.clear();
    lstAccounts->Items().Clear();
    FAddItem = lstAccounts->Items().Add();
    FAddItem->SetFileName(GetDefaultPicturePath());
    FAddItem->SetDrawButton(false);
    lstAccounts->Sort();
}

// A temporary client with fb's endpoints and this token builds the picture URL; the URL and the
// token are appended as one pair.
void TfrmAccountInfo::QueuePicture(const QString &aToken) {
    TFacebook client;
    client.SetEndpoints(fb->Endpoints());
    client.SetAccessToken(aToken);
    FPictureList << client.GetUserPicture() << aToken;
}

void TfrmAccountInfo::AddAccount(const QString &aToken) {
    AddSaved({{}, {}, aToken});
}

void TfrmAccountInfo::AddSaved(const TSavedAccount &aAccount) {
    const QString &token = aAccount.Token;
    // An entry with neither a token nor an id has nothing to show or look up later.
    if (token.isEmpty() && aAccount.Id.isEmpty())
        return;
    // A token already in the list is not added twice.
    if (ItemOfToken(token))
        return;
    TPtListItem *item = lstAccounts->Items().Add();
    FIds.insert(item, aAccount.Id);
    item->SetExtension(token);
    if (!token.isEmpty()) {
        const QString picture = GetUserPicturePath(token);
        // Pictures cached under the token's own name by earlier versions move to
        // the derived name (only a token that is a plain file name can have one).
        const QString legacy = LegacyPicturePath(token);
        if (!legacy.isEmpty() && !QFileInfo::exists(picture) && QFileInfo::exists(legacy))
            QFile::rename(legacy, picture);
        if (QFileInfo::exists(picture))
            item->SetFileName(picture);
        // Fetched again even when cached: the person may have a new picture.
        QueuePicture(token);
    }
    if (!aAccount.Name.isEmpty()) {
        SetName(item, aAccount.Name);
    } else {
        item->SetCaption(AppText(u"Account.Loading"_s));
        // A token still to come from the keyring is asked for its name later.
        if (!token.isEmpty()) {
            // The name for a new sign-in comes through fb; FFbAnswered is reset so a later failure
            // is judged by this request.
            fb->SetAccessToken(token);
            FFbAnswered = false;
            fb->GetUserInfo();
        }
    }
    item->SetDrawButton(true);
    // Every added account is selected in turn, so after loading the one added last is selected.
    item->SetSelected(true);
    lstAccounts->Sort();
}

void TfrmAccountInfo::TokenArrived(const QString &aId, const QString &aToken) {
    TPtListItem *item = nullptr;
    const TPtListItems &items = lstAccounts->Items();
    // Only a tokenless item with this id takes the token, and only the first such item.
    for (int i = 0; i < items.Count() && !item; ++i) {
        TPtListItem *candidate = items.GetItem(i);
        if (candidate != FAddItem && candidate->Extension().isEmpty() &&
            FIds.value(candidate) == aId)
            item = candidate;
    }
    // A token already held by another item is dropped.
    if (!item || ItemOfToken(aToken))
        return;
    item->SetExtension(aToken);
    const QString picture = GetUserPicturePath(aToken);
    if (QFileInfo::exists(picture)) {
        item->SetFileName(picture);
        // The cached picture is shown right away; the queued download refreshes it.
        item->ReloadBitmap();
    }
    QueuePicture(aToken);
    BeginLoadHeadPic();
    lstAccounts->update();
}

void TfrmAccountInfo::TokenMissing(const QString &aId) {
    const TPtListItems &items = lstAccounts->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
        // Every tokenless item of this id is flagged, not just the first.
        if (item != FAddItem && item->Extension().isEmpty() && FIds.value(item) == aId)
            MarkItemSignInAgain(item);
    }
    lstAccounts->update();
}

void TfrmAccountInfo::ShowKeyringNotice() {
    const QString text = FStore->Notice().ToString();
    RqDebugLog::Log(kTag, text);
    lblKeyring->setText(text);
    // An empty notice hides the label.
    lblKeyring->setVisible(!text.isEmpty());
}

void TfrmAccountInfo::StartRefresh() {
    BeginLoadHeadPic();
    // The name walk restarts from the top of the list.
    FUpdateIndex = 0;
    BeginUpdateAccountName();
}

// ---------------------------------------------------------------- stored list

void TfrmAccountInfo::LoadList() {
    for (const TSavedAccount &account : FStore->Load())
        AddSaved(account);
    if (Settings()->GetSettingExists(u"LastAccount"_s)) {
        // LastAccount is a list position: 0 is the add item, which ClearPhotos put first, 1 the
        // first account.
        const int last = Settings()->GetSettingInteger(u"LastAccount"_s);
        // The add item stored as the choice (as an earlier version did after a
        // deletion) does not beat an account: the one added last stays selected.
        TPtListItem *item = lstAccounts->Items().GetItem(last);
        if (item && item != FAddItem) {
            item->SetSelected(true);
            lstAccounts->update();
        }
    }
    // The names are refreshed once the keyring has answered for the tokens.
    if (!FStore->TokensPending())
        StartRefresh();
}

void TfrmAccountInfo::SaveList() {
    QList<TSavedAccount> accounts;
    const int count = AccountCount();
    // Example: accounts A and B with B selected give selectedAt 2.
    int selectedAt = 0; // the add-account item when no account is selected
    for (int k = 0; k < count; ++k) {
        const TPtListItem *item = AccountItem(k);
        // A name not known yet is not stored: the loading text is no name.
        QString name = StoredName(item);
        // The loading caption is stored as no name.
        if (name == AppText(u"Account.Loading"_s))
            name.clear();
        accounts << TSavedAccount{FIds.value(item), name, item->Extension()};
        if (item == lstAccounts->Selected())
            selectedAt = k + 1;
    }
    // At the next start the add-account item comes first and the accounts
    // follow in this order, so this position finds the same account again.
    FStore->Save(accounts, selectedAt);
}

void TfrmAccountInfo::ForgetToken(const QString &aToken) {
    if (aToken.isEmpty())
        return;
    // What the sign-in allowed goes with the account.
    ForgetAccountScopes(aToken);
    // A picture on its way for this token must not land after it is gone.
    if (FLoadedToken.compare(aToken, Qt::CaseInsensitive) == 0 && sd->Busy()) {
        sd->Abort();
        FLoadedToken.clear();
    }
    // Walks the pairs backwards so removals leave earlier indices valid. Example: [u1, t1, u2, t2]
    // checks the token at 3, then at 1.
    for (int i = FPictureList.size() - 2; i >= 0; i -= 2) {
        if (FPictureList.at(i + 1).compare(aToken, Qt::CaseInsensitive) == 0)
            FPictureList.remove(i, 2);
    }
    // Both the derived and any older picture file are deleted.
    QFile::remove(GetUserPicturePath(aToken));
    const QString legacy = LegacyPicturePath(aToken);
    if (!legacy.isEmpty())
        QFile::remove(legacy);
}

void TfrmAccountInfo::DeleteAccount(TPtListItem *aItem) {
    if (!aItem || aItem == FAddItem)
        return;
    const QString token = aItem->Extension();
    // The id is taken out of FIds before the item is deleted.
    const QString id = FIds.take(aItem);
    TPtListItem *selected = lstAccounts->Selected();
    if (selected == aItem)
        selected = nullptr;
    int at = 0;
    // The deleted account's index is found before it leaves the list.
    while (at < AccountCount() && AccountItem(at) != aItem)
        ++at;
    lstAccounts->Items().Delete(aItem);
    // Deleting an item clears the list's selection. The account chosen stays chosen;
    // when it was the one deleted, the account that takes its place (or the one before
    // it) is chosen: the add item chosen instead would make Next refuse, here and at
    // the next start.
    if (selected)
        selected->SetSelected(true);
    else if (AccountCount() > 0)
        AccountItem(std::min(at, AccountCount() - 1))->SetSelected(true);
    SaveList();
    ForgetToken(token);
    // Another item of the same person keeps the entry.
    if (!ItemOfId(id))
        FStore->Forget(id);
    // ForgetToken may have stopped the download, so the queue is restarted.
    if (!sd->Busy())
        BeginLoadHeadPic();
}

// ---------------------------------------------------------------- pictures

void TfrmAccountInfo::BeginLoadHeadPic() {
    // Nothing starts while a download runs, with less than one pair queued, or with an empty URL
    // at the front.
    if (sd->Busy() || FPictureList.size() < 2 || FPictureList.first().isEmpty())
        return;
    sd->SetURL(FPictureList.takeFirst());
    // The token of the picture under way; sdDoneFile and ForgetToken use it.
    FLoadedToken = FPictureList.takeFirst();
    const QString file = GetUserPicturePath(FLoadedToken);
    // Creates the data folder if it is missing, so the download can write the file.
    QDir().mkpath(QFileInfo(file).absolutePath());
    sd->SetFileName(file);
    sd->GetFile();
}

void TfrmAccountInfo::sdDoneFile(const QString &aFileName) {
    if (QFileInfo::exists(aFileName)) {
        const TPtListItems &items = lstAccounts->Items();
        for (int i = 0; i < items.Count(); ++i) {
            TPtListItem *item = items.GetItem(i);
            // Every item holding this exact token gets the file; here tokens compare with case.
            if (item != FAddItem && item->Extension() == FLoadedToken) {
                item->SetFileName(aFileName);
                item->ReloadBitmap();
            }
        }
        lstAccounts->Sort();
    }
    FLoadedToken.clear();
    // Only the add item left means there is no account to fetch for.
    if (lstAccounts->Items().Count() > 1)
        BeginLoadHeadPic();
}

void TfrmAccountInfo::sdError() {
    // One account's picture failing leaves the others' to come; the cached
    // file (if any) stays as it was.
    RqDebugLog::Log(kTag, u"Account picture not fetched: "_s + sd->ErrorReason());
    FLoadedToken.clear();
    BeginLoadHeadPic();
}

// ---------------------------------------------------------------- names

void TfrmAccountInfo::BeginUpdateAccountName() {
    // FUpdateIndex is a list position, not an account index; a negative value halts the walk.
    const TPtListItems &items = lstAccounts->Items();
    if (FUpdateIndex < 0)
        return;
    // Steps over the add item and accounts without a token.
    while (FUpdateIndex < items.Count() && items.GetItem(FUpdateIndex)->Extension().isEmpty())
        ++FUpdateIndex;
    if (FUpdateIndex >= items.Count())
        return;
    fbGetName->SetAccessToken(items.GetItem(FUpdateIndex)->Extension());
    FGetNameAnswered = false;
    fbGetName->GetUserInfo();
}

void TfrmAccountInfo::ApplyProfile(TFacebook *aClient) {
    // The client's token finds the items the answer belongs to; every match is updated.
    const TFacebookUserInfo info = aClient->UserInfo();
    const QString name = DisplayName(info);
    const QString token = aClient->AccessToken();
    bool changed = false;
    const TPtListItems &items = lstAccounts->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
        if (item == FAddItem || item->Extension() != token)
            continue;
        // The service answered for this token, so it is valid again.
        item->SetExtensionInt(0);
        if (!name.isEmpty())
            SetName(item, name);
        else
            SetName(item, StoredName(item));
        if (!info.id.isEmpty())
            FIds.insert(item, info.id);
        changed = true;
    }
    if (!changed)
        return;
    // The list is written only when some item changed.
    SaveList();
}

void TfrmAccountInfo::MarkSignInAgain(const QString &aToken) {
    const TPtListItems &items = lstAccounts->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
        if (item != FAddItem && item->Extension() == aToken)
            MarkItemSignInAgain(item);
    }
    lstAccounts->update();
}

void TfrmAccountInfo::MarkItemSignInAgain(TPtListItem *aItem) {
    // Already flagged: the caption now holds the sign-in line, so taking it as the name again is
    // avoided.
    if (NeedsSignIn(aItem))
        return;
    // The loading caption counts as no name.
    const QString name =
        aItem->Caption() == AppText(u"Account.Loading"_s) ? QString() : aItem->Caption();
    aItem->SetExtensionInt(kNeedsSignIn);
    SetName(aItem, name);
}

void TfrmAccountInfo::fbMethodStateChanged(const QString &aMethod,
                                           TFacebookConnectionState aState) {
    // Only answers to the "me" request concern this page.
    if (aMethod != u"me"_s)
        return;
    if (aState == csSuccessed)
        ApplyProfile(fb);
    else if (aState == csFailed && FFbAnswered &&
             fb->LastErrorInfo().error_code == kInvalidTokenCode)
        MarkSignInAgain(fb->AccessToken());
}

void TfrmAccountInfo::fbGetNameMethodStateChanged(const QString &aMethod,
                                                  TFacebookConnectionState aState) {
    // States other than success and failure are still in progress and do not advance the walk.
    if (aMethod != u"me"_s || (aState != csSuccessed && aState != csFailed))
        return;
    if (aState == csSuccessed) {
        ApplyProfile(fbGetName);
    } else {
        RqDebugLog::Log(kTag, u"Account name not refreshed: "_s + fbGetName->LastErrorReason());
        if (FGetNameAnswered && fbGetName->LastErrorInfo().error_code == kInvalidTokenCode)
            MarkSignInAgain(fbGetName->AccessToken());
    }
    // Either way the next account's turn comes.
    ++FUpdateIndex;
    BeginUpdateAccountName();
}

// ---------------------------------------------------------------- sign-in again

void TfrmAccountInfo::SignInAgain(TPtListItem *aItem) {
    const QString oldToken = aItem->Extension();
    const QString token = Login();
    // An empty token means no sign-in took place.
    if (token.isEmpty())
        return;
    // A token already in the list only selects that account.
    if (TPtListItem *same = ItemOfToken(token)) {
        same->SetSelected(true);
        lstAccounts->Sort();
        return;
    }
    // Whose token it is decides: the same person keeps the place in the list.
    FReloginOld = oldToken;
    FReloginOldId = AccountId(aItem);
    FReloginNew = token;
    fbRelogin->SetAccessToken(token);
    fbRelogin->GetUserInfo();
}

void TfrmAccountInfo::fbReloginMethodStateChanged(const QString &aMethod,
                                                  TFacebookConnectionState aState) {
    if (aMethod != u"me"_s || (aState != csSuccessed && aState != csFailed))
        return;
    // The pending sign-in is read and cleared first, so a later answer starts from an empty state.
    const QString oldToken = FReloginOld;
    const QString token = FReloginNew;
    // Without an old token the account is found by its id.
    TPtListItem *item = oldToken.isEmpty() ? ItemOfId(FReloginOldId) : ItemOfToken(oldToken);
    FReloginOld.clear();
    FReloginOldId.clear();
    FReloginNew.clear();
    const QString oldId = item ? AccountId(item) : QString();
    const TFacebookUserInfo info = fbRelogin->UserInfo();
    // Failure, a vanished item, an unknown id or another person's profile add the token as a new
    // account and keep the old one.
    if (aState != csSuccessed || !item || oldId.isEmpty() || info.id != oldId) {
        AddAccount(token);
        SaveList();
        BeginLoadHeadPic();
        if (OnSignedInAgain)
            OnSignedInAgain(oldToken, token);
        return;
    }
    // Same profile: the new token takes the old one's place.
    item->SetExtension(token);
    item->SetExtensionInt(0);
    const QString name = DisplayName(info);
    SetName(item, name.isEmpty() ? StoredName(item) : name);
    item->SetSelected(true);
    const QString oldPicture = oldToken.isEmpty() ? QString() : GetUserPicturePath(oldToken);
    const QString newPicture = GetUserPicturePath(token);
    // The old picture replaces any file already under the new token's name.
    if (!oldPicture.isEmpty() && QFile::exists(oldPicture)) {
        QFile::remove(newPicture);
        QFile::rename(oldPicture, newPicture);
        item->SetFileName(newPicture);
    }
    FIds.insert(item, info.id);
    SaveList();
    // The item already holds the new token, so this only drops the old token's queue entries,
    // scopes and files.
    ForgetToken(oldToken);
    QueuePicture(token);
    lstAccounts->Sort();
    BeginLoadHeadPic();
    if (OnSignedInAgain)
        OnSignedInAgain(oldToken, token);
}

bool TfrmAccountInfo::SignInAgainForToken(const QString &aToken) {
    TPtListItem *item = ItemOfToken(aToken);
    if (!item)
        return false;
    SignInAgain(item);
    return true;
}

// ---------------------------------------------------------------- user actions

QString TfrmAccountInfo::Login() {
    // Runs the sign-in over this page's window and returns the token it got.
    return RqRunLogin(window());
}

void TfrmAccountInfo::btnAddClick() {
    const QString token = Login();
    // An empty token means no sign-in; the list stays as it was.
    if (token.isEmpty())
        return;
    AddAccount(token);
    SaveList();
    BeginLoadHeadPic();
}

bool TfrmAccountInfo::OnDeleteMark(const TPtListItem *aItem) const {
    const QImage &mark = lstAccounts->ItemButtonPicture();
    if (!aItem || !aItem->DrawButton() || mark.isNull())
        return false;
    const QRect p = aItem->PictureRect();
    // The mark sits in the picture's top right corner. Example: picture right edge 100, top 10, a
    // 16 by 16 mark: left 84, top 10, right 100, bottom 26.
    const QRect button =
        RectLTRB(RectRight(p) - mark.width(), p.y(), RectRight(p), p.y() + mark.height());
    return PointInRect(lstAccounts->MousePoint(), button);
}

void TfrmAccountInfo::lstAccountsClick() {
    TPtListItem *item = lstAccounts->Selected();
    // A click on the delete mark is the mark's: it asks before deleting.
    if (OnDeleteMark(item))
        return;
    // The add item starts a sign-in, a flagged account a sign-in again; any other click stores the
    // choice.
    if (item && item == FAddItem) {
        btnAddClick();
    } else if (NeedsSignIn(item)) {
        SignInAgain(item);
    } else {
        SaveList();
    }
}

void TfrmAccountInfo::lstAccountsItemButtonClick(TPtListItem *aItem) {
    if (!aItem || aItem == FAddItem)
        return;
    TRqEngine *engine = GlobalEngine();
    // Without the engine, or without a Yes, nothing is deleted.
    if (!engine || engine->Ask(u"MsgBox.DeleteAccount"_s, mtInformation, mbYes | mbNo) != mrYes)
        return;
    DeleteAccount(aItem);
    // Sorts after the deletion, 100 ms later, once this handler has returned.
    tmSort->start();
}

void TfrmAccountInfo::tmSortTimer() {
    // Stopping is harmless for a single-shot timer and keeps a second sort from running.
    tmSort->stop();
    lstAccounts->Sort();
}

void TfrmAccountInfo::lstAccountsCustomSortEvent() {
    TPtSections &sections = lstAccounts->Sections();
    // The list is rebuilt as one section with no count shown.
    sections.Clear();
    TPtSection *section = sections.Add();
    section->SetCaption(AppText(u"Account.Section"_s));
    section->SetDisplayCount(false);
    int addAt = -1;
    const TPtListItems &items = lstAccounts->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
        if (item == FAddItem)
            addAt = i;
        else
            section->Add(i);
    }
    // The add item goes last, after the accounts in list order, and is selected when nothing else
    // is.
    if (addAt >= 0) {
        FAddItem->SetCaption(AppText(u"Account.Add"_s));
        if (!lstAccounts->Selected())
            FAddItem->SetSelected(true);
        section->Add(addAt);
    }
}
