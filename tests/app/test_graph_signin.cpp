// Signing in for Facebook Pages: the interface FB.API chooses, the sign-in
// address's placeholders, the end of a sign-in read as pairs, what each saved
// account was allowed, the login window against the stand-in's Graph dialog,
// and the accounts step in Graph mode.

#include "LoginTestUtil.h"
#include "app/uAccountInfo.h"
#include "app/uLogin.h"
#include "app/uMain.h"
#include "app/uSignIn.h"
#include "framework/RqMessageBox.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"
#include "net/SingleDownloader.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

using namespace logintest;
using namespace Qt::StringLiterals;

namespace {

// Tests signing in for page accounts in three layers: pure rules that read a sign-in's end
// address, build the sign-in address from settings, and keep or forget each account's granted and
// declined permissions; then the login window, driven through its embedded page; then the accounts
// page built on both. The window tests start a local service in Graph mode in SetUp. They script
// the dialog page through a polling timer started just before the modal call that waits on it.
// Permissions are stored under a hashed key, so several checks read the settings file for the key
// and for the absence of the token itself.
const auto *const kHome = ::testing::AddGlobalTestEnvironment(new TPrivateHome);

// The four permissions a Graph sign-in asks for; tests join lists with commas and compare them to
// this string, so the order matters.
const QString kGraphScopes =
    u"pages_show_list,pages_read_engagement,pages_manage_posts,publish_video"_s;

// Reads the settings file as it stands on disk; an absent or unreadable file yields an empty
// array, so contains() then finds nothing.
QByteArray SettingFile() {
    QFile f(GlobalSettings()->SettingFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---------------------------------------------------------------- pure rules

TEST(SignInAnswer, ReadAsPairsWhereverTheyStand) {
    // Each case gives an end address and what must be read from it: -1 means no readable expiry
    // (as with expires_in=x), and empty strings mean an absent field.
    const struct {
        const char *what;
        const char *address;
        const char *token;
        qint64 expiresIn;
        const char *granted;
        const char *declined;
        const char *state;
        const char *error;
    } cases[] = {
        {"the contract's order",
         "https://www.facebook.com/connect/login_success.html#access_token=EAAB1&expires_in="
         "5183999&data_access_expiration_time=1796000000&granted_scopes=pages_show_list%2C"
         "publish_video&denied_scopes=&state=s1",
         "EAAB1", 5183999, "pages_show_list,publish_video", "", "s1", ""},
        {"expiry and scopes before the token",
         "https://www.facebook.com/connect/login_success.html#expires_in=60&denied_scopes="
         "publish_video&state=s2&granted_scopes=pages_show_list,pages_manage_posts&access_token="
         "EAAB2",
         "EAAB2", 60, "pages_show_list,pages_manage_posts", "publish_video", "s2", ""},
        {"no expiry, no scopes (the REST-era end)",
         "http://127.0.0.1:9/connect/login_success.html#access_token=SBX.alice.1&expires_in=x",
         "SBX.alice.1", -1, "", "", "", ""},
        {"a refusal in the query with Facebook's trailing fragment",
         "https://www.facebook.com/connect/login_success.html?error=access_denied&error_code=200"
         "&error_description=Permissions+error.&error_reason=user_denied&state=s3#_=_",
         "", -1, "", "", "s3", "access_denied"},
        {"a token in the query is no token",
         "https://www.facebook.com/connect/login_success.html?access_token=EAAB3#x=1", "", -1, "",
         "", "", ""},
    };
    // Together the cases show that fragment pairs are read in any order, that access_token counts
    // only in the fragment, and that error and state in the query are still read past a trailing
    // fragment.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const TSignInAnswer a = ReadSignInAnswer(QUrl(QString::fromUtf8(c.address)));
        EXPECT_EQ(a.Token, QString::fromUtf8(c.token));
        EXPECT_EQ(a.ExpiresIn, c.expiresIn);
        EXPECT_EQ(a.Granted.join(u','), QString::fromUtf8(c.granted));
        EXPECT_EQ(a.Declined.join(u','), QString::fromUtf8(c.declined));
        EXPECT_EQ(a.State, QString::fromUtf8(c.state));
        EXPECT_EQ(a.Error, QString::fromUtf8(c.error));
        // Refused() must be true exactly when an error was read; *c.error != 0 tests for a
        // non-empty C string.
        EXPECT_EQ(a.Refused(), *c.error != 0);
    }
    // The description is decoded: each plus becomes a space, so Permissions+error. reads
    // Permissions error.
    EXPECT_EQ(ReadSignInAnswer(QUrl(u"https://x/l.html?error=access_denied&error_description="
                                    u"Permissions+error."_s))
                  .ErrorDescription,
              u"Permissions error."_s);
}

TEST(SignInAddress, PlaceholdersFollowTheInterface) {
    // %1 takes the Graph version and %2 the scope list; QString::arg fills them in that order.
    const QString dialog =
        u"https://www.facebook.com/%1/dialog/oauth?client_id=4242&redirect_uri=https://"
        u"www.facebook.com/connect/login_success.html&response_type=token&display=popup&scope=%2"_s;
    // No FB.API means Graph at v27.0; FB.Graph.Version overrides the version; a padded REST still
    // selects REST with its own scopes; a custom FB.Login gets %VERSION%, %version% and %Scope%
    // filled in.
    const struct {
        const char *settings;
        QString address;
        bool graph;
    } cases[] = {
        {"FB.AppID=4242\n", dialog.arg(u"v27.0"_s, kGraphScopes), true},
        {"FB.AppID=4242\nFB.API=graph\nFB.Graph.Version=v28.0\n",
         dialog.arg(u"v28.0"_s, kGraphScopes), true},
        {"FB.AppID=4242\nFB.API= REST \n",
         dialog.arg(u"v27.0"_s, u"public_profile,user_photos,user_videos"_s), false},
        {"FB.AppID=4242\nFB.Login=https://fb.example/%VERSION%/d?scope=%Scope%&v=%version%\n",
         u"https://fb.example/v27.0/d?scope="_s + kGraphScopes + u"&v=v27.0"_s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        wiztest::TAppEnv env(c.settings);
        EXPECT_EQ(GraphApiInUse(), c.graph);
        QString problem;
        // The state a sign-in adds is not part of what this case looks at.
        const QUrl url(LoginAddressFromSettings(&problem));
        QUrlQuery query(url);
        query.removeAllQueryItems(u"state"_s);
        QUrl withoutState = url;
        withoutState.setQuery(query);
        // Compared after percent-decoding, so the commas in scope and the slashes in redirect_uri
        // match the plain expected text.
        EXPECT_EQ(QUrl::fromPercentEncoding(withoutState.toEncoded()), c.address);
        // A non-empty problem means the settings could not yield an address; streaming it shows
        // why in the failure.
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

TEST(SignInAddress, RestProfileKeepsTheRestSignIn) {
    TServiceEnv svc;
    ASSERT_TRUE(svc.Start());
    // The service starts in its default mode here, so the profile is REST and the address comes
    // from the service's own login URL.
    EXPECT_FALSE(GraphApiInUse());
    // Without a state (the window adds its own), exactly the REST sign-in page.
    EXPECT_EQ(LoginAddressFromSettings(), QString::fromStdString(svc.service->LoginURL()));
}

TEST(AccountScopes, KeptUnderAHashAndForgotten) {
    wiztest::TAppEnv env;
    const QString token = u"EAABtoken.1"_s;
    TSignInAnswer a;
    a.Token = token;
    a.ExpiresIn = 5184000;
    a.HasScopes = true;
    a.Granted = {u"pages_show_list"_s, u"pages_read_engagement"_s, u"pages_manage_posts"_s};
    a.Declined = {u"publish_video"_s};
    // The answer's expiry is counted from the given time: 1000 plus an ExpiresIn of 5184000 gives
    // ExpiresAt 5185000.
    KeepSignInAnswer(a, 1000);
    const TAccountScopes s = AccountScopes(token);
    EXPECT_TRUE(s.Known);
    EXPECT_EQ(s.Granted, a.Granted);
    EXPECT_EQ(s.Declined, a.Declined);
    EXPECT_EQ(s.ExpiresAt, 5185000);
    // The second argument says whether publish_video is needed: without it nothing is missing;
    // with it the declined publish_video is reported.
    EXPECT_EQ(MissingPagePermission(token, false), QString());
    EXPECT_EQ(MissingPagePermission(token, true), u"publish_video"_s);
    // Nothing is known of an account signed in without scopes (a REST one).
    EXPECT_FALSE(AccountScopes(u"other"_s).Known);
    EXPECT_EQ(MissingPagePermission(u"other"_s, true), QString());
    // A permission neither granted nor declined is missing as well.
    TAccountScopes partial;
    partial.Known = true;
    partial.Granted = {u"pages_show_list"_s};
    SetAccountScopes(u"partial"_s, partial);
    EXPECT_EQ(MissingPagePermission(u"partial"_s, false), u"pages_read_engagement"_s);
    // The file names no token: the keys are a hash.
    const QByteArray file = SettingFile();
    EXPECT_TRUE(file.contains(QByteArray(ScopesKey(token).toUtf8() + ".Declined=publish_video")));
    EXPECT_FALSE(file.contains(token.toUtf8()));
    // After this, neither AccountScopes nor the file still knows the token.
    ForgetAccountScopes(token);
    EXPECT_FALSE(AccountScopes(token).Known);
    EXPECT_FALSE(SettingFile().contains(ScopesKey(token).toUtf8()));
    // A refusal keeps nothing.
    TSignInAnswer refused = a;
    // A copy of the kept answer with only Error set, so token, expiry and scopes are all present,
    // yet nothing may be stored.
    refused.Error = u"access_denied"_s;
    KeepSignInAnswer(refused, 1000);
    EXPECT_FALSE(AccountScopes(token).Known);
}

// ---------------------------------------------------------------- the dialog

struct GraphLogin : ::testing::Test {
    TServiceEnv svc;
    void SetUp() override {
        // The Graph profile must be chosen before Start; a failed start aborts the test from
        // SetUp.
        svc.Api = sandbox::ProfileApi::Graph;
        ASSERT_TRUE(svc.Start());
    }
};

// Runs aScript in the sign-in page of the login window RqRunLogin opens (a
// modal loop of its own), once the Graph dialog has loaded.
void DriveLoginWindow(const QString &aScript, QUrl *aDialogAddress = nullptr) {
    // The timer is started before a modal call and fires every 100 ms inside that call's loop; it
    // deletes itself once the script succeeds, or after 30 seconds.
    auto *timer = new QTimer;
    // Shared flags outlive this function inside the lambdas; pending blocks a second script while
    // one is still in flight, since runJavaScript answers asynchronously.
    auto pending = std::make_shared<bool>(false);
    auto started = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch());
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (QDateTime::currentMSecsSinceEpoch() - *started > 30000) {
            timer->deleteLater();
            return;
        }
        if (*pending)
            return;
        // Only a visible login window whose page has reached the oauth dialog is used; otherwise a
        // later tick tries again.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dlg = qobject_cast<TfrmLogin *>(w);
            if (!dlg || !dlg->isVisible() ||
                !dlg->Browser()->url().path().endsWith(u"/dialog/oauth"_s))
                continue;
            *pending = true;
            // The wrapper returns false until the page has its refuse element, so the click is
            // retried next tick; only a true result records the address and stops the timer.
            dlg->Browser()->page()->runJavaScript(
                u"(function(){ if (!document.getElementById('refuse')) return false; "_s + aScript +
                    u"; return true; })()"_s,
                [=](const QVariant &v) {
                    *pending = false;
                    if (v.toBool()) {
                        if (aDialogAddress)
                            *aDialogAddress = dlg->Browser()->url();
                        timer->stop();
                        timer->deleteLater();
                    }
                });
            // At most one login window is handled per tick.
            return;
        }
    });
    timer->start(100);
}

TEST_F(GraphLogin, TheDialogOfTheVersionWithPagePermissions) {
    QUrl dialog;
    DriveLoginWindow(u"document.querySelector('a.grant').click()"_s, &dialog);
    // RqRunLogin blocks in the window's modal loop, where the timer started above clicks grant.
    const QString token = RqRunLogin(nullptr);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_TRUE(token.startsWith(u"SBXU."_s)) << token.toStdString();
    const QUrlQuery q(dialog);
    // The recorded dialog address must carry the version path, a token response, all four scopes
    // and the app id the service expects.
    EXPECT_EQ(dialog.path(), u"/v27.0/dialog/oauth"_s);
    EXPECT_EQ(q.queryItemValue(u"response_type"_s), u"token"_s);
    EXPECT_EQ(q.queryItemValue(u"scope"_s, QUrl::FullyDecoded), kGraphScopes);
    EXPECT_EQ(q.queryItemValue(u"client_id"_s), u"20491"_s);
    EXPECT_TRUE(q.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded)
                    .endsWith(u"/connect/login_success.html"_s));
    // Granted everything: nothing is missing, and the token's end is known.
    const TAccountScopes s = AccountScopes(token);
    EXPECT_TRUE(s.Known);
    EXPECT_EQ(s.Granted.join(u','), kGraphScopes);
    EXPECT_TRUE(s.Declined.isEmpty());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The expiry is counted from the sign-in, just before now, so it must fall between 5183000 and
    // 5184000 seconds from now.
    EXPECT_GT(s.ExpiresAt, now + 5183000);
    EXPECT_LE(s.ExpiresAt, now + 5184000);
    EXPECT_EQ(MissingPagePermission(token, true), QString());
    // The token must never be written to the log.
    EXPECT_FALSE(LogText().contains(token));
}

TEST_F(GraphLogin, AnEndWithAnotherStateIsRefused) {
    // open() shows the window without blocking, so the test can drive the page and see finished
    // itself.
    auto dlg = std::make_unique<TfrmLogin>();
    int result = -1;
    bool loaded = false;
    QObject::connect(dlg.get(), &QDialog::finished, [&](int r) { result = r; });
    QObject::connect(dlg->Browser()->page(), &QWebEnginePage::loadFinished,
                     [&](bool) { loaded = true; });
    dlg->open();
    ASSERT_TRUE(WaitFor(
        [&] { return loaded && dlg->Browser()->url().path() == u"/v27.0/dialog/oauth"_s; }));
    // By the time the dialog has loaded, the window has made its own state; an accepted end must
    // carry that value.
    ASSERT_FALSE(dlg->State().isEmpty());
    // Sends the page to the service's end address with a fixed token, one declined permission and
    // the given state.
    auto go = [&](const QString &state) {
        dlg->Browser()->page()->runJavaScript(
            u"location.href='"_s + svc.Base() +
            u"connect/login_success.html#access_token=SBXU.9.forged&expires_in="
            u"60&granted_scopes=pages_show_list&denied_scopes=publish_video&state="_s +
            state + u"'"_s);
    };
    // Another page's end of a sign-in (its own state) ends nothing and keeps nothing.
    const qsizetype ignoredBefore = LogText().count(u"without this sign-in's state"_s);
    go(u"0123456789abcdef"_s);
    ASSERT_TRUE(WaitFor(
        [&] { return LogText().count(u"without this sign-in's state"_s) > ignoredBefore; }));
    // Extra event time lets a wrongly accepted end finish the dialog before the checks run.
    RunEventsFor(500);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(dlg->Finished());
    EXPECT_FALSE(AccountScopes(u"SBXU.9.forged"_s).Known);
    // The same address with this sign-in's state ends it, and what it says is kept.
    go(dlg->State());
    ASSERT_TRUE(WaitFor([&] { return result >= 0; }));
    // The matching state ends with mrOk and keeps the token and its declined permission.
    EXPECT_EQ(result, int(mrOk));
    EXPECT_EQ(dlg->Token(), u"SBXU.9.forged"_s);
    EXPECT_EQ(AccountScopes(u"SBXU.9.forged"_s).Declined, QStringList{u"publish_video"_s});
}

// ---------------------------------------------------------------- accounts step

struct GraphAccounts : GraphLogin {
    // The tests compare boxes.Keys with the message keys expected to have been shown.
    wiztest::TBoxes boxes;
    std::unique_ptr<TDornFBUMainForm> main;
    // Resetting in the body destroys the form before boxes and before the base fixture's service.
    ~GraphAccounts() override { main.reset(); }
    // qobject_cast yields null if the accounts page is not a TfrmAccountInfo; the test asserts
    // against that.
    TfrmAccountInfo *Start() {
        main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
        main->ShowWindow(wwAccounts);
        return qobject_cast<TfrmAccountInfo *>(main->Page(wwAccounts));
    }
};

TEST_F(GraphAccounts, SignInOutcomes) {
    TfrmAccountInfo *page = Start();
    ASSERT_NE(page, nullptr);
    // Refused: no account, and the user is told so.
    DriveLoginWindow(u"document.getElementById('refuse').click()"_s);
    // btnAddClick runs the login window modally, and the timer started just before clicks refuse
    // in it.
    page->btnAddClick();
    EXPECT_EQ(page->AccountCount(), 0);
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.LoginRefused"_s});
    // A refusal writes nothing under Scopes.
    EXPECT_FALSE(SettingFile().contains("Scopes."));
    // publish_video declined: the account is added all the same, with what was declined.
    DriveLoginWindow(u"document.querySelector('div.person[data-email=\"carol@example.com\"] "
                     u"a.decline-video').click()"_s);
    page->btnAddClick();
    ASSERT_EQ(page->AccountCount(), 1);
    // The new account is the selected one, so its token is read from the selection.
    const QString token = page->GetSelectedToken();
    // The caption changes to the person's name only after the name has been fetched, hence the
    // wait.
    ASSERT_TRUE(WaitFor([&] { return page->AccountItem(0)->Caption() == u"Carol Reed"_s; }))
        << page->AccountItem(0)->Caption().toStdString();
    EXPECT_EQ(AccountScopes(token).Declined, QStringList{u"publish_video"_s});
    EXPECT_EQ(MissingPagePermission(token, true), u"publish_video"_s);
    EXPECT_EQ(MissingPagePermission(token, false), QString());
    // The person's picture comes from the Graph as well.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(page->GetUserPicturePath(token)); }));
    // Still only the earlier refusal: a declined permission shows no message box.
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.LoginRefused"_s});
    // Deleting the account forgets what it was allowed.
    page->DeleteAccount(page->AccountItem(0));
    EXPECT_FALSE(AccountScopes(token).Known);
    EXPECT_FALSE(SettingFile().contains(ScopesKey(token).toUtf8()));
}

TEST_F(GraphAccounts, AnExpiredTokenAsksToSignInAgain) {
    // Two accounts are written straight into settings: an expired Graph token first, a working one
    // second, and a saved name only for the first.
    const std::string carol = svc.service->IssueGraphToken(
        "carol@example.com",
        {"pages_show_list", "pages_read_engagement", "pages_manage_posts", "publish_video"});
    const std::string alice = svc.service->Accounts()[0].token;
    svc.service->ExpireToken(carol);
    TRqSettings *settings = GlobalSettings();
    settings->SetSettingInteger(u"Token.Count"_s, 2);
    settings->SetSettingstring(u"Token.0"_s, QString::fromStdString(carol));
    settings->SetSettingstring(u"Token.1"_s, QString::fromStdString(alice));
    settings->SetSettingstring(QString::fromStdString(carol) + u".name"_s, u"Carol R."_s);
    TfrmAccountInfo *page = Start();
    ASSERT_EQ(page->AccountCount(), 2);
    // Once checked, the expired account shows its saved name plus a line asking to sign in again;
    // the other shows its fetched name and is not marked.
    ASSERT_TRUE(WaitFor([&] { return TfrmAccountInfo::NeedsSignIn(page->AccountItem(0)); }));
    EXPECT_EQ(page->AccountItem(0)->Caption(), u"Carol R.\r\nSign in again"_s);
    ASSERT_TRUE(WaitFor([&] { return page->AccountItem(1)->Caption() == u"Alice Finch"_s; }));
    EXPECT_FALSE(TfrmAccountInfo::NeedsSignIn(page->AccountItem(1)));
}

TEST_F(GraphAccounts, SigningInAgainToAllowWhatWasDeclined) {
    const QString alice = svc.Token(0);
    TfrmAccountInfo *page = Start();
    QStringList logins = {alice};
    // Each sign-in takes the next queued token instead of opening a window; the previous routine
    // is put back once the replacement is seen.
    TLoginRoutine old = RqSetLoginRoutine([&](QWidget *) { return logins.takeFirst(); });
    page->btnAddClick();
    // The profile id is known once the name came.
    ASSERT_TRUE(WaitFor([&] { return GlobalSettings()->GetSettingExists(u"Account.0.Id"_s); }));
    QStringList replaced;
    page->OnSignedInAgain = [&](const QString &from, const QString &to) { replaced << from << to; };
    // A token the page does not hold cannot be signed in again.
    EXPECT_FALSE(page->SignInAgainForToken(u"SBXU.unknown"_s));
    // A fresh token for the same person, with all four permissions, is queued as the next sign-in.
    const QString again = QString::fromStdString(svc.service->IssueGraphToken(
        "alice@example.com",
        {"pages_show_list", "pages_read_engagement", "pages_manage_posts", "publish_video"}));
    logins = {again};
    EXPECT_TRUE(page->SignInAgainForToken(alice));
    ASSERT_TRUE(WaitFor([&] { return !replaced.isEmpty(); }));
    RqSetLoginRoutine(old);
    // The same person: the new token took the old one's place, selected.
    EXPECT_EQ(replaced, (QStringList{alice, again}));
    // The new token replaced the old one rather than adding an account, so the count stays at one.
    EXPECT_EQ(page->AccountCount(), 1);
    EXPECT_EQ(page->GetSelectedToken(), again);
}

} // namespace
