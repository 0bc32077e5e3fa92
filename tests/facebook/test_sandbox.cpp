// The sandbox service, driven through the client as the program drives Facebook, and its
// own pages, sign-in, update answer and control endpoint.

#include "FacebookSandbox.h"
#include "FacebookTestSupport.h"
#include "framework/RqSettings.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using nlohmann::json;

// Fixture that gives each test a fresh service rooted in its own temporary folder, and a client
// pointed at that service's Graph, REST and video addresses with the first account's token.
class SandboxRun : public ::testing::Test {
protected:
    // Order matters: the service is built and started before its addresses are read, and the state
    // log is attached last, so Call sees only the states of the test's own calls.
    void SetUp() override {
        ASSERT_TRUE(data.isValid());
        // The service lives in the "sbx" subfolder of data; later tests use that path to block its
        // files or to start a second instance on the same record.
        service = std::make_unique<sandbox::FacebookSandbox>(
            data.filePath(QStringLiteral("sbx")).toStdString());
        // If the start fails, ErrorText goes into the failure message.
        ASSERT_TRUE(service->Start()) << service->ErrorText();
        fb.SetGraphURL(Q(service->GraphURL()));
        fb.SetRestURL(Q(service->RestURL()));
        fb.SetVideoURL(Q(service->VideoURL()));
        // Accounts()[0] is the account the fixture signs in as; tests that need another account
        // replace the token.
        fb.SetAccessToken(Q(service->Accounts()[0].token));
        RecordStates(fb, states);
    }

    // Runs one call of the client to its final state.
    TFacebookConnectionState Call(const std::function<void()> &call, const QString &method) {
        // The baseline keeps a final state left by an earlier call of the same method from being
        // taken for this call's result.
        const int before = FinalCount(states, method);
        call();
        // On timeout the whole log is printed through Describe, so the order of states reached is
        // visible in the failure.
        EXPECT_TRUE(WaitFor([&] { return FinalCount(states, method) > before; }))
            << Describe(states);
        // Scanning from the newest entry skips states of other methods logged after this call
        // ended, such as the feed post that follows a video upload.
        for (auto it = states.rbegin(); it != states.rend(); ++it) {
            if (it->first == method && IsFinal(it->second))
                return it->second;
        }
        // Reached only when the log holds no final state for method; csBeforeConnect is not an
        // outcome any test expects, so the comparison at the caller fails.
        return csBeforeConnect;
    }

    // Writes bytes under the files folder and returns the path. A failed write is a non-fatal
    // expectation, so the call that uses the path still runs and fails in its own way.
    QString File(const QString &name, const QByteArray &bytes) {
        const QString path = files.filePath(name);
        EXPECT_TRUE(WriteAll(path, bytes));
        return path;
    }

    // Two folders keep the client's input files apart from what the service stores, so a stored
    // copy can never be mistaken for its source.
    QTemporaryDir data, files;
    std::unique_ptr<sandbox::FacebookSandbox> service;
    TFacebook fb;
    StateLog states;
};

// Walks one account through profile, album listing over REST and Graph, album creation, uploads
// with one injected fault and one refusal, then checks the stored bytes, the record and the pages
// the links lead to.
TEST_F(SandboxRun, WholePhotoRun) {
    // Profile.
    ASSERT_EQ(Call([&] { fb.GetUserInfo(); }, QStringLiteral("me")), csSuccessed);
    EXPECT_EQ(fb.UserInfo().name, QStringLiteral("Alice Finch"));
    EXPECT_EQ(fb.UserInfo().timezone, -5);

    // Albums, then their Graph ids (above 2^53, so they must arrive digit for digit).
    ASSERT_EQ(Call([&] { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums")), csSuccessed);
    ASSERT_EQ(fb.Albums().size(), 3);
    EXPECT_EQ(fb.Albums()[0].name, QStringLiteral("Wall Photos"));
    EXPECT_EQ(fb.Albums()[2].size, 200);
    // The Graph listing fills gid on the albums already listed, and indices 0 and 1 are the same
    // albums as before; the ids are compared as text, so any detour through a double would show.
    ASSERT_EQ(Call([&] { fb.GetAlbumsGraph(); }, QStringLiteral("me/albums")), csSuccessed);
    EXPECT_EQ(fb.Albums()[0].gid, QStringLiteral("10150146071791729"));
    EXPECT_EQ(fb.Albums()[1].gid, QStringLiteral("10150146071791730"));

    // A new album.
    ASSERT_EQ(Call(
                  [&] {
                      fb.CreateAlbum(QStringLiteral("Holiday \u00e9t\u00e9"),
                                     QStringLiteral("Coast"), QStringLiteral("Sea and sand"),
                                     avFriendsOfFriends);
                  },
                  QStringLiteral("photos.createAlbum")),
              csSuccessed);
    ASSERT_EQ(fb.Albums().size(), 4);
    const TFacebookAlbum created = fb.Albums()[3];
    EXPECT_EQ(created.name, QStringLiteral("Holiday \u00e9t\u00e9"));
    EXPECT_EQ(created.visible, QStringLiteral("friends of friends"));
    EXPECT_TRUE(created.can_upload);

    // Two uploads, the first refused once by the service.
    const QByteArray one = Noise(70000, 11), two = Noise(5000, 12);
    const QString pathOne = File(QStringLiteral("first photo.jpg"), one);
    const QString pathTwo = File(QStringLiteral("zweite.PNG"), two);
    // Arms a single Unavailable fault for photos.upload: count 1 spoils only the next upload, so
    // the retry at 106 with the same file goes through.
    service->FailNext("photos.upload", 1, sandbox::FaultMode::Unavailable);
    EXPECT_EQ(Call([&] { fb.UploadPicture(pathOne, created.aid, QStringLiteral("First")); },
                   QStringLiteral("photos.upload")),
              csFailed);
    // Error code 2 and this message are what the Unavailable mode produces, as the client reads
    // them.
    EXPECT_EQ(fb.LastErrorInfo().error_code, 2);
    EXPECT_EQ(fb.LastErrorInfo().error_msg, QStringLiteral("Service temporarily unavailable"));
    ASSERT_EQ(Call([&] { fb.UploadPicture(pathOne, created.aid, QStringLiteral("First")); },
                   QStringLiteral("photos.upload")),
              csSuccessed);
    // Copied before the next upload, which replaces LastUploadedPicture.
    const TFacebookPicture first = fb.LastUploadedPicture();
    ASSERT_EQ(Call([&] { fb.UploadPicture(pathTwo, created.aid, QStringLiteral("Zweite \u00fc")); },
                   QStringLiteral("photos.upload")),
              csSuccessed);
    const TFacebookPicture second = fb.LastUploadedPicture();
    EXPECT_EQ(first.aid, created.aid);
    EXPECT_EQ(second.caption, QStringLiteral("Zweite \u00fc"));

    // A full album refuses.
    EXPECT_EQ(Call([&] { fb.UploadPicture(pathTwo, fb.Albums()[2].aid, QString()); },
                   QStringLiteral("photos.upload")),
              csFailed);
    EXPECT_EQ(fb.LastErrorInfo().error_code, 321);

    // What the service kept, byte for byte.
    EXPECT_EQ(service->PhotoBytes(first.pid.toStdString()), one.toStdString());
    EXPECT_EQ(service->PhotoBytes(second.pid.toStdString()), two.toStdString());
    const json state = service->State();
    // Two photos only: the attempt spoiled by the fault and the one refused for the full album
    // left nothing in the record.
    ASSERT_EQ(state["photos"].size(), 2u);
    EXPECT_EQ(state["photos"][0]["caption"], "First");
    // The stored name keeps the space of the local file name and drops its folder.
    EXPECT_EQ(state["photos"][0]["original_name"], "first photo.jpg");
    EXPECT_EQ(state["photos"][1]["caption"], "Zweite \xc3\xbc");
    EXPECT_EQ(state["photos"][1]["aid"], created.aid.toStdString());

    // The links answered open pages showing the items.
    httplib::Client http("127.0.0.1", service->Port());
    // The link's path is taken fully encoded and its query appended by hand, because httplib's Get
    // takes the raw request target.
    const auto photoPage = http.Get(QUrl(first.link).path(QUrl::FullyEncoded).toStdString() + "?" +
                                    QUrl(first.link).query().toStdString());
    ASSERT_TRUE(photoPage);
    EXPECT_EQ(photoPage->status, 200);
    EXPECT_NE(photoPage->body.find("First"), std::string::npos);
    // The src address is a file address; it answers only with the secret header, as the test at
    // 340 checks.
    const auto src = http.Get(QUrl(first.src).path().toStdString(),
                              {{sandbox::FacebookSandbox::SecretHeader(), service->Secret()}});
    ASSERT_TRUE(src);
    EXPECT_EQ(src->body, one.toStdString());
    const auto index = http.Get("/");
    ASSERT_TRUE(index);
    // The index page lists album names, so the album created above shows up there.
    EXPECT_NE(index->body.find("Holiday"), std::string::npos);

    // Pictures of the account and of the new album are JPEG bytes.
    ASSERT_EQ(Call([&] { fb.GetAlbumsGraph(); }, QStringLiteral("me/albums")), csSuccessed);
    ASSERT_FALSE(fb.Albums()[3].gid.isEmpty());
    // Both addresses are built by the client; each is fetched directly and must answer with a JPEG
    // content type and the usual JPEG leading bytes.
    for (const QString &address : {fb.GetUserPicture(), fb.GetAlbumPicture(fb.Albums()[3].gid)}) {
        const QUrl url(address);
        const auto pic = http.Get(url.path().toStdString() + "?" + url.query().toStdString());
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->get_header_value("Content-Type"), "image/jpeg") << address;
        EXPECT_EQ(pic->body.substr(0, 2), "\xff\xd8") << address;
    }
}

// Uploads a 300000-byte clip, expects the client to follow it with a feed post of its own, then
// checks the stored bytes, the video record and the feed entry.
TEST_F(SandboxRun, VideoRun) {
    const QByteArray clip = Noise(300000, 21);
    const QString path = File(QStringLiteral("holiday.avi"), clip);
    qint64 maxTotal = 0;
    // Keeps the largest total any progress event reported, for the check at 172.
    fb.SetOnProgressEvent(
        [&](QObject *, qint64 total, qint64) { maxTotal = std::max(maxTotal, total); });
    ASSERT_EQ(
        Call([&] { fb.UploadVideo(path, QStringLiteral("Waves"), QStringLiteral("At the pier")); },
             QStringLiteral("video.upload")),
        csSuccessed);
    // The feed post is a separate call that starts after video.upload ends, so it is waited for on
    // its own method name.
    ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("me/feed")) > 0; }));
    // Nothing runs after the feed post, so the newest log entry must be its success.
    EXPECT_EQ(states.back(), std::make_pair(QStringLiteral("me/feed"), csSuccessed));
    EXPECT_GT(maxTotal, clip.size()); // the whole body went through the upload phase

    const TFacebookVideo video = fb.LastUploadedVideo();
    EXPECT_EQ(video.title, QStringLiteral("Waves"));
    // VideoBytes compares the whole clip as stored against what was sent.
    EXPECT_EQ(service->VideoBytes(video.vid.toStdString()), clip.toStdString());
    const json state = service->State();
    ASSERT_EQ(state["videos"].size(), 1u);
    EXPECT_EQ(state["videos"][0]["description"], "At the pier");
    // One feed entry whose message, link and description come from the video's title, link and
    // description, showing how the client builds the post.
    ASSERT_EQ(state["feed"].size(), 1u);
    EXPECT_EQ(state["feed"][0]["message"], "Waves");
    EXPECT_EQ(state["feed"][0]["link"], video.link.toStdString());
    EXPECT_EQ(state["feed"][0]["description"], "At the pier");
}

TEST_F(SandboxRun, ServiceErrorsReachTheClient) {
    struct Case {
        const char *mode;
        sandbox::FaultMode fault;
        TFacebookErrorInfo error; // expected LastErrorInfo after the call
    };
    // An unknown token is refused by REST with 190.
    fb.SetAccessToken(QStringLiteral("not-a-token"));
    ASSERT_EQ(Call([&] { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums")), csFailed);
    EXPECT_EQ(fb.LastErrorInfo().error_code, 190);
    // The same token against Graph, which answers in its own error shape.
    ASSERT_EQ(Call([&] { fb.GetUserInfo(); }, QStringLiteral("me")), csFailed);
    // Graph answers in its own shape, which the client reads as the error it is.
    EXPECT_EQ(fb.LastErrorInfo(),
              (TFacebookErrorInfo{190, QStringLiteral("Error validating access token")}));
    EXPECT_EQ(fb.LastErrorReason(), QStringLiteral("Error validating access token"));
    // A failed profile call leaves the user info empty rather than half filled.
    EXPECT_EQ(fb.UserInfo(), TFacebookUserInfo{});
    // Switches to the second account, whose two albums are counted at 213.
    fb.SetAccessToken(Q(service->Accounts()[1].token));

    // An HTML page and a dropped connection both fail the call; the error record stays.
    for (sandbox::FaultMode mode : {sandbox::FaultMode::HtmlPage, sandbox::FaultMode::Drop}) {
        service->FailNext("*", 1, mode);
        EXPECT_EQ(Call([&] { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums")), csFailed);
        EXPECT_EQ(fb.LastErrorInfo().error_code, 190);
    }
    // A count of none spoils nothing.
    service->FailNext("*", 0, sandbox::FaultMode::Unavailable);
    // After the faults are used up, calls go through again.
    ASSERT_EQ(Call([&] { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums")), csSuccessed);
    EXPECT_EQ(fb.Albums().size(), 2); // Bob's albums
}

TEST_F(SandboxRun, ThrottledUploadReportsProgressAlongTheWay) {
    // With the throttle on and 800000 bytes to send, the elapsed time checked at 227 shows the
    // body was slowed rather than sent at once.
    service->SetThrottle(1000000);
    const QByteArray bytes = Noise(800000, 31);
    const QString path = File(QStringLiteral("slow.jpg"), bytes);
    std::vector<qint64> seen;
    // Records the done count of every progress event in arrival order.
    fb.SetOnProgressEvent([&](QObject *, qint64, qint64 done) { seen.push_back(done); });
    QElapsedTimer t;
    t.start();
    // "100001_2" is a seeded album id that uploads with the first account's token also use
    // elsewhere in this file.
    ASSERT_EQ(Call([&] { fb.UploadPicture(path, QStringLiteral("100001_2"), QString()); },
                   QStringLiteral("photos.upload")),
              csSuccessed);
    EXPECT_GE(t.elapsed(), 700);
    // Progress arrived while the body was still going out, not only at its end.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [&](qint64 done) { return done > 0 && done < bytes.size() / 2; }))
        << seen.size() << " progress events";
    // The whole slowed body still arrives intact.
    EXPECT_EQ(service->PhotoBytes(fb.LastUploadedPicture().pid.toStdString()), bytes.toStdString());
}

TEST_F(SandboxRun, AnUploadStoppedHalfWayIsNotStored) {
    // Bigger than the socket buffers, so most of it is still to send when the
    // client stops; what is buffered still arrives, and then the connection ends.
    service->SetThrottle(2000000);
    // 24 × 1024 × 1024 = 25165824 bytes; at the throttle set above only a small part can leave in
    // the 800 ms before Abort.
    const QString path = File(QStringLiteral("big.png"), Noise(24 * 1024 * 1024, 41));
    // Started without Call, because the test stops the upload before it reaches a final state.
    fb.UploadPicture(path, QStringLiteral("100001_2"), QString());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    fb.Abort();
    service->ResetControls();
    // The service reads on until the connection's end, then drops the call.
    EXPECT_TRUE(WaitFor([&] {
        const auto requests = service->Requests();
        return !requests.empty() && requests.back().target.find("restserver") != std::string::npos;
    }));
    // Gives any store step that would follow the read time to run before the record is checked
    // empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(service->State()["photos"].empty()) << service->State()["photos"].dump();
    // The service goes on answering.
    ASSERT_EQ(Call([&] { fb.GetUserInfo(); }, QStringLiteral("me")), csSuccessed);
}

// Runs its own service without the fixture; default headers carry the secret, so the guarded
// control addresses answer.
TEST(Sandbox, SignInUpdateAnswerAndControlEndpoint) {
    QTemporaryDir data;
    sandbox::FacebookSandbox service(data.path().toStdString());
    ASSERT_TRUE(service.Start());
    httplib::Client http("127.0.0.1", service.Port());
    http.set_default_headers({{sandbox::FacebookSandbox::SecretHeader(), service.Secret()}});

    // LoginURL is absolute; cutting off BaseURL minus its last character keeps the leading slash,
    // so base + "x" becomes "/x".
    const auto login = http.Get(service.LoginURL().substr(service.BaseURL().size() - 1));
    ASSERT_TRUE(login);
    // The sign-in page lists both seeded accounts.
    EXPECT_NE(login->body.find("bob@example.com"), std::string::npos);
    EXPECT_NE(login->body.find("Alice Finch"), std::string::npos);
    // The page shows the accounts' pictures, which need no token; "me" does.
    const auto face = http.Get("/graph/" + service.Accounts()[1].id + "/picture");
    ASSERT_TRUE(face);
    EXPECT_EQ(face->get_header_value("Content-Type"), "image/jpeg");
    // "me" has no account to stand for without a token, so the picture address answers 400.
    EXPECT_EQ(http.Get("/graph/me/picture")->status, 400);

    // Picking an account (by its e-mail, any case) ends at the success address with the
    // token in the fragment; the profile's patterns recognise exactly that address.
    const auto pick = http.Get("/login/pick?email=Bob%40Example.com");
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->status, 302);
    const std::string location = pick->get_header_value("Location");
    // The token travels in the fragment with expires_in=0, and nothing follows it when no state
    // was given.
    EXPECT_EQ(location, service.BaseURL() + "connect/login_success.html#access_token=" +
                            service.Accounts()[1].token + "&expires_in=0");
    // The client's state comes back with the token, and with a refusal.
    // (The client reads Location decoded: the state on the wire is checked by the page.)
    const auto withState = http.Get("/dialog/oauth?client_id=1&state=s%26t%3D1");
    ASSERT_TRUE(withState);
    EXPECT_NE(withState->body.find("email=alice%40example.com&amp;state=s%26t%3D1"),
              std::string::npos);
    EXPECT_NE(withState->body.find("name=\"state\" value=\"s&amp;t=1\""), std::string::npos);
    // A state made of plain characters is appended after expires_in.
    EXPECT_EQ(
        http.Get("/login/pick?email=bob%40example.com&state=s-1_x")->get_header_value("Location"),
        service.BaseURL() + "connect/login_success.html#access_token=" +
            service.Accounts()[1].token + "&expires_in=0&state=s-1_x");
    // Cancelling sends the browser to the same success address, but with the error in the query,
    // the state last, and a "_=_" fragment.
    EXPECT_EQ(http.Get("/login/cancel?state=abc")->get_header_value("Location"),
              service.BaseURL() +
                  "connect/login_success.html?error=access_denied&error_code=200"
                  "&error_description=Permissions+error&error_reason=user_denied&state=abc#_=_");
    // An unknown e-mail does not redirect; the answer is a page with status 200.
    const auto unknown = http.Get("/login/pick?email=nobody%40example.com");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 200);

    // The profile is key=value lines, each ended by "\n", so each lookup includes the line end to
    // match the whole value.
    const std::string profile = service.ProfileText();
    EXPECT_NE(profile.find("FB.URL.Graph=" + service.GraphURL() + "\n"), std::string::npos);
    EXPECT_NE(profile.find("FB.URL.Rest=" + service.RestURL() + "\n"), std::string::npos);
    EXPECT_NE(profile.find("FB.URL.RestVideo=" + service.VideoURL() + "\n"), std::string::npos);
    EXPECT_NE(profile.find("App.MagicWord=lumafinch-sandbox\n"), std::string::npos);

    // Update answers end their lines with "\r\n"; before any control call the result is 0 with no
    // info or page lines.
    const auto update = http.Get("/update?ACTION=Update&ver=1");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->body, "magicword=lumafinch-sandbox\r\nResult=0\r\n");
    // The control call's percent-encoded info and page show decoded in the next answer.
    ASSERT_TRUE(http.Get("/_sandbox/update?result=1&info=New%20version&page=http%3A%2F%2Fx%2F"));
    EXPECT_EQ(http.Get("/update")->body,
              "magicword=lumafinch-sandbox\r\nResult=1\r\ninfo=New version\r\npage=http://x/\r\n");
    // In the 8-bit code page the answer's header names.
    service.SetUpdateAnswer(1, "Neue Version \xC3\xA9", "");
    EXPECT_EQ(http.Get("/update")->body,
              "magicword=lumafinch-sandbox\r\nResult=1\r\ninfo=Neue Version \xE9\r\n");

    // The control endpoint arms faults the way the library call does.
    ASSERT_EQ(http.Get("/_sandbox/fail?method=me&count=2&mode=unavailable")->status, 200);
    // An unknown mode is refused with 400.
    EXPECT_EQ(http.Get("/_sandbox/fail?method=me&mode=bogus")->status, 400);
    const std::string me = "/graph/me?access_token=" + service.Accounts()[0].token;
    EXPECT_NE(http.Get(me)->body.find("Service temporarily unavailable"), std::string::npos);
    EXPECT_NE(http.Get(me)->body.find("Service temporarily unavailable"), std::string::npos);
    EXPECT_NE(http.Get(me)->body.find("Alice Finch"), std::string::npos);
    ASSERT_EQ(http.Get("/_sandbox/fail?method=me&count=5&mode=html")->status, 200);
    // Five html faults are armed and reset clears them, so the very next call answers normally.
    ASSERT_EQ(http.Get("/_sandbox/reset")->status, 200);
    EXPECT_NE(http.Get(me)->body.find("Alice Finch"), std::string::npos);
    // The state lists the two seeded accounts.
    EXPECT_EQ(json::parse(http.Get("/_sandbox/state")->body)["accounts"].size(), 2u);

    // A delay holds the next answer of that call back, then answers as usual.
    EXPECT_EQ(http.Get("/_sandbox/delay?method=me&ms=0")->status, 400);
    ASSERT_EQ(http.Get("/_sandbox/delay?method=me&ms=600")->status, 200);
    const auto held = std::chrono::steady_clock::now();
    EXPECT_NE(http.Get(me)->body.find("Alice Finch"), std::string::npos);
    // The held answer takes at least the 600 ms asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - held, std::chrono::milliseconds(600));
    const auto next = std::chrono::steady_clock::now();
    http.Get(me);
    // The next call answers faster, so the delay applied to one answer only.
    EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::milliseconds(600));
}

// Another user of the machine reaches the port too: the control, record and file
// addresses answer only with this run's secret, which only its owner can read.
TEST(Sandbox, ControlRecordAndFileAddressesWantTheSecret) {
    // Checks the secret's length, its file and mode, that guarded addresses refuse without it or
    // with a near miss, that pages pass it on only when given it, and that a restart makes a new
    // one.
    QTemporaryDir data;
    sandbox::FacebookSandbox service(data.path().toStdString());
    ASSERT_TRUE(service.Start());
    const std::string secret = service.Secret();
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(ReadAll(Q(service.SecretFile())).toStdString(), secret + "\n");
    // Mode bits compared exactly: owner read and write, nothing for group or others.
    EXPECT_EQ(std::filesystem::status(service.SecretFile()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    httplib::Client http("127.0.0.1", service.Port());
    // The REST upload needs no secret; each item is name, content, file name and content type, and
    // the last one carries the photo bytes.
    httplib::MultipartFormDataItems items = {{"method", "photos.upload", "", ""},
                                             {"access_token", service.Accounts()[0].token, "", ""},
                                             {"aid", "100001_2", "", ""},
                                             {"filename", "\x01\x02jpeg", "a.jpg", "image/jpeg"}};
    const auto up = http.Post("/restserver.php", items);
    ASSERT_TRUE(up);
    // pid comes from the upload's answer and file from the record; the file name builds the
    // /files/ address checked below.
    const std::string pid = json::parse(up->body)["pid"];
    const std::string file = service.State()["photos"][0]["file"];

    // Case variants, a doubled slash, an encoded underscore, the bare prefix and a route that does
    // not exist must all be refused, so the guard cannot be passed by spelling the path
    // differently.
    const char *guarded[] = {"/_sandbox/state",
                             "/_sandbox/reset",
                             "/_sandbox/throttle?bps=1",
                             "/_sandbox/fail?method=me&mode=drop",
                             "/_sandbox/update?result=1&extra=X%3D1",
                             "/_sandbox/a-route-added-later",
                             "/_SANDBOX/state",
                             "//_sandbox/state",
                             "/%5Fsandbox/state",
                             "/_sandbox",
                             "/files/",
                             "/Files/x"};
    for (const char *path : guarded) {
        SCOPED_TRACE(path);
        const auto bare = http.Get(path);
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->status, 403);
        // The refusal must not leak account data such as an account's e-mail.
        EXPECT_EQ(bare->body.find("alice"), std::string::npos);
        // Same length as the secret with its last character replaced.
        const auto wrong = http.Get(
            path, {{sandbox::FacebookSandbox::SecretHeader(), secret.substr(0, 63) + "0"}});
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->status, 403);
    }
    const std::string filePath = "/files/" + file;
    EXPECT_EQ(http.Get(filePath)->status, 403);
    // An empty secret parameter is refused like no secret.
    EXPECT_EQ(http.Get(filePath + "?secret=")->status, 403);
    // Nothing was changed by the refused calls.
    EXPECT_EQ(service.State()["photos"].size(), 1u);
    // Result is still 0: the refused update control at 365 changed nothing.
    EXPECT_EQ(http.Get("/update")->body, "magicword=lumafinch-sandbox\r\nResult=0\r\n");

    // With the secret, in the header or the address.
    const httplib::Headers key = {{sandbox::FacebookSandbox::SecretHeader(), secret}};
    EXPECT_EQ(http.Get("/_sandbox/state", key)->status, 200);
    // With the secret, the upper-case path reaches routing and finds no route, 404, where without
    // it the answer was 403; the guard runs before routing.
    EXPECT_EQ(http.Get("/_SANDBOX/state", key)->status, 404);
    EXPECT_EQ(http.Get(filePath, key)->body, "\x01\x02jpeg");
    // The secret also works as a query parameter on file addresses.
    EXPECT_EQ(http.Get(filePath + "?secret=" + secret)->body, "\x01\x02jpeg");
    // A page asked for with the secret passes it on to its pictures and links; one asked
    // for without it never shows it.
    const std::string page = "/photo.php?pid=" + pid;
    // A page asked for with the secret writes it into its picture address.
    EXPECT_NE(http.Get(page + "&secret=" + secret)->body.find(filePath + "?secret=" + secret),
              std::string::npos);
    const std::string plain = http.Get(page)->body;
    EXPECT_NE(plain.find("src=\"" + filePath + "\""), std::string::npos);
    EXPECT_EQ(plain.find(secret), std::string::npos);
    // As a browser asks, compressed answers welcome.
    const std::string index =
        http.Get("/?secret=" + secret, {{"Accept-Encoding", "gzip, deflate"}})->body;
    EXPECT_NE(index.find("href=\"/photo.php?pid=" + pid + "&amp;secret=" + secret + "\""),
              std::string::npos)
        << index;

    // Every start makes a new secret.
    service.Stop();
    sandbox::FacebookSandbox again(data.path().toStdString());
    ASSERT_TRUE(again.Start());
    EXPECT_NE(again.Secret(), secret);
    EXPECT_EQ(ReadAll(Q(again.SecretFile())).toStdString(), again.Secret() + "\n");
}

// The login window applies the profile's two patterns to every address the browser
// visits: only the end of a sign-in may match the first, and the second yields the token.
TEST(Sandbox, ProfilePatternsRecogniseTheEndOfItsSignIn) {
    QTemporaryDir data;
    sandbox::FacebookSandbox service(data.path().toStdString());
    ASSERT_TRUE(service.Start());
    QString success, token;
    // section(u'=', 1) keeps everything after the first "=", so a pattern that contains "=" stays
    // whole.
    for (const QString &line : Q(service.ProfileText()).split(u'\n')) {
        if (line.startsWith(QStringLiteral("FB.Pattern.Login.Success=")))
            success = line.section(u'=', 1);
        else if (line.startsWith(QStringLiteral("FB.Pattern.Login.Token=")))
            token = line.section(u'=', 1);
    }
    // Both patterns are used as written in the profile; invalid ones fail with both printed.
    const QRegularExpression successRe(success), tokenRe(token);
    ASSERT_TRUE(successRe.isValid() && tokenRe.isValid()) << success << " " << token;

    httplib::Client http("127.0.0.1", service.Port());
    // Real redirect targets from the service, one for a pick and one for a cancel, both with a
    // state.
    const std::string picked =
        http.Get("/login/pick?email=alice%40example.com&state=s1")->get_header_value("Location");
    const std::string cancelled = http.Get("/login/cancel?state=s1")->get_header_value("Location");
    const std::string base = service.BaseURL();
    // Port 9 unless the service is on 9, then 8, so the address surely names another port.
    const std::string otherPort =
        "http://127.0.0.1:" + std::to_string(service.Port() == 9 ? 8 : 9) + "/";
    const std::string bobToken = service.Accounts()[1].token;
    struct Case {
        std::string address;
        bool finished;
        // Group 1 of the token pattern; expected only when the address counts as finished.
        QString token; // captured when finished
    } cases[] = {
        {service.LoginURL(), false, {}},
        {base + "login/pick?email=alice%40example.com", false, {}},
        {base + "login/pick?email=nobody%40example.com", false, {}},
        {picked, true, Q(service.Accounts()[0].token)},
        {cancelled, true, {}}, // the user said no: finished without a token
        // Only this service's own success address counts, and the token only in the
        // fragment.
        {otherPort + "connect/login_success.html#access_token=" + bobToken, false, {}},
        {"http://localhost:" + std::to_string(service.Port()) +
             "/connect/login_success.html#access_token=" + bobToken,
         false,
         {}},
        {"https://127.0.0.1:" + std::to_string(service.Port()) +
             "/connect/login_success.html#access_token=" + bobToken,
         false,
         {}},
        {base + "x/connect/login_success.html#access_token=" + bobToken, false, {}},
        {base + "connect/login_success.html.evil#access_token=" + bobToken, false, {}},
        {"http://evil.example/?u=" + base + "connect/login_success.html#access_token=" + bobToken,
         false,
         {}},
        {base + "connect/login_success.html?access_token=" + bobToken, true, {}},
    };
    // The token is checked only for finished addresses; for the cancel and the query-token case
    // the capture must be empty.
    for (const Case &c : cases) {
        const QString address = Q(c.address);
        EXPECT_EQ(successRe.match(address).hasMatch(), c.finished) << c.address;
        if (c.finished) {
            EXPECT_EQ(tokenRe.match(address).captured(1), c.token) << c.address;
        }
    }
}

TEST_F(SandboxRun, AnUploadItCouldNotKeepIsRefused) {
    // The stored names are predictable; a folder in the way of the next ones stops the writes.
    const QString filesDir = data.filePath(QStringLiteral("sbx/files/"));
    ASSERT_TRUE(QDir().mkpath(filesDir + QStringLiteral("photo_100001_101.jpg.tmp")));
    ASSERT_TRUE(QDir().mkpath(filesDir + QStringLiteral("video_123456789001.avi.tmp")));
    const QString photo = File(QStringLiteral("p.jpg"), Noise(500, 41));
    EXPECT_EQ(Call([&] { fb.UploadPicture(photo, QStringLiteral("100001_2"), QString()); },
                   QStringLiteral("photos.upload")),
              csFailed);
    const QString clip = File(QStringLiteral("c.avi"), Noise(500, 42));
    EXPECT_EQ(Call([&] { fb.UploadVideo(clip, QStringLiteral("t"), QString()); },
                   QStringLiteral("video.upload")),
              csFailed);
    // Checked after the video upload: the refusal carries error code 1.
    EXPECT_EQ(fb.LastErrorInfo().error_code, 1);
    const json state = service->State();
    EXPECT_TRUE(state["photos"].empty());
    EXPECT_TRUE(state["videos"].empty());
    // A refused video is not followed by a feed post.
    EXPECT_EQ(FinalCount(states, QStringLiteral("me/feed")), 0);
}

// The client sends file names in ISO-8859-1, which is not UTF-8; the record keeps them as
// text and every later call still works, across a restart too.
TEST_F(SandboxRun, AnUploadNamedInIso88591IsStoredListedAndLaterCallsWork) {
    const QString photo = File(QStringLiteral("Caf\u00e9 au lait.jpg"), Noise(3000, 51));
    ASSERT_EQ(Call(
                  [&] {
                      fb.UploadPicture(photo, QStringLiteral("100001_2"),
                                       QStringLiteral("Cr\u00e8me"));
                  },
                  QStringLiteral("photos.upload")),
              csSuccessed)
        << fb.LastErrorReason().toStdString();
    const std::string pid = fb.LastUploadedPicture().pid.toStdString();
    // The last recorded request's last part is the file part; its name bytes are the ones the
    // client sent.
    ASSERT_TRUE(service->Requests().back().parts.back().filename.find("Caf\xE9 au lait.jpg") !=
                std::string::npos); // as sent: ISO-8859-1
    // The record holds the same name as text, along with the caption.
    EXPECT_EQ(service->State()["photos"][0]["original_name"], "Caf\u00e9 au lait.jpg");
    EXPECT_EQ(service->State()["photos"][0]["caption"], "Cr\u00e8me");

    httplib::Client http("127.0.0.1", service->Port());
    const auto page = http.Get("/photo.php?pid=" + pid);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Caf\u00e9 au lait.jpg"), std::string::npos);
    // The state, which includes the odd name, still answers 200.
    const auto index = http.Get("/_sandbox/state",
                                {{sandbox::FacebookSandbox::SecretHeader(), service->Secret()}});
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);

    // An album creation and a second upload both write the record again after the odd name is in
    // it.
    ASSERT_EQ(
        Call([&] { fb.CreateAlbum(QStringLiteral("After"), QString(), QString(), avEveryone); },
             QStringLiteral("photos.createAlbum")),
        csSuccessed);
    const QString second = File(QStringLiteral("plain.jpg"), Noise(1000, 52));
    ASSERT_EQ(Call([&] { fb.UploadPicture(second, QStringLiteral("100001_2"), QString()); },
                   QStringLiteral("photos.upload")),
              csSuccessed);
    // Destroying the service before a second instance opens the same folder; the reload must find
    // both photos and the name as stored.
    service.reset();
    sandbox::FacebookSandbox again(data.filePath(QStringLiteral("sbx")).toStdString());
    ASSERT_TRUE(again.Start()) << again.ErrorText();
    EXPECT_EQ(again.State()["photos"].size(), 2u);
    EXPECT_EQ(again.State()["photos"][0]["original_name"], "Caf\u00e9 au lait.jpg");
}

// A change the service cannot save is undone and refused; once the record can be written
// again, calls go through as before.
TEST_F(SandboxRun, AFailedSaveIsUndoneAndNeverWedgesTheService) {
    // A folder where the record's temporary file would be made stops every save.
    const QString blocker = data.filePath(QStringLiteral("sbx/sandbox.json.tmp"));
    ASSERT_TRUE(QDir().mkpath(blocker)); // the record's temporary file cannot be made
    EXPECT_EQ(
        Call([&] { fb.CreateAlbum(QStringLiteral("Lost"), QString(), QString(), avEveryone); },
             QStringLiteral("photos.createAlbum")),
        csFailed);
    EXPECT_EQ(fb.LastErrorInfo().error_code, 1);
    TFacebookFeed feed;
    feed.message = QStringLiteral("lost too");
    EXPECT_EQ(Call([&] { fb.PostFeed(feed); }, QStringLiteral("me/feed")), csFailed);
    // Five albums: the three of the first account and two of the second, with "Lost" undone.
    EXPECT_EQ(service->State()["albums"].size(), 5u);
    EXPECT_TRUE(service->State()["feed"].empty());

    // Once the blocker is gone, the next calls save again.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    EXPECT_EQ(
        Call([&] { fb.CreateAlbum(QStringLiteral("Kept"), QString(), QString(), avEveryone); },
             QStringLiteral("photos.createAlbum")),
        csSuccessed);
    EXPECT_EQ(Call([&] { fb.PostFeed(feed); }, QStringLiteral("me/feed")), csSuccessed);
    const json onDisk =
        json::parse(ReadAll(data.filePath(QStringLiteral("sbx/sandbox.json"))).toStdString());
    // Read from disk, not from memory: six albums with "Kept" last, and the one feed post.
    EXPECT_EQ(onDisk["albums"].size(), 6u);
    EXPECT_EQ(onDisk["albums"].back()["name"], "Kept");
    EXPECT_EQ(onDisk["feed"].size(), 1u);
}

// The record holds every account's token: only its owner may read it.
TEST(Sandbox, RecordIsPrivateToItsOwner) {
    QTemporaryDir data;
    // Two folder levels that do not exist yet, so the test also sees the mode of the folder made
    // on the way.
    const std::string root = data.filePath(QStringLiteral("a/b")).toStdString();
    sandbox::FacebookSandbox service(root);
    ASSERT_TRUE(service.Start()) << service.ErrorText();
    namespace fs = std::filesystem;
    const auto mode = [](const std::string &p) {
        return fs::status(p).permissions() & fs::perms::all;
    };
    // Folders get 0700, files 0600.
    const fs::perms dir = fs::perms::owner_all,
                    file = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(mode(data.filePath(QStringLiteral("a")).toStdString()), dir);
    EXPECT_EQ(mode(root), dir);
    EXPECT_EQ(mode(root + "/files"), dir);
    EXPECT_EQ(mode(root + "/sandbox.json"), file);
    EXPECT_EQ(mode(root + "/secret"), file);
}

TEST(Sandbox, RequestsArrivingTogetherAreRecordedWithTheirOwnParts) {
    QTemporaryDir data;
    sandbox::FacebookSandbox service(data.path().toStdString());
    ASSERT_TRUE(service.Start());
    // 8 threads with 25 posts each, 200 requests in all; n = t × 1000 + i gives every request a
    // distinct number, e.g. thread 3's fifth post has n 3004.
    const int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client http("127.0.0.1", service.Port());
            for (int i = 0; i < kEach; ++i) {
                const std::string n = std::to_string(t * 1000 + i);
                const httplib::MultipartFormDataItems items = {{"method", "links.post", "", ""},
                                                               {"access_token", "none", "", ""},
                                                               {"url", n, "", ""}};
                // The token is not valid; the request is recorded whatever the answer.
                http.Post(("/restserver.php?n=" + n).c_str(), items);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    const std::vector<sandbox::ReceivedRequest> requests = service.Requests();
    ASSERT_EQ(requests.size(), size_t(kThreads * kEach));
    int wrong = 0;
    for (const sandbox::ReceivedRequest &r : requests) {
        // The text after the first "=" of "/restserver.php?n=N" is N, which must match the third
        // part's value.
        const std::string n = r.target.substr(r.target.find('=') + 1);
        wrong += r.parts.size() != 3 || r.parts[2].name != "url" || r.parts[2].value != n;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Sandbox, KeepsWhatArrivedAcrossRestarts) {
    QTemporaryDir data;
    std::string pid;
    {
        // The service lives only inside this scope, so it is gone before the second instance
        // starts on the same folder.
        sandbox::FacebookSandbox service(data.path().toStdString());
        ASSERT_TRUE(service.Start());
        httplib::Client http("127.0.0.1", service.Port());
        httplib::MultipartFormDataItems items = {
            {"method", "photos.upload", "", ""},
            {"access_token", service.Accounts()[1].token, "", ""},
            {"aid", "100002_2", "", ""},
            {"caption", "Robin", "", ""},
            {"filename", "\x01\x02jpeg", "C:\\pics\\robin.jpg", "image/jpeg"}};
        const auto res = http.Post("/restserver.php", items);
        ASSERT_TRUE(res);
        pid = json::parse(res->body)["pid"];
    }
    sandbox::FacebookSandbox again(data.path().toStdString());
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(again.PhotoBytes(pid), "\x01\x02jpeg");
    const json state = again.State();
    ASSERT_EQ(state["photos"].size(), 1u);
    EXPECT_EQ(state["photos"][0]["original_name"], "robin.jpg");
    httplib::Client http("127.0.0.1", again.Port());
    const auto albums = http.Get("/graph/me/albums?access_token=" + again.Accounts()[1].token);
    ASSERT_TRUE(albums);
    // The second entry of the Graph list shows the upload in its count of 1.
    EXPECT_EQ(json::parse(albums->body)["data"][1]["count"], 1);
}

// A part's content type arrives in the client's 8-bit code page like its file name; the
// record keeps it as UTF-8 text, so what is saved is what the service holds.
TEST(Sandbox, RecordKeepsContentTypesAsText) {
    QTemporaryDir data;
    sandbox::FacebookSandbox service(data.path().toStdString());
    ASSERT_TRUE(service.Start());
    httplib::Client http("127.0.0.1", service.Port());
    httplib::MultipartFormDataItems items = {
        {"method", "photos.upload", "", ""},
        {"access_token", service.Accounts()[0].token, "", ""},
        {"aid", "100001_2", "", ""},
        {"filename", "\x01\x02jpeg", "caf\xE9.jpg", "image/jpeg; name=caf\xE9"}};
    ASSERT_EQ(http.Post("/restserver.php", items)->status, 200);
    const json held = service.State();
    ASSERT_EQ(held["photos"].size(), 1u);
    EXPECT_EQ(held["photos"][0]["content_type"], "image/jpeg; name=caf\u00e9");
    // The saved record equals what the service holds, so the converted content type is what went
    // to disk.
    EXPECT_EQ(json::parse(ReadAll(data.filePath(QStringLiteral("sandbox.json"))).toStdString()),
              held);
}

TEST(Sandbox, MergeSettingsReplacesAndAppendsInTheSettingSection) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("setting.dat"));
    // The section header is matched whatever its case, and the key "fb.url.rest" is replaced by
    // the merged line in the spelling given.
    ASSERT_TRUE(WriteAll(ini, "[ShowAgain]\r\nMsgBox.Quit=1\r\n\r\n[setting]\r\n"
                              "fb.url.rest=old\r\nApp.Lang=de\r\n\r\n[Other]\r\nX=1\r\n"));
    ASSERT_TRUE(sandbox::MergeSettings(ini.toStdString(), "FB.URL.Rest=http://a/\nFB.Login=L\n"));
    // Existing keys keep their place, new ones go at the end of the section before its blank line,
    // other sections stay, and lines end in "\r\n".
    EXPECT_EQ(ReadAll(ini), "[ShowAgain]\r\nMsgBox.Quit=1\r\n\r\n[setting]\r\n"
                            "FB.URL.Rest=http://a/\r\nApp.Lang=de\r\nFB.Login=L\r\n\r\n"
                            "[Other]\r\nX=1\r\n");
    const QString fresh = dir.filePath(QStringLiteral("new/setting.dat"));
    // A missing file and folder are created with one section; a value containing "=" is kept
    // whole.
    ASSERT_TRUE(sandbox::MergeSettings(fresh.toStdString(), "A.B=c=d\n"));
    EXPECT_EQ(ReadAll(fresh), "[setting]\r\nA.B=c=d\r\n");

    // Written the way the program reads it: a byte-order mark, blanks around names.
    const QString marked = dir.filePath(QStringLiteral("marked.dat"));
    ASSERT_TRUE(WriteAll(marked, "\xEF\xBB\xBF[ Setting ]\r\n FB.Login = old\r\n"));
    ASSERT_TRUE(sandbox::MergeSettings(marked.toStdString(), "FB.Login=L\n"));
    EXPECT_EQ(ReadAll(marked), "\xEF\xBB\xBF[ Setting ]\r\nFB.Login=L\r\n");
    // UTF-16 text is not merged byte by byte.
    const QString wide = dir.filePath(QStringLiteral("wide.dat"));
    // A UTF-16 little-endian text; the merge refuses it and leaves the bytes unchanged.
    const QByteArray wideText = QByteArray("\xFF\xFE[\0s\0]\0", 8);
    ASSERT_TRUE(WriteAll(wide, wideText));
    EXPECT_FALSE(sandbox::MergeSettings(wide.toStdString(), "FB.Login=L\n"));
    EXPECT_EQ(ReadAll(wide), wideText);

    // The file holds access tokens: a new one is private, an existing one keeps its mode.
    const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Masking out the current-user flags compares only the owner, group and other bits.
    EXPECT_EQ(QFile::permissions(fresh) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), own);
    ASSERT_TRUE(QFile::setPermissions(ini, own));
    ASSERT_TRUE(sandbox::MergeSettings(ini.toStdString(), "FB.Login=M\n"));
    EXPECT_EQ(QFile::permissions(ini) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), own);
}

// Pointing the user's real settings at the sandbox would send every saved account
// there: --settings refuses the program's real data folder unless told --real-data.
TEST(Sandbox, SettingsOfTheRealDataFolderAreLeftAloneUnlessAsked) {
    QTemporaryDir home;
    const QString share = home.filePath(QStringLiteral("share"));
    const QString real = share + QStringLiteral("/LumafinchForFacebook");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, home.filePath(QStringLiteral("link"))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and XDG_DATA_HOME both point into the temporary home, so the sandbox program sees the
    // test's folders as the user's real data locations.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), share);
    // Exit code and whether the settings file was written.
    auto run = [&](const QString &settings, bool realData) {
        QProcess p;
        p.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--port"),     QStringLiteral("0"),
                         QStringLiteral("--data"),     home.filePath(QStringLiteral("service")),
                         QStringLiteral("--settings"), settings};
        if (realData)
            args << QStringLiteral("--real-data");
        p.start(QStringLiteral(LUMAFINCH_BIN_DIR "/lumafinch-sandbox"), args);
        EXPECT_TRUE(p.waitForStarted(10000));
        // Running once it prints its address; a refusal ends it first.
        WaitFor([&] { return p.canReadLine() || p.state() == QProcess::NotRunning; }, 20000);
        const bool running = p.state() == QProcess::Running;
        if (running) {
            p.terminate();
            EXPECT_TRUE(p.waitForFinished(10000));
        }
        const bool written = QFile::exists(settings);
        QFile::remove(settings);
        return std::make_pair(running ? 0 : p.exitCode(), written);
    };
    const struct {
        QString settings;
        bool realData;
        int exitCode;
        bool written;
    } cases[] = {
        {real + QStringLiteral("/setting.dat"), false, 2, false},
        {home.filePath(QStringLiteral("link/setting.dat")), false, 2, false},
        {real + QStringLiteral("/../LumafinchForFacebook/setting.dat"), false, 2, false},
        {home.filePath(QStringLiteral(".local/share/LumafinchForFacebook/setting.dat")), false, 2,
         false},
        {real + QStringLiteral("/setting.dat"), true, 0, true},
        {home.filePath(QStringLiteral("private/LumafinchForFacebook/setting.dat")), false, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings.toStdString() + (c.realData ? " --real-data" : ""));
        const auto [code, written] = run(c.settings, c.realData);
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(written, c.written);
    }
}

TEST(Sandbox, ProfileInSettingDatPointsTheProgramAtTheSandbox) {
    QTemporaryDir dir;
    TRqSettingsPaths paths;
    paths.ProgramFolder = dir.filePath(QStringLiteral("prog/"));
    paths.ProgramFile = dir.filePath(QStringLiteral("prog/lumafinch"));
    paths.PerUserBase = dir.filePath(QStringLiteral("share"));
    paths.AllUsersBase = dir.filePath(QStringLiteral("blocked/var/lib"));
    // A file named "blocked" means the machine-wide base path cannot exist.
    ASSERT_TRUE(WriteAll(dir.filePath(QStringLiteral("blocked")), "")); // no machine-wide folder
    ASSERT_TRUE(QDir().mkpath(paths.ProgramFolder));
    // The shipped file keeps Facebook's own addresses.
    ASSERT_TRUE(WriteAll(paths.ProgramFolder + QStringLiteral("const.dat"),
                         "[setting]\nApp.ConfigPath=Word\nApp.MagicWord=real\n"
                         "FB.Login=https://www.facebook.com/dialog/oauth\n"));
    {
        // Without a per-user file the endpoints are the public Facebook addresses.
        TRqSettings plain(QString(), paths);
        const TFacebookEndpoints e = FacebookEndpointsFromSettings(plain);
        EXPECT_EQ(e.Graph, QStringLiteral("https://graph.facebook.com/"));
        EXPECT_EQ(e.Rest, QStringLiteral("https://api.facebook.com/restserver.php"));
        EXPECT_EQ(e.Video, QStringLiteral("https://api-video.facebook.com/restserver.php"));
    }

    sandbox::FacebookSandbox service(dir.filePath(QStringLiteral("service")).toStdString());
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(sandbox::MergeSettings(
        QString(paths.PerUserBase + QStringLiteral("/Word/setting.dat")).toStdString(),
        service.ProfileText()));
    TRqSettings settings(QString(), paths);
    const TFacebookEndpoints e = FacebookEndpointsFromSettings(settings);
    EXPECT_EQ(e.Graph, Q(service.GraphURL()));
    EXPECT_EQ(e.Rest, Q(service.RestURL()));
    EXPECT_EQ(e.Video, Q(service.VideoURL()));
    EXPECT_EQ(settings.GetSettingString(QStringLiteral("FB.Login")), Q(service.LoginURL()));
    EXPECT_EQ(settings.GetSettingString(QStringLiteral("App.MagicWord")),
              QStringLiteral("lumafinch-sandbox"));
    EXPECT_EQ(settings.GetSettingString(QStringLiteral("URL.Update")), Q(service.UpdateURL()));
    // The patterns come back as written, backslashes included.
    const QString profile = Q(service.ProfileText());
    for (const QString &key :
         {QStringLiteral("FB.Pattern.Login.Success"), QStringLiteral("FB.Pattern.Login.Token")}) {
        // The patterns read back equal the profile's lines, so backslashes survive the settings
        // file.
        EXPECT_TRUE(profile.contains(key + u'=' + settings.GetSettingString(key) + u'\n')) << key;
    }
    // A Graph base written without its final slash still gets one.
    settings.SetSettingstring(QStringLiteral("FB.URL.Graph"), QStringLiteral("http://h:1/graph"));
    EXPECT_EQ(FacebookEndpointsFromSettings(settings).Graph, QStringLiteral("http://h:1/graph/"));
    // The shipped file is unchanged: every write went to the per-user settings.
    EXPECT_EQ(ReadAll(paths.ProgramFolder + QStringLiteral("const.dat")),
              "[setting]\nApp.ConfigPath=Word\nApp.MagicWord=real\n"
              "FB.Login=https://www.facebook.com/dialog/oauth\n");
}

} // namespace
