#pragma once

// The accounts page: the saved Facebook accounts as a thumbnail list (picture
// and name) followed by the add-account item. The user adds an account by
// signing in, deletes one with its delete mark, or picks the one whose token
// the rest of the wizard uses. Pictures and names refresh in the background,
// one request at a time. The page keeps its list through TTokenStore
// (app/uTokenStore.h: ids and names in setting.dat, tokens in the desktop's
// keyring) and "LastAccount" (the position the selected item has when the
// list is next loaded: 0 the add-account item, 1 the first account, ...).
// Tokens kept in the keyring arrive after the names: until then an account
// shows its stored name and has no token.

#include "app/WizardPage.h"
#include "facebook/Facebook.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QPushButton;
class QScrollBar;
class QTimer;
class TPtListItem;
class TPtListview;
class TRqMultiLang;
class TSingleDownloader;
class TTokenStore;
struct TSavedAccount;

class TfrmAccountInfo : public TWizardPage {
    Q_OBJECT
public:
    // Marks every item of aToken as needing a new sign-in.
    void MarkSignInAgain(const QString &aToken);
    explicit TfrmAccountInfo(QWidget *parent = nullptr);
    ~TfrmAccountInfo() override;

    void AddAccount(const QString &aToken);
    void LoadList();
    // Writes the list; done whenever it changes and at destruction.
    void SaveList();
    // Empties the list and puts the add-account item back.
    void ClearPhotos();
    void BeginLoadHeadPic();
    void BeginUpdateAccountName();
    // The cached picture of an account: a name derived from the token (a hash),
    // so no token shows in the data folder or can reach outside it.
    static QString GetUserPicturePath(const QString &aToken);
    // Where earlier versions cached it (the token and ".jpg"); empty for a
    // token that is no plain file name.
    static QString LegacyPicturePath(const QString &aToken);
    QString GetDefaultPicturePath() const;
    QString GetSelectedToken() const;

    // The page contract: Next needs an account; photos go on to the albums,
    // videos straight to the upload.
    void InitializePage(const TWizardState &state) override { FAction = state.Action; }
    QString NextRefusal() const override;
    TWizardWindow NextStep() const override;
    void CollectInto(TWizardState &state) const override { state.Token = GetSelectedToken(); }

    // Accounts in list order (the add-account item not counted).
    int AccountCount() const;
    TPtListItem *AccountItem(int aIndex) const;
    TPtListItem *AddItem() const { return FAddItem; }
    // The service refused the account's token: it needs a new sign-in.
    static bool NeedsSignIn(const TPtListItem *aItem);
    // The name the account is stored with (its caption unless it needs a new
    // sign-in).
    static QString StoredName(const TPtListItem *aItem);
    // Removes an account without asking: its item, its stored entries, its
    // keyring entry and its cached picture.
    void DeleteAccount(TPtListItem *aItem);
    // The profile id an account is stored with (empty until known).
    QString AccountId(const TPtListItem *aItem) const { return FIds.value(aItem); }
    TTokenStore *TokenStore() const { return FStore; }

    // Controls and components (named as the translator knows them).
    QPushButton *btnAdd = nullptr;
    TPtListview *lstAccounts = nullptr;
    QScrollBar *sbAccounts = nullptr;
    // Shown when the keyring could not be used, with the reason.
    QLabel *lblKeyring = nullptr;
    TFacebook *fb = nullptr;
    TFacebook *fbGetName = nullptr;
    TFacebook *fbRelogin = nullptr;
    TSingleDownloader *sd = nullptr;
    QTimer *tmSort = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

    // Signs in again for the account of aToken (a refused token, or permissions to
    // allow that were declined); false when no account has that token. The outcome
    // comes later through OnSignedInAgain.
    bool SignInAgainForToken(const QString &aToken);
    // A sign-in again ended with a new token, now selected: in aOld's place when the
    // same person signed in, else as an added account.
    std::function<void(const QString &aOld, const QString &aNew)> OnSignedInAgain;

    void btnAddClick();
    void lstAccountsClick();
    void lstAccountsItemButtonClick(TPtListItem *aItem);

protected:
    void changeEvent(QEvent *event) override;

private:
    TUploadAction FAction = uaPhoto;
    void lstAccountsCustomSortEvent();
    void fbMethodStateChanged(const QString &aMethod, TFacebookConnectionState aState);
    void fbGetNameMethodStateChanged(const QString &aMethod, TFacebookConnectionState aState);
    void fbReloginMethodStateChanged(const QString &aMethod, TFacebookConnectionState aState);
    void sdDoneFile(const QString &aFileName);
    void sdError();
    void tmSortTimer();
    // Caption and stored profile id of every item of aToken from a profile.
    void ApplyProfile(TFacebook *aClient);
    void MarkItemSignInAgain(TPtListItem *aItem);
    // A stored account, or a new sign-in (no id and no name yet).
    void AddSaved(const TSavedAccount &aAccount);
    // Picture and name of an item that has its token now.
    void TokenArrived(const QString &aId, const QString &aToken);
    void TokenMissing(const QString &aId);
    void ShowKeyringNotice();
    // The picture and name refreshes of the loaded list.
    void StartRefresh();
    TPtListItem *ItemOfId(const QString &aId) const;
    void SetName(TPtListItem *aItem, const QString &aName);
    // Signs in again for an account whose token was refused.
    void SignInAgain(TPtListItem *aItem);
    void QueuePicture(const QString &aToken);
    void ForgetToken(const QString &aToken);
    TPtListItem *ItemOfToken(const QString &aToken) const;
    QString Login();
    // The last press of the list was on the item's delete mark.
    bool OnDeleteMark(const TPtListItem *aItem) const;

    QStringList FPictureList;
    QString FLoadedToken;
    int FUpdateIndex = 0;
    TPtListItem *FAddItem = nullptr;
    // The sign-in again under way: the refused token (empty when the keyring
    // gave none), the account's id and the new token.
    QString FReloginOld;
    QString FReloginOldId;
    QString FReloginNew;
    TTokenStore *FStore = nullptr;
    QHash<const TPtListItem *, QString> FIds;
    // An answer reached each client since its last call (an error answer then
    // carries the service's error code).
    bool FFbAnswered = false;
    bool FGetNameAnswered = false;
};
