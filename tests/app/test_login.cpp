// The login window in a real browser against the stand-in service's sign-in
// pages, the shipped sign-in patterns against Facebook's own addresses, and
// the sign-in address built from the settings.

#include "LoginTestUtil.h"
#include "TestServers.h"
#include "app/uLogin.h"
#include "framework/RqMessageBox.h"
#include "framework/RqSettings.h"

#include <QLabel>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace logintest;
using namespace Qt::StringLiterals;

namespace {

// Registered during static initialization, so gtest sets up TPrivateHome before any test in this
// binary runs; gtest takes ownership of the environment, and the pointer is kept only so the call
// happens.
const auto *const kHome = ::testing::AddGlobalTestEnvironment(new TPrivateHome);

// The shipped const.dat's value of a key.
QString Shipped(const QString &key) {
    // Reads const.dat from the source tree through LUMAFINCH_SOURCE_DIR, so the checks run against
    // the file that ships, not a copy kept beside the tests.
    TRqIniFile ini(QStringLiteral(LUMAFINCH_SOURCE_DIR "/data/const.dat"));
    // An absent key gives the empty default; the callers assert on emptiness, so a renamed key
    // fails loudly instead of testing nothing.
    return ini.ReadString(u"setting"_s, key, {});
}

// ---------------------------------------------------------------- patterns

struct PatternCase {
    // Label passed to SCOPED_TRACE so a failing row can be told apart from the others.
    const char *what;
    const char *address;
    // Whether the success pattern should accept the address at all.
    bool finished;
    // The token expected out of the address; empty when the address must yield none, even if it is
    // accepted.
    const char *token;
};

// Runs the patterns actually shipped, so any edit to them in const.dat is checked against these
// addresses. The cases pin the rule: the finishing page counts only over https, on the exact path,
// on the www or m host, and the token is taken from the fragment alone.
TEST(LoginPatterns, ShippedPatternsOnFacebookAddresses) {
    const QString success = Shipped(u"FB.Pattern.Login.Success"_s);
    const QString token = Shipped(u"FB.Pattern.Login.Token"_s);
    // Both keys must be present; otherwise the cases below would exercise empty patterns.
    ASSERT_FALSE(success.isEmpty());
    ASSERT_FALSE(token.isEmpty());
    // Note the edge rows: "token in the query only" finishes but gives no token, because only the
    // fragment is read; "finishing page merely named in the query" is not finished even though a
    // token follows.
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
         "https://www.facebook.com/connect/login_success.html#access_token=EAYGj7ZO0VQlbRZZ5LCz"
         "&data_access_expiration_time=1700000000&expires_in=5183944",
         true, "EAYGj7ZO0VQlbRZZ5LCz"},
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
        // The token is compared in every row, including rows that do not finish, where it must be
        // empty.
        const TLoginMatch m = MatchLoginAddress(success, token, QString::fromUtf8(c.address));
        EXPECT_EQ(m.Finished, c.finished);
        EXPECT_EQ(m.Token, QString::fromUtf8(c.token));
    }
}

// Example: é is U+00E9, whose UTF-8 bytes are C3 A9, so the pattern written as \xC3\xA9 matches
// the address, and the capture comes back decoded as the single letter é.
TEST(LoginPatterns, PatternsWorkOnTheUtf8Address) {
    // Letters outside ASCII reach the pattern as their UTF-8 bytes.
    const TLoginMatch m = MatchLoginAddress(u"login_success\\.html"_s, u"name=(\\xC3\\xA9)"_s,
                                            u"https://h/login_success.html#name=\u00e9"_s);
    // Both checks together show that matching works on bytes while the token is returned as text.
    EXPECT_TRUE(m.Finished);
    EXPECT_EQ(m.Token, u"\u00e9"_s);
    // A pattern that does not compile matches nothing.
    EXPECT_FALSE(MatchLoginAddress(u"(unclosed"_s, u"x"_s, u"(unclosed"_s).Finished);
}

// The rows bound the token rule: 4096 characters pass and 4097 fail; letters, digits and - _ . ~
// pass; empty, slash, percent-encoding, space, equals and non-ASCII letters fail.
TEST(LoginPatterns, AcceptableTokens) {
    const struct {
        QString token;
        bool ok;
    } cases[] = {
        {u"EAYGj7ZO0VQlbRZZ5LCz"_s, true},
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
    // Only the first 20 characters are printed, so a failing 4096-character row does not flood the
    // output.
    for (const auto &c : cases)
        EXPECT_EQ(IsAcceptableToken(c.token), c.ok) << c.token.left(20).toStdString();
}

// ---------------------------------------------------------------- address

TEST(LoginAddress, ApplicationIdFromTheSettings) {
    // Each settings text becomes the whole settings file for one case through TAppEnv.
    const struct {
        const char *settings;
        const char *address; // empty: a problem is reported instead
        // Text the reported problem must contain; an empty string means no problem may be reported
        // at all.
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
    // Rows show that the %appid% placeholder is matched regardless of case, that " 77 " is trimmed
    // to 77, that an id carrying "&evil=1" is refused, and that an address with no placeholder
    // passes unchanged.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        // Declared inside the loop, so each case's settings vanish before the next one is built.
        wiztest::TAppEnv env(c.settings);
        QString problem;
        EXPECT_EQ(LoginAddressFromSettings(&problem), QString::fromUtf8(c.address));
        // Looks at the first character only: an empty literal starts with the terminating zero,
        // which selects the branch requiring no problem.
        if (*c.problemMentions)
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.problemMentions)))
                << problem.toStdString();
        else
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

// The state is put in place of %state% (matched regardless of case); an address without the
// placeholder gets it appended, with "&" after an existing query, with "?" when there is none, and
// always before any fragment.
TEST(LoginAddress, EverySignInCarriesItsState) {
    const struct {
        const char *login;
        const char *address;
    } cases[] = {
        {"https://fb.example/dialog?client_id=1&state=%state%&x=1",
         "https://fb.example/dialog?client_id=1&state=S1&x=1"},
        {"https://fb.example/dialog?client_id=1&state=%STATE%",
         "https://fb.example/dialog?client_id=1&state=S1"},
        // An address from before the placeholder gets the state all the same.
        {"https://fb.example/dialog?client_id=1", "https://fb.example/dialog?client_id=1&state=S1"},
        {"https://fb.example/dialog", "https://fb.example/dialog?state=S1"},
        {"https://fb.example/dialog?a=1#top", "https://fb.example/dialog?a=1&state=S1#top"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.login);
        // The settings hold nothing but FB.Login, so every output row depends on that key alone.
        wiztest::TAppEnv env(QByteArray("FB.Login=") + c.login + "\n");
        // A null problem pointer means the caller ignores the reason; passing the fixed state "S1"
        // makes the expected addresses exact.
        EXPECT_EQ(LoginAddressFromSettings(nullptr, u"S1"_s), QString::fromUtf8(c.address));
    }
    // The shipped address carries the placeholder, so the appending path is not the one used out
    // of the box.
    EXPECT_TRUE(Shipped(u"FB.Login"_s).contains(u"&state=%state%"_s));
    // Fresh and unguessable every time.
    const QString a = NewLoginState(), b = NewLoginState();
    // Only the length and that two calls differ are checked here.
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
}

// The rows fix the matching rule: the value must be equal, case included, whether it sits in the
// query or in the fragment; an empty, shortened or differently cased value fails, "xstate" does
// not count, and any second state with another value, in either part, fails the whole address.
TEST(LoginAddress, StateMustComeBackUnchanged) {
    const QString s = u"0f3a9c"_s;
    const struct {
        const char *address;
        bool matches;
    } cases[] = {
        {"https://h/connect/login_success.html#access_token=T&state=0f3a9c", true},
        {"https://h/connect/login_success.html#state=0f3a9c&access_token=T", true},
        {"https://h/connect/login_success.html#access_token=T&granted_scopes=a%2Cb&state=0f3a9c",
         true},
        {"https://h/connect/login_success.html?error=access_denied&state=0f3a9c#_=_", true},
        {"https://h/connect/login_success.html?state=0f3a9c#access_token=T&state=0f3a9c", true},
        {"https://h/connect/login_success.html#access_token=T", false},
        {"https://h/connect/login_success.html#access_token=T&state=", false},
        {"https://h/connect/login_success.html#access_token=T&state=0f3a9", false},
        {"https://h/connect/login_success.html#access_token=T&state=0F3A9C", false},
        {"https://h/connect/login_success.html#access_token=T&xstate=0f3a9c", false},
        {"https://h/connect/login_success.html?state=evil#access_token=T&state=0f3a9c", false},
        {"https://h/connect/login_success.html#access_token=T&state=0f3a9c&state=evil", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LoginStateMatches(QUrl(QString::fromUtf8(c.address)), s), c.matches) << c.address;
    // An empty expected state never matches, even against an address whose state is empty as well.
    EXPECT_FALSE(LoginStateMatches(QUrl(u"https://h/x#state="_s), QString()));
}

// The rows show the host text: the port is kept, user information before "@" is dropped, a
// punycode host is shown as written and not decoded, and file: or about: addresses give no text.
TEST(LoginAddress, HostShownForThePage) {
    EXPECT_EQ(LoginHostText(QUrl(u"https://www.facebook.com/login.php?x=1"_s)),
              u"www.facebook.com"_s);
    EXPECT_EQ(LoginHostText(QUrl(u"http://127.0.0.1:8123/dialog/oauth"_s)), u"127.0.0.1:8123"_s);
    EXPECT_EQ(LoginHostText(QUrl(u"https://user@evil.example/"_s)), u"evil.example"_s);
    EXPECT_EQ(LoginHostText(QUrl(u"https://xn--fcebook-8va.com/"_s)), u"xn--fcebook-8va.com"_s);
    EXPECT_EQ(LoginHostText(QUrl(u"file:///opt/lumafinch/res/loggedin.html"_s)), QString());
    EXPECT_EQ(LoginHostText(QUrl(u"about:blank"_s)), QString());
}

TEST(LoginAddress, ShippedAddressAsksForTheApplicationId) {
    // The shipped settings alone: the window explains what to set up instead
    // of opening Facebook's error page.
    wiztest::TAppEnv env;
    // These two checks confirm the shipped address is the token flow returning to the finishing
    // page the patterns expect.
    EXPECT_TRUE(Shipped(u"FB.Login"_s).contains(u"response_type=token"_s));
    EXPECT_TRUE(
        Shipped(u"FB.Login"_s)
            .contains(u"redirect_uri=https://www.facebook.com/connect/login_success.html"_s));
    // open() shows the dialog without blocking, so WaitFor can keep running the event loop while
    // the page loads.
    TfrmLogin dlg;
    dlg.open();
    // Answers may come after the wait: they write into a value that outlives it.
    auto text = std::make_shared<QString>();
    ASSERT_TRUE(WaitFor(
        [&] {
            // toPlainText answers asynchronously; each poll asks again, and the lambda holds the
            // shared string by value, so an answer arriving after the test has returned still has
            // somewhere to go.
            dlg.Browser()->page()->toPlainText([text](const QString &t) { *text = t; });
            return text->contains(u"FB.AppID"_s);
        },
        20000))
        << text->toStdString();
    // The explanation is a page served without https, not a remote sign-in page.
    EXPECT_TRUE(dlg.Browser()->url().scheme() != u"https"_s);
    EXPECT_FALSE(dlg.Finished());
    // Rejecting closes the dialog before it is destroyed at the end of the scope.
    dlg.reject();
}

// ---------------------------------------------------------------- browser

struct LoginRun : ::testing::Test {
    // A fresh service per test; SetUp asserts that it started, so the test body never runs against
    // a missing server.
    TServiceEnv svc;
    void SetUp() override { ASSERT_TRUE(svc.Start()); }

    // One login dialog together with what has been seen of it; each case builds its own.
    struct Window {
        std::unique_ptr<TfrmLogin> dlg = std::make_unique<TfrmLogin>();
        // -1 until the finished signal arrives; Done treats any result at or above zero as
        // finished.
        int result = -1;
        bool loaded = false;
        Window() {
            // Both connections are made before open(), so neither an early finish nor the first
            // load can be missed.
            QObject::connect(dlg.get(), &QDialog::finished, [this](int r) { result = r; });
            // Set by any finished load, successful or not; OnSignInPage also checks the path.
            QObject::connect(dlg->Browser()->page(), &QWebEnginePage::loadFinished,
                             [this](bool) { loaded = true; });
            dlg->open();
        }
        bool Done() const { return result >= 0; }
        // Runs a script in the page and waits for its value.
        QVariant Eval(const QString &script) {
            // An optional inside a shared pointer tells "no answer yet" from an answer that is an
            // invalid QVariant, and stays alive for a callback arriving after Eval returns.
            auto answer = std::make_shared<std::optional<QVariant>>();
            dlg->Browser()->page()->runJavaScript(script,
                                                  [answer](const QVariant &v) { *answer = v; });
            // The wait also ends when the dialog is done, because a script that finishes the
            // sign-in can close the page before its value comes back; on timeout Eval returns an
            // invalid QVariant.
            WaitFor([&] { return answer->has_value() || Done(); }, 10000);
            return answer->value_or(QVariant());
        }
    };

    // A login window showing the service's sign-in page.
    std::unique_ptr<Window> OnSignInPage() {
        // EXPECT rather than ASSERT, since the function returns a value; the window is handed back
        // even when the page never arrived.
        auto w = std::make_unique<Window>();
        EXPECT_TRUE(WaitFor([&] {
            return w->loaded && w->dlg->Browser()->url().path() == u"/dialog/oauth"_s;
        })) << w->dlg->Browser()->url().toString().toStdString();
        return w;
    }
};

// Each row opens a new window, so every row gets its own state; a token is expected only when the
// row ends with mrOk.
TEST_F(LoginRun, OutcomesOfTheSignInPage) {
    const QString alice = svc.Token(0), bob = svc.Token(1);
    const struct {
        const char *what;
        QString script; // "STATE" stands for the window's state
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
         u"location.href='/connect/login_success.html?state=STATE'"_s,
         mrCancel,
         {}},
        {"refusal in the query",
         u"location.href='/connect/login_success.html?error=access_denied&error_code=200"
         "&error_reason=user_denied&state=STATE#_=_'"_s,
         mrCancel,
         {}},
        {"the service's own cancel link",
         u"document.querySelector('a[href^=\"/login/cancel\"]').click()"_s,
         mrCancel,
         {}},
        {"history entry set by script",
         u"history.pushState(null,'','/connect/login_success.html#access_token="_s + bob +
             u"&expires_in=0&state=STATE')"_s,
         mrOk, bob},
        {"history entry replaced by script",
         u"history.replaceState(null,'','/connect/login_success.html#expires_in=0&access_token="_s +
             alice + u"&state=STATE')"_s,
         mrOk, alice},
        {"token with characters not allowed",
         u"history.pushState(null,'','/connect/login_success.html#access_token=ab%2F..%2Fcd"
         "&state=STATE')"_s,
         mrCancel,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto w = OnSignInPage();
        ASSERT_FALSE(w->dlg->State().isEmpty());
        // The window's real state goes in, so the rows expected to fail are refused for their own
        // reason and not for a wrong state.
        w->Eval(QString(c.script).replace(u"STATE"_s, w->dlg->State()));
        ASSERT_TRUE(WaitFor([&] { return w->Done(); }));
        EXPECT_EQ(w->result, c.result);
        // A cancelled sign-in must leave the token empty, whatever the address held.
        EXPECT_EQ(w->dlg->Token(), c.result == mrOk ? c.token : QString());
        // The title stays the same whatever page the row ended on.
        EXPECT_EQ(w->dlg->windowTitle(), u"Facebook Login"_s);
    }
    // No token reaches the log.
    EXPECT_FALSE(LogText().contains(alice));
    // Checked after all rows, so no token from any outcome may reach the log.
    EXPECT_FALSE(LogText().contains(bob));
}

// Closing the window by hand finishes with mrCancel and no token.
TEST_F(LoginRun, ClosingTheWindowCancels) {
    auto w = OnSignInPage();
    w->dlg->close();
    ASSERT_TRUE(WaitFor([&] { return w->Done(); }));
    EXPECT_EQ(w->result, mrCancel);
    EXPECT_TRUE(w->dlg->Token().isEmpty());
}

TEST_F(LoginRun, EveryLoginStartsSignedOut) {
    {
        // This inner block destroys the first window before the second one opens.
        auto first = OnSignInPage();
        first->Eval(u"document.cookie='c_user=100001; path=/; max-age=86400';"
                    "localStorage.setItem('session','alice'); 1"_s);
        // Reading the cookie back confirms it was really stored, so the empty result below means
        // something.
        EXPECT_EQ(first->Eval(u"document.cookie"_s).toString(), u"c_user=100001"_s);
        first->dlg->close();
    }
    auto second = OnSignInPage();
    // "|0" means an empty cookie string and no localStorage items in the new window.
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
    // Calls the load-finished handler directly with the finishing address, built from the service
    // base, a valid token and the window's own state, as if the browser had arrived there
    // unannounced.
    w->dlg->wbDocumentComplete(QUrl(svc.Base() + u"connect/login_success.html#access_token="_s +
                                    svc.Token(0) + u"&state="_s + w->dlg->State()));
    ASSERT_TRUE(WaitFor([&] { return w->Done(); }));
    EXPECT_EQ(w->result, mrOk);
    EXPECT_EQ(w->dlg->Token(), svc.Token(0));
    ASSERT_FALSE(seen.isEmpty());
    // After catching the token the dialog moves to its local page, and that move is the last
    // address reported.
    EXPECT_TRUE(seen.last().endsWith(u"/res/loggedin.html"_s)) << seen.last().toStdString();
}

// Pages the window may come to show (a link, an ad, a redirect) try to end the
// sign-in with an account of their own: none of them adds an account.
TEST_F(LoginRun, HostilePagesAddNoAccount) {
    // The finishing address with a valid token but no state; each route below appends the state it
    // wants.
    const QByteArray finish = svc.Base().toUtf8() +
                              "connect/login_success.html#access_token=" + svc.Token(1).toUtf8() +
                              "&expires_in=0";
    QByteArray state; // the window's, for the frame: only the frame rule stops it
    // A raw server for the attacking pages; each request is answered from its path alone.
    RawServer hostile([&](RawConn &conn) {
        const QByteArray head = conn.ReadRequest();
        // Example: for "GET /frame HTTP/1.1", the space after index 4 sits at index 10, so mid(4,
        // 6) yields "/frame".
        const QByteArray path = head.mid(4, head.indexOf(' ', 4) - 4);
        auto page = [&](const QByteArray &body) {
            conn.Send(RawServer::Answer("<!DOCTYPE html><html><body>" + body + "</body></html>",
                                        "200 OK", "text/html"));
        };
        // The frame route uses the window's real state, so only the refusal of frames stops it;
        // redirect, script and push send the state "theirs".
        if (path == "/frame")
            page("<iframe onload=\"document.title='framed'\" src=\"" + finish + "&state=" + state +
                 "\"></iframe>");
        else if (path == "/redirect")
            conn.Send("HTTP/1.0 302 Found\r\nLocation: " + finish +
                      "&state=theirs\r\nContent-Length: 0\r\n\r\n");
        else if (path == "/script")
            page("<script>location.href='" + finish + "&state=theirs'</script>");
        else if (path == "/push")
            page("<script>history.pushState(null,'','/connect/login_success.html#access_token=" +
                 svc.Token(1).toUtf8() + "&state=theirs');document.title='pushed'</script>");
        else
            conn.Send(RawServer::Answer("", "404 Not Found"));
    });
    const QString bob = svc.Token(1);
    const struct {
        const char *what;
        QString script;
        bool served;       // the hostile server is asked for a page
        const char *title; // the page's title once it has had its go
    } cases[] = {
        {"a frame of a page", u"location.href='"_s + hostile.Url(u"/frame"_s) + u"'"_s, true,
         "framed"},
        {"a server redirect", u"location.href='"_s + hostile.Url(u"/redirect"_s) + u"'"_s, true,
         nullptr},
        {"a script", u"location.href='"_s + hostile.Url(u"/script"_s) + u"'"_s, true, nullptr},
        {"a history entry on another host", u"location.href='"_s + hostile.Url(u"/push"_s) + u"'"_s,
         true, "pushed"},
        {"a history entry with another state",
         u"history.pushState(null,'','/connect/login_success.html#access_token="_s + bob +
             u"&state=theirs');1"_s,
         false, nullptr},
        {"a history entry without a state",
         u"history.pushState(null,'','/connect/login_success.html#access_token="_s + bob +
             u"');1"_s,
         false, nullptr},
        {"a link with another state",
         u"location.href='/connect/login_success.html#access_token="_s + bob + u"&state=theirs'"_s,
         false, nullptr},
    };
    // Each row gets a fresh window; its state is copied for the frame route and the request count
    // is noted to detect that the server was reached.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto w = OnSignInPage();
        state = w->dlg->State().toUtf8();
        const size_t before = hostile.Requests().size();
        w->Eval(c.script);
        // Until the hostile page has had its go.
        EXPECT_TRUE(WaitFor(
            [&] {
                // Stop waiting when the dialog finishes, or once the server was reached if
                // expected and the page's title shows if one is given.
                return w->Done() ||
                       ((!c.served || hostile.Requests().size() > before) &&
                        (!c.title || w->dlg->Browser()->title() == QString::fromUtf8(c.title)));
            },
            10000));
        // A further 1.5 seconds give a late reaction of the dialog time to happen before the
        // checks.
        RunEventsFor(1500);
        EXPECT_FALSE(w->Done());
        EXPECT_TRUE(w->dlg->Token().isEmpty());
        // Closed only if still open; the mrCancel check below then shows no row ended with an
        // account.
        if (!w->Done())
            w->dlg->close();
        ASSERT_TRUE(WaitFor([&] { return w->Done(); }));
        EXPECT_EQ(w->result, mrCancel);
        EXPECT_TRUE(w->dlg->Token().isEmpty());
    }
}

TEST_F(LoginRun, StatusBarShowsTheHostOfThePage) {
    auto w = OnSignInPage();
    // The host label shows the authority, host and port, of the current page.
    EXPECT_EQ(w->dlg->lblHost->text(), QUrl(svc.Base()).authority());
    // The lock stays hidden for a plain http page.
    EXPECT_FALSE(w->dlg->lblLock->isVisibleTo(w->dlg.get()));
    w->dlg->close();
}

// A certificate is created in a temporary directory and the service is served over https with it.
TEST(LoginHttps, PadlockForAnEncryptedPage) {
    QTemporaryDir certDir;
    const TestCertificate cert = MakeTestCertificate(certDir.path());
    ASSERT_TRUE(cert.Ok);
    TServiceEnv svc;
    ASSERT_TRUE(svc.Start({}, {cert.CertFile.toStdString(), cert.KeyFile.toStdString()}));
    ASSERT_TRUE(svc.Base().startsWith(u"https://"_s));
    TfrmLogin dlg;
    // The browser does not know the test's authority; the test vouches for it.
    QObject::connect(dlg.Browser()->page(), &QWebEnginePage::certificateError,
                     [](QWebEngineCertificateError e) { e.acceptCertificate(); });
    dlg.open();
    ASSERT_TRUE(WaitFor([&] { return dlg.Browser()->url().path() == u"/dialog/oauth"_s; }, 20000))
        << dlg.Browser()->url().toString().toStdString();
    EXPECT_EQ(dlg.lblHost->text(), QUrl(svc.Base()).authority());
    EXPECT_TRUE(dlg.lblLock->isVisibleTo(&dlg));
    // The lock must be both visible and carry an image, not an empty label.
    EXPECT_FALSE(dlg.lblLock->pixmap().isNull());
    dlg.reject();
}

TEST_F(LoginRun, StatusBarFollowsTheLoad) {
    auto w = OnSignInPage();
    // Mid-load, at 30 of 100, the caption ends with the dots and trailing spaces.
    w->dlg->wbProgressChange(30, 100);
    EXPECT_TRUE(w->dlg->pnlCaption->text().endsWith(u"...     "_s))
        << w->dlg->pnlCaption->text().toStdString();
    // A finished load clears the caption and, on an address that is not the finishing page, leaves
    // the dialog open.
    w->dlg->wbDocumentComplete(w->dlg->Browser()->url());
    EXPECT_TRUE(w->dlg->pnlCaption->text().isEmpty());
    EXPECT_FALSE(w->Done());
    w->dlg->close();
}

} // namespace
