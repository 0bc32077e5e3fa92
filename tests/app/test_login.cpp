// The login window in a real browser against the stand-in service's sign-in
// pages, the shipped sign-in patterns against Facebook's own addresses, and
// the sign-in address built from the settings.

#include "LoginTestUtil.h"
#include "app/uLogin.h"
#include "framework/RqMessageBox.h"
#include "framework/RqSettings.h"

#include <QLabel>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace logintest;
using namespace Qt::StringLiterals;

namespace {

const auto *const kHome = ::testing::AddGlobalTestEnvironment(new TPrivateHome);

// The shipped const.dat's value of a key.
QString Shipped(const QString &key) {
    TRqIniFile ini(QStringLiteral(LUMAFINCH_SOURCE_DIR "/data/const.dat"));
    return ini.ReadString(u"setting"_s, key, {});
}

// ---------------------------------------------------------------- patterns

struct PatternCase {
    const char *what;
    const char *address;
    bool finished;
    const char *token;
};

TEST(LoginPatterns, ShippedPatternsOnFacebookAddresses) {
    const QString success = Shipped(u"FB.Pattern.Login.Success"_s);
    const QString token = Shipped(u"FB.Pattern.Login.Token"_s);
    ASSERT_FALSE(success.isEmpty());
    ASSERT_FALSE(token.isEmpty());
    const PatternCase cases[] = {
        {"dialog address naming the finishing page",
         "https://www.facebook.com/v19.0/dialog/oauth?client_id=1234567890&redirect_uri="
         "https://www.facebook.com/connect/login_success.html&response_type=token&display=popup",
         false, ""},
        {"dialog address, finishing page encoded",
         "https://www.facebook.com/dialog/oauth?client_id=1234567890&redirect_uri="
         "https%3A%2F%2Fwww.facebook.com%2Fconnect%2Flogin_success.html&response_type=token",
         false, ""},
        {"sign-in page",
         "https://www.facebook.com/login.php?skip_api_login=1&api_key=1234567890&next="
         "https%3A%2F%2Fwww.facebook.com%2Fconnect%2Flogin_success.html%23access_token%3DX",
         false, ""},
        {"permission page",
         "https://www.facebook.com/v19.0/dialog/oauth/confirm/?client_id=1234567890&redirect_uri="
         "https://www.facebook.com/connect/login_success.html&scope=public_profile",
         false, ""},
        {"finishing address with a token",
         "https://www.facebook.com/connect/login_success.html#access_token=EAAGm0PX4ZCpsBAO9ZAx"
         "&data_access_expiration_time=1700000000&expires_in=5183944",
         true, "EAAGm0PX4ZCpsBAO9ZAx"},
        {"token not first in the fragment",
         "https://www.facebook.com/connect/"
         "login_success.html#expires_in=3600&access_token=EAAB.x-y_z~1",
         true, "EAAB.x-y_z~1"},
        {"mobile host", "https://m.facebook.com/connect/login_success.html#access_token=EAAM1",
         true, "EAAM1"},
        {"finishing address without a token", "https://www.facebook.com/connect/login_success.html",
         true, ""},
        {"refusal",
         "https://www.facebook.com/connect/login_success.html?error=access_denied&error_code=200"
         "&error_description=Permissions+error&error_reason=user_denied#_=_",
         true, ""},
        {"token in the query only",
         "https://www.facebook.com/connect/login_success.html?access_token=EAAQ", true, ""},
        {"finishing page merely named in the query",
         "https://www.facebook.com/home.php?next=https://www.facebook.com/connect/"
         "login_success.html#access_token=EAAX",
         false, ""},
        {"finishing path on another host",
         "https://login.example.com/connect/login_success.html#access_token=EAAX", false, ""},
        {"host that only begins like Facebook's",
         "https://www.facebook.com.example.com/connect/login_success.html#access_token=EAAX", false,
         ""},
        {"Facebook's host as a user name",
         "https://www.facebook.com@example.com/connect/login_success.html#access_token=EAAX", false,
         ""},
        {"longer path",
         "https://www.facebook.com/connect/login_success.html.example#access_token=E", false, ""},
        {"plain http", "http://www.facebook.com/connect/login_success.html#access_token=EAAX",
         false, ""},
    };
    for (const PatternCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TLoginMatch m = MatchLoginAddress(success, token, QString::fromUtf8(c.address));
        EXPECT_EQ(m.Finished, c.finished);
        EXPECT_EQ(m.Token, QString::fromUtf8(c.token));
    }
}

TEST(LoginPatterns, PatternsWorkOnTheUtf8Address) {
    // Letters outside ASCII reach the pattern as their UTF-8 bytes.
    const TLoginMatch m = MatchLoginAddress(u"login_success\\.html"_s, u"name=(\\xC3\\xA9)"_s,
                                            u"https://h/login_success.html#name=\u00e9"_s);
    EXPECT_TRUE(m.Finished);
    EXPECT_EQ(m.Token, u"\u00e9"_s);
    // A pattern that does not compile matches nothing.
    EXPECT_FALSE(MatchLoginAddress(u"(unclosed"_s, u"x"_s, u"(unclosed"_s).Finished);
}

TEST(LoginPatterns, AcceptableTokens) {
    const struct {
        QString token;
        bool ok;
    } cases[] = {
        {u"EAAGm0PX4ZCpsBAO9ZAx"_s, true},
        {u"SBX.alice.1f4e7c"_s, true},
        {u"a-b_c.d~e"_s, true},
        {QString(4096, u'x'), true},
        {QString(4097, u'x'), false},
        {QString(), false},
        {u"../../evil"_s, false},
        {u"a/b"_s, false},
        {u"a%2Fb"_s, false},
        {u"a b"_s, false},
        {u"a=b"_s, false},
        {u"\u00e9t\u00e9"_s, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsAcceptableToken(c.token), c.ok) << c.token.left(20).toStdString();
}

// ---------------------------------------------------------------- address

TEST(LoginAddress, ApplicationIdFromTheSettings) {
    const struct {
        const char *settings;
        const char *address; // empty: a problem is reported instead
        const char *problemMentions;
    } cases[] = {
        {"FB.Login=https://fb.example/dialog?client_id=%appid%&x=1\nFB.AppID=4242\n",
         "https://fb.example/dialog?client_id=4242&x=1", ""},
        {"FB.Login=https://fb.example/dialog?client_id=%AppID%\nFB.AppID= 77 \n",
         "https://fb.example/dialog?client_id=77", ""},
        {"FB.Login=https://fb.example/dialog?client_id=%appid%\n", "", "FB.AppID"},
        {"FB.Login=https://fb.example/dialog?client_id=%appid%\nFB.AppID=12&evil=1\n", "",
         "FB.AppID"},
        {"FB.Login=http://127.0.0.1:9/dialog/oauth?client_id=20491\n",
         "http://127.0.0.1:9/dialog/oauth?client_id=20491", ""},
        {"FB.Login=\n", "", "FB.Login"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        wiztest::TAppEnv env(c.settings);
        QString problem;
        EXPECT_EQ(LoginAddressFromSettings(&problem), QString::fromUtf8(c.address));
        if (*c.problemMentions)
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.problemMentions)))
                << problem.toStdString();
        else
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

TEST(LoginAddress, ShippedAddressAsksForTheApplicationId) {
    // The shipped settings alone: the window explains what to set up instead
    // of opening Facebook's error page.
    wiztest::TAppEnv env;
    EXPECT_TRUE(Shipped(u"FB.Login"_s).contains(u"response_type=token"_s));
    EXPECT_TRUE(
        Shipped(u"FB.Login"_s)
            .contains(u"redirect_uri=https://www.facebook.com/connect/login_success.html"_s));
    TfrmLogin dlg;
    dlg.open();
    // Answers may come after the wait: they write into a value that outlives it.
    auto text = std::make_shared<QString>();
    ASSERT_TRUE(WaitFor(
        [&] {
            dlg.Browser()->page()->toPlainText([text](const QString &t) { *text = t; });
            return text->contains(u"FB.AppID"_s);
        },
        20000))
        << text->toStdString();
    EXPECT_TRUE(dlg.Browser()->url().scheme() != u"https"_s);
    EXPECT_FALSE(dlg.Finished());
    dlg.reject();
}

// ---------------------------------------------------------------- browser

struct LoginRun : ::testing::Test {
    TServiceEnv svc;
    void SetUp() override { ASSERT_TRUE(svc.Start()); }

    struct Window {
        std::unique_ptr<TfrmLogin> dlg = std::make_unique<TfrmLogin>();
        int result = -1;
        bool loaded = false;
        Window() {
            QObject::connect(dlg.get(), &QDialog::finished, [this](int r) { result = r; });
            QObject::connect(dlg->Browser()->page(), &QWebEnginePage::loadFinished,
                             [this](bool) { loaded = true; });
            dlg->open();
        }
        bool Done() const { return result >= 0; }
        // Runs a script in the page and waits for its value.
        QVariant Eval(const QString &script) {
            auto answer = std::make_shared<std::optional<QVariant>>();
            dlg->Browser()->page()->runJavaScript(script,
                                                  [answer](const QVariant &v) { *answer = v; });
            WaitFor([&] { return answer->has_value() || Done(); }, 10000);
            return answer->value_or(QVariant());
        }
    };

    // A login window showing the service's sign-in page.
    std::unique_ptr<Window> OnSignInPage() {
        auto w = std::make_unique<Window>();
        EXPECT_TRUE(WaitFor([&] {
            return w->loaded && w->dlg->Browser()->url().path() == u"/dialog/oauth"_s;
        })) << w->dlg->Browser()->url().toString().toStdString();
        return w;
    }
};

TEST_F(LoginRun, OutcomesOfTheSignInPage) {
    const QString alice = svc.Token(0), bob = svc.Token(1);
    const struct {
        const char *what;
        QString script;
        int result;
        QString token;
    } cases[] = {
        {"an account picked: a server redirect carries the token",
         u"document.querySelector('a.acct').click()"_s, mrOk, alice},
        {"an e-mail typed in",
         u"document.getElementById('email').value='bob@example.com';"
         "document.getElementById('login').click()"_s,
         mrOk, bob},
        {"finishing address without a token",
         u"location.href='/connect/login_success.html?state=1'"_s,
         mrCancel,
         {}},
        {"refusal in the query",
         u"location.href='/connect/login_success.html?error=access_denied&error_code=200"
         "&error_reason=user_denied#_=_'"_s,
         mrCancel,
         {}},
        {"the service's own cancel link", u"location.href='/login/cancel'"_s, mrCancel, {}},
        {"history entry set by script",
         u"history.pushState(null,'','/connect/login_success.html#access_token="_s + bob +
             u"&expires_in=0')"_s,
         mrOk, bob},
        {"history entry replaced by script",
         u"history.replaceState(null,'','/connect/login_success.html#expires_in=0&access_token="_s +
             alice + u"')"_s,
         mrOk, alice},
        {"token with characters not allowed",
         u"history.pushState(null,'','/connect/login_success.html#access_token=ab%2F..%2Fcd')"_s,
         mrCancel,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto w = OnSignInPage();
        w->Eval(c.script);
        ASSERT_TRUE(WaitFor([&] { return w->Done(); }));
        EXPECT_EQ(w->result, c.result);
        EXPECT_EQ(w->dlg->Token(), c.result == mrOk ? c.token : QString());
        EXPECT_EQ(w->dlg->windowTitle(), u"Facebook Login"_s);
    }
    // No token reaches the log.
    EXPECT_FALSE(LogText().contains(alice));
    EXPECT_FALSE(LogText().contains(bob));
}

TEST_F(LoginRun, ClosingTheWindowCancels) {
    auto w = OnSignInPage();
    w->dlg->close();
    ASSERT_TRUE(WaitFor([&] { return w->Done(); }));
    EXPECT_EQ(w->result, mrCancel);
    EXPECT_TRUE(w->dlg->Token().isEmpty());
}

TEST_F(LoginRun, EveryLoginStartsSignedOut) {
    {
        auto first = OnSignInPage();
        first->Eval(u"document.cookie='c_user=100001; path=/; max-age=86400';"
                    "localStorage.setItem('session','alice'); 1"_s);
        EXPECT_EQ(first->Eval(u"document.cookie"_s).toString(), u"c_user=100001"_s);
        first->dlg->close();
    }
    auto second = OnSignInPage();
    EXPECT_EQ(second->Eval(u"document.cookie + '|' + localStorage.length"_s).toString(), u"|0"_s);
    second->dlg->close();
}

TEST_F(LoginRun, TokenCaughtOnAFinishedLoadShowsTheLocalPage) {
    // As when the browser reaches the finishing address by a redirect it
    // reports to nobody before the page has loaded.
    auto w = OnSignInPage();
    QStringList seen;
    QObject::connect(w->dlg->Browser(), &QWebEngineView::urlChanged,
                     [&](const QUrl &u) { seen << u.toString(); });
    w->dlg->wbDocumentComplete(
        QUrl(svc.Base() + u"connect/login_success.html#access_token="_s + svc.Token(0)));
    ASSERT_TRUE(WaitFor([&] { return w->Done(); }));
    EXPECT_EQ(w->result, mrOk);
    EXPECT_EQ(w->dlg->Token(), svc.Token(0));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen.last().endsWith(u"/res/loggedin.html"_s)) << seen.last().toStdString();
}

TEST_F(LoginRun, StatusBarFollowsTheLoad) {
    auto w = OnSignInPage();
    w->dlg->wbProgressChange(30, 100);
    EXPECT_TRUE(w->dlg->pnlCaption->text().endsWith(u"...     "_s))
        << w->dlg->pnlCaption->text().toStdString();
    w->dlg->wbDocumentComplete(w->dlg->Browser()->url());
    EXPECT_TRUE(w->dlg->pnlCaption->text().isEmpty());
    EXPECT_FALSE(w->Done());
    w->dlg->close();
}

} // namespace
