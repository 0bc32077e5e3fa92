// Every way a call can fail ends it once, in csFailed, with a reason a user can act on;
// the server's error record changes only when a server answered with one.

#include "FacebookTestSupport.h"
#include "TestServers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The limit a stalled answer runs into, kept short.
constexpr int kStallMs = 1000;

// A full gateway page with a title and a style block; its case expects a reason that starts with
// the status and contains "Bad Gateway".
const QByteArray kBadGatewayPage =
    "<!DOCTYPE html><html><head><title>502 Bad Gateway</title><style>body{color:red}</style>"
    "</head><body><h1>Bad Gateway</h1><p>The upstream server did not answer.</p></body></html>";

// One-shot handler. It reads the whole request first so the client has finished sending, then
// answers and closes.
RawServer::Handler Reply(const QByteArray &answer) {
    return [answer](RawConn &c) {
        c.ReadRequest();
        c.Send(answer);
        c.Close();
    };
}

// The server goes out of scope on return, so connecting to its port afterwards is expected to be
// refused.
int ClosedPort() {
    RawServer gone(Reply(""));
    return gone.Port();
}

// serve puts every server it starts into keep, so they live until the call ends. shared_ptr<void>
// lets RawServer and TlsServer share one vector and still destroys each with its own type.
struct FailureCase {
    const char *name;
    // Starts whatever the call talks to and returns the Graph address to use.
    std::function<QString(std::vector<std::shared_ptr<void>> &keep)> serve;
    QString reason;           // the reason starts with this
    QString reasonAlsoHas;    // and holds this (empty: nothing more)
    bool errorAnswer = false; // LastErrorInfo changes
};

std::vector<FailureCase> Cases(const QString &tmp) {
    // Turns a handler into a serve function that starts a RawServer, keeps it and returns its
    // /graph/ address.
    auto server = [](RawServer::Handler h) {
        return [h](std::vector<std::shared_ptr<void>> &keep) {
            auto s = std::make_shared<RawServer>(h);
            keep.push_back(s);
            return s->Url(QStringLiteral("/graph/"));
        };
    };
    // Static so that the capture-less lambda below can read it; it is set anew each time Cases()
    // runs.
    static int refusedPort = 0;
    refusedPort = ClosedPort();
    return {
        {"refused port",
         [](auto &) { return QStringLiteral("http://127.0.0.1:%1/graph/").arg(refusedPort); },
         QStringLiteral("could not connect to 127.0.0.1:%1: Connection refused").arg(refusedPort),
         QString(), false},
        {"unknown host",
         [](auto &) { return QStringLiteral("http://lumafinch-nowhere.invalid/graph/"); },
         QStringLiteral("host not found: lumafinch-nowhere.invalid"), QString(), false},
        {"untrusted certificate",
         [tmp](std::vector<std::shared_ptr<void>> &keep) {
             // The certificate is made but never given to the client as trusted, so the handshake
             // must fail with the reason below.
             const TestCertificate cert = MakeTestCertificate(tmp);
             EXPECT_TRUE(cert.Ok);
             auto s = std::make_shared<TlsServer>(cert.CertFile, cert.KeyFile);
             EXPECT_TRUE(s->Ok());
             keep.push_back(s);
             return QStringLiteral("https://localhost:%1/graph/").arg(s->Port());
         },
         QStringLiteral("certificate not trusted for localhost"), QString(), false},
        {"stalled answer", server([](RawConn &c) {
             // Announces 100 bytes but sends six, then holds the connection open up to 20 s, so
             // the client's stall limit and not a close ends the call.
             c.ReadRequest();
             c.Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":");
             c.WaitPeerClosed(20000);
         }),
         QStringLiteral("nothing received for 1 s"), QString(), false},
        {"connection dropped mid-answer",
         server(Reply("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":\"7\",")),
         QStringLiteral("connection closed before the whole answer"), QString(), false},
        {"HTML 502 page",
         server(Reply(RawServer::Answer(kBadGatewayPage, "502 Bad Gateway", "text/html"))),
         QStringLiteral("HTTP 502 and an answer that is not understood: "),
         QStringLiteral("Bad Gateway"), false},
        {"Graph error answer",
         server(Reply(RawServer::Answer(
             R"({"error":{"message":"Error validating access token","type":"OAuthException",)"
             R"("code":190}})",
             "400 Bad Request", "text/javascript; charset=UTF-8"))),
         QStringLiteral("Error validating access token"), QString(), true},
    };
}

class FacebookFailures : public ::testing::Test {
protected:
    // Unsets proxy variables so loopback and .invalid requests go out directly and the reason
    // names the real host and port.
    void SetUp() override {
        for (const char *name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        ASSERT_TRUE(tmp.isValid());
    }
    QTemporaryDir tmp;
};

} // namespace

TEST_F(FacebookFailures, EachCallEndsOnceWithAReasonThatNamesTheCause) {
    for (const FailureCase &c : Cases(tmp.path())) {
        SCOPED_TRACE(c.name);
        // A client that knows its user and holds an earlier error record.
        QueuedAnswerServer good;
        good.QueueAnswer(R"({"id":"7","name":"Ann"})");
        TFacebook fb;
        fb.SetAccessToken(QStringLiteral("TOKEN-SECRET-77"));
        fb.SetStallTimeout(kStallMs);
        fb.SetGraphURL(good.BaseURL() + QStringLiteral("graph/"));
        StateLog states;
        RecordStates(fb, states);
        fb.GetUserInfo();
        ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("me")) > 0; }));
        ASSERT_EQ(fb.UserInfo().name, QStringLiteral("Ann"));
        // Feeds a REST error body straight in to set an earlier error record. Each case then shows
        // whether LastErrorInfo keeps it (errorAnswer false) or is replaced.
        fb.DownloaderDoneString(nullptr,
                                QStringLiteral(R"({"error_code":2,"error_msg":"Try later"})"));
        const TFacebookErrorInfo earlier = fb.LastErrorInfo();
        ASSERT_EQ(earlier.error_code, 2);
        // Only the states of the failing call are compared below.
        states.clear();

        std::vector<std::shared_ptr<void>> keep;
        fb.SetGraphURL(c.serve(keep));
        fb.GetUserInfo();
        EXPECT_TRUE(fb.LastErrorReason().isEmpty()); // nothing failed yet
        // 15 s leaves room for the 1 s stall limit and for name resolution of the unknown host.
        ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("me")) > 0; }, 15000))
            << Describe(states);
        Settle(200);
        const StateLog expected = {{QStringLiteral("me"), csBeforeConnect},
                                   {QStringLiteral("me"), csConnecting},
                                   {QStringLiteral("me"), csFailed}};
        EXPECT_EQ(states, expected) << Describe(states);
        const QString reason = fb.LastErrorReason();
        EXPECT_TRUE(reason.startsWith(c.reason)) << reason.toStdString();
        EXPECT_TRUE(reason.contains(c.reasonAlsoHas)) << reason.toStdString();
        // The access token must never appear in a reason shown to the user.
        EXPECT_FALSE(reason.contains(QStringLiteral("TOKEN-SECRET-77")));
        EXPECT_LE(reason.size(), 160) << reason.toStdString();
        EXPECT_EQ(fb.UserInfo().name, QStringLiteral("Ann")); // records unchanged
        if (c.errorAnswer)
            EXPECT_EQ(fb.LastErrorInfo(),
                      (TFacebookErrorInfo{190, QStringLiteral("Error validating access token")}));
        else
            EXPECT_EQ(fb.LastErrorInfo(), earlier);
    }
}

TEST_F(FacebookFailures, ASuccessfulCallClearsTheReasonOfTheOneBefore) {
    QueuedAnswerServer server;
    // A 200 whose body is not understood fails the first call; the second answer succeeds and must
    // clear that reason.
    server.QueueAnswer("<html>oops</html>");
    server.QueueAnswer(R"({"id":"7","name":"Ann"})");
    TFacebook fb;
    fb.SetGraphURL(server.BaseURL() + QStringLiteral("graph/"));
    StateLog states;
    RecordStates(fb, states);
    fb.GetUserInfo();
    ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("me")) == 1; }));
    // The excerpt after the colon is the HTML with its tags removed, here just "oops".
    EXPECT_EQ(fb.LastErrorReason(),
              QStringLiteral("HTTP 200 and an answer that is not understood: oops"));
    fb.GetUserInfo();
    ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("me")) == 2; }));
    EXPECT_EQ(states.back().second, csSuccessed);
    EXPECT_TRUE(fb.LastErrorReason().isEmpty());
}

TEST(FacebookAnswer, ExcerptOfAnAnswerThatIsNotUnderstood) {
    struct Case {
        const char *name;
        QString answer, excerpt;
    } cases[] = {
        {"HTML without tags, styles or scripts",
         QStringLiteral("<html><head><style>p{}</style><script>x()</script></head>"
                        "<body><h1>Service\n  Unavailable</h1><!-- n --></body></html>"),
         QStringLiteral("Service Unavailable")},
        {"the title, which the heading repeats, left out",
         QStringLiteral("<html><head><title>Error</title></head><body><h1>Error</h1>"
                        "<p>Sorry, something went wrong.</p></body></html>"),
         QStringLiteral("Error Sorry, something went wrong.")},
        {"plain text kept, blanks collapsed", QStringLiteral("  not\tjson  "),
         QStringLiteral("not json")},
        {"long text cut", QString(200, u'a'), QString(77, u'a') + QStringLiteral("...")},
        {"text that only looks like a tag later", QStringLiteral("a <b> c"),
         QStringLiteral("a <b> c")},
    };
    // Tags, styles, scripts and HTML comments are dropped and blanks collapse. The title is left
    // out when the heading repeats it. Long text is cut to 77 characters plus "...". Plain text
    // with a tag-like part later is kept as it is.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerExcerpt(c.answer), c.excerpt);
    }
}
