#pragma once

// The accounts page: the saved Facebook accounts as a thumbnail list (picture
// and name) followed by the add-account item. The user adds an account by
// signing in, deletes one with its delete mark, or picks the one whose token
// the rest of the wizard uses. Pictures and names refresh in the background,
// one request at a time. The page owns the stored account list:
//   "Token.Count", "Token.0" ... (tokens in list order), "<token>.name" (the
//   name last shown), "<token>.id" (the profile id, once known) and
//   "LastAccount" (the position the selected item has when the list is next
//   loaded: 0 the add-account item, 1 the first account, ...).

#include "app/WizardPage.h"
#include "facebook/Facebook.h"

#include <QString>
#include <QStringList>

class QPushButton;
class QScrollBar;
class QTimer;
class TPtListItem;
class TPtListview;
class TRqMultiLang;
class TSingleDownloader;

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
    // Removes an account without asking: its item, its stored entries and its
    // cached picture.
    void DeleteAccount(TPtListItem *aItem);

    // Controls and components (named as the translator knows them).
    QPushButton *btnAdd = nullptr;
    TPtListview *lstAccounts = nullptr;
    QScrollBar *sbAccounts = nullptr;
    TFacebook *fb = nullptr;
    TFacebook *fbGetName = nullptr;
    TFacebook *fbRelogin = nullptr;
    TSingleDownloader *sd = nullptr;
    QTimer *tmSort = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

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
    // The sign-in again under way: the refused token and the new one.
    QString FReloginOld;
    QString FReloginNew;
    // An answer reached each client since its last call (an error answer then
    // carries the service's error code).
    bool FFbAnswered = false;
    bool FGetNameAnswered = false;
};
