// What the client puts on the wire, byte for byte, and the order of its call states.

#include "FacebookTestSupport.h"
#include "TestServers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The multipart boundary the client is expected to use. Every expected body and the Content-Type
// check build on it, so a change in the client's boundary fails every body comparison at once.
const QByteArray B = "---------------------------989989989989888";

// One file section of an expected body: the form field name, the text sent in the filename
// attribute, an optional whole Content-Type header line, and the raw file bytes.
struct FilePart {
    QByteArray field, path, contentTypeLine, bytes;
};

// Builds the exact body the client should send: every value part in the given order, then every
// file part, then the closing boundary ending in "--". Each part is "--", the boundary, CRLF, the
// disposition line, a blank line, the content and CRLF. Comparing against it therefore checks
// field order, spacing and line endings byte for byte. Example: the single pair {"format","json"}
// with no files gives a "name=\"format\"" part with content "json", then the closing line.
QByteArray Multipart(const std::vector<std::pair<QByteArray, QByteArray>> &values,
                     const std::vector<FilePart> &files = {}) {
    QByteArray body;
    for (const auto &[name, value] : values)
        body += "--" + B + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    for (const FilePart &f : files) {
        body += "--" + B + "\r\nContent-Disposition: form-data; name=\"" + f.field +
                "\"; filename=\"" + f.path + "\"\r\n";
        // Without a content type line, the disposition line is followed directly by the blank
        // line. With one, it sits between them.
        if (!f.contentTypeLine.isEmpty())
            body += f.contentTypeLine + "\r\n";
        body += "\r\n" + f.bytes + "\r\n";
    }
    body += "--" + B + "--\r\n";
    return body;
}

// A received request taken apart: the first line, each later header line with its line ending
// trimmed, and the bytes after the blank line.
struct Raw {
    QByteArray requestLine;
    QList<QByteArray> headers;
    QByteArray body;
    // Finds the first header whose name matches without regard to case and returns its value with
    // spaces trimmed. It returns an empty array when nothing matches, which the tests use to
    // assert that a header was not sent.
    QByteArray Header(const QByteArray &name) const {
        for (const QByteArray &h : headers) {
            // Matching the lowered line against the lowered name plus the colon keeps
            // "Content-Type" from matching a longer name that only starts with it. Because the
            // match covers exactly name.size() + 1 bytes, the value starts right after them.
            if (h.toLower().startsWith(QByteArray(name.toLower() + ':')))
                return h.mid(name.size() + 1).trimmed();
        }
        return QByteArray();
    }
};

// Splits at the first CRLF CRLF. Lines are split on '\n' alone, so trimming each line removes the
// '\r' left at its end.
Raw Split(const QByteArray &bytes) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    Raw r;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    r.requestLine = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i)
        r.headers << lines[i].trimmed();
    // The four bytes of the separator are skipped. With no separator, end is -1 and the body is
    // empty.
    r.body = end < 0 ? QByteArray() : bytes.mid(end + 4);
    return r;
}

// Each test gets a fresh server and client. All three of the client's addresses point at that
// server, and the client holds a fixed token.
class FacebookRequests : public ::testing::Test {
protected:
    void SetUp() override {
        base = server.BaseURL();
        fb.SetGraphURL(base + QStringLiteral("graph/"));
        fb.SetRestURL(base + QStringLiteral("restserver.php"));
        fb.SetVideoURL(base + QStringLiteral("video/restserver.php"));
        // This token appears verbatim in every expected query string and body below.
        fb.SetAccessToken(QStringLiteral("TOK123"));
        // From here on, states collects the (method, state) pairs that the tests compare against,
        // starting with the very first call.
        RecordStates(fb, states);
    }

    // Runs one call to its final state and returns the raw request.
    Raw Run(const std::function<void()> &call, const QString &method) {
        // The request count is taken before the call so that the check below can demand exactly
        // one new request: a call that sent two requests, or none, fails here.
        const size_t before = server.Requests().size();
        call();
        // The wait ends on the method's final state, not on the request count, so the answer has
        // been handled before the test reads the client.
        EXPECT_TRUE(WaitFor([&] { return FinalCount(states, method) > 0; })) << Describe(states);
        EXPECT_EQ(server.Requests().size(), before + 1);
        // Given the count check, the last request is the one this call sent.
        return Split(server.Requests().back());
    }

    QueuedAnswerServer server;
    QString base;
    TFacebook fb;
    StateLog states;
};

// Graph reads are GETs with the token in the query string and no body.
TEST_F(FacebookRequests, GetUserInfoIsAGetOfTheGraphAddressWithTheToken) {
    const Raw r = Run([&] { fb.GetUserInfo(); }, QStringLiteral("me"));
    EXPECT_TRUE(r.requestLine.startsWith("GET /graph/me?access_token=TOK123 HTTP/"))
        << r.requestLine.constData();
    EXPECT_TRUE(r.body.isEmpty());
    // A GET carries no Content-Type header at all, which Header reports as empty.
    EXPECT_TRUE(r.Header("Content-Type").isEmpty());
    // The picture getters return addresses built from the same graph base and token as the call.
    EXPECT_EQ(fb.GetUserPicture(), base + QStringLiteral("graph/me/picture?access_token=TOK123"));
    EXPECT_EQ(fb.GetAlbumPicture(QStringLiteral("101")),
              base + QStringLiteral("graph/101/picture?access_token=TOK123"));
}

TEST_F(FacebookRequests, GetAlbumsGraphIsAGetOfMeAlbums) {
    const Raw r = Run([&] { fb.GetAlbumsGraph(); }, QStringLiteral("me/albums"));
    EXPECT_TRUE(r.requestLine.startsWith("GET /graph/me/albums?access_token=TOK123 HTTP/"))
        << r.requestLine.constData();
}

// The REST address takes a POST whose body is multipart even when there is no file.
TEST_F(FacebookRequests, GetAlbumsPostsMethodTokenAndFormatWithoutAFilePart) {
    const Raw r = Run([&] { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums"));
    EXPECT_TRUE(r.requestLine.startsWith("POST /restserver.php HTTP/")) << r.requestLine.data();
    EXPECT_EQ(r.Header("Content-Type"), "multipart/form-data; boundary=" + B);
    // The method, token and format always come first, in this order, before any call-specific
    // fields.
    EXPECT_EQ(r.body, Multipart({{"method", "photos.getAlbums"},
                                 {"access_token", "TOK123"},
                                 {"format", "json"}}));
}

// Graph posts leave out the method field. All nine feed fields are sent, unset ones as empty
// parts, after the token and format.
TEST_F(FacebookRequests, PostFeedGoesToTheGraphBaseWithoutMethodAndWithAllNineFields) {
    TFacebookFeed feed;
    // The é must arrive as its two UTF-8 bytes. The '?' and '&' in the link must pass through
    // unescaped inside the form part.
    feed.message = QStringLiteral("Hello wall \u00e9");
    feed.link = QStringLiteral("http://example.com/v?a=1&b=2");
    feed.description = QStringLiteral("d");
    feed.privacy = QStringLiteral("{\"value\":\"EVERYONE\"}");
    const Raw r = Run([&] { fb.PostFeed(feed); }, QStringLiteral("me/feed"));
    EXPECT_TRUE(r.requestLine.startsWith("POST /graph/me/feed HTTP/")) << r.requestLine.data();
    EXPECT_EQ(r.body, Multipart({{"access_token", "TOK123"},
                                 {"format", "json"},
                                 {"message", "Hello wall \xc3\xa9"},
                                 {"link", "http://example.com/v?a=1&b=2"},
                                 {"picture", ""},
                                 {"name", ""},
                                 {"caption", ""},
                                 {"description", "d"},
                                 {"actions", ""},
                                 {"privacy", "{\"value\":\"EVERYONE\"}"},
                                 {"targeting", ""}}));
}

TEST_F(FacebookRequests, UploadPictureSendsTheFileAfterTheFields) {
    QTemporaryDir dir;
    // The mixed-case extension shows that the content type is chosen without regard to case. The
    // space shows that the full local path goes into the filename attribute as Latin-1.
    const QString path = dir.filePath(QStringLiteral("Beach Day.JpG"));
    const QByteArray bytes = Noise(9000, 1);
    ASSERT_TRUE(WriteAll(path, bytes));
    const Raw r =
        Run([&] { fb.UploadPicture(path, QStringLiteral("100_7"), QStringLiteral("Sun")); },
            QStringLiteral("photos.upload"));
    EXPECT_TRUE(r.requestLine.startsWith("POST /restserver.php HTTP/"));
    // The file part comes after all five value fields, under the field name "filename".
    EXPECT_EQ(r.body,
              Multipart({{"method", "photos.upload"},
                         {"access_token", "TOK123"},
                         {"format", "json"},
                         {"aid", "100_7"},
                         {"caption", "Sun"}},
                        {{"filename", path.toLatin1(), "Content-Type: image/jpeg", bytes}}));
}

// A file that does not exist drops the file part but does not stop the call: the request still
// goes out with all five fields.
TEST_F(FacebookRequests, UploadPictureOfAMissingFileSendsTheFieldsOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.jpg"));
    const Raw r = Run([&] { fb.UploadPicture(path, QStringLiteral("1"), QString()); },
                      QStringLiteral("photos.upload"));
    EXPECT_EQ(r.body, Multipart({{"method", "photos.upload"},
                                 {"access_token", "TOK123"},
                                 {"format", "json"},
                                 {"aid", "1"},
                                 {"caption", ""}}));
}

TEST_F(FacebookRequests, UploadVideoGoesToTheVideoHost) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mov"));
    const QByteArray bytes = Noise(300, 2);
    ASSERT_TRUE(WriteAll(path, bytes));
    // A refusal, so that no wall post follows.
    server.QueueAnswer(R"({"error_code":352,"error_msg":"The video file is invalid"})");
    const Raw r = Run([&] { fb.UploadVideo(path, QStringLiteral("t"), QStringLiteral("d")); },
                      QStringLiteral("video.upload"));
    // Video goes to its own address, and the .mov file is sent as video/quicktime.
    EXPECT_TRUE(r.requestLine.startsWith("POST /video/restserver.php HTTP/"));
    EXPECT_EQ(r.body,
              Multipart({{"method", "video.upload"},
                         {"access_token", "TOK123"},
                         {"format", "json"},
                         {"title", "t"},
                         {"description", "d"}},
                        {{"filename", path.toLatin1(), "Content-Type: video/quicktime", bytes}}));
}

TEST_F(FacebookRequests, CreateAlbumAndPostLinkFields) {
    struct Case {
        TAlbumVisible visible;
        QByteArray text;
    };
    // The four visibility values are each sent as their text.
    for (const Case &c :
         {Case{avEveryone, "everyone"}, Case{avFriends, "friends"},
          Case{avFriendsOfFriends, "friends of friends"}, Case{avNetwork, "networks"}}) {
        const Raw r = Run(
            [&] {
                fb.CreateAlbum(QStringLiteral("Trip"), QStringLiteral("Coast"),
                               QStringLiteral("Sea"), c.visible);
            },
            QStringLiteral("photos.createAlbum"));
        EXPECT_EQ(r.body, Multipart({{"method", "photos.createAlbum"},
                                     {"access_token", "TOK123"},
                                     {"format", "json"},
                                     {"name", "Trip"},
                                     {"location", "Coast"},
                                     {"description", "Sea"},
                                     {"visible", c.text}}))
            << c.text.constData();
        // Cleared because Run waits for a final state of photos.createAlbum. A final state left
        // over from the previous round would end the next wait before its answer arrived.
        states.clear();
    }
    EXPECT_EQ(AlbumVisibleText(17), QStringLiteral("everyone"));

    // links.post also goes through the REST form, with url, comment and image after the common
    // fields.
    const Raw r = Run(
        [&] {
            fb.PostLink(QStringLiteral("http://x/"), QStringLiteral("look"),
                        QStringLiteral("http://x/i.png"));
        },
        QStringLiteral("links.post"));
    EXPECT_EQ(r.body, Multipart({{"method", "links.post"},
                                 {"access_token", "TOK123"},
                                 {"format", "json"},
                                 {"url", "http://x/"},
                                 {"comment", "look"},
                                 {"image", "http://x/i.png"}}));
}

// Without a token the client reports no login but still sends the call.
TEST_F(FacebookRequests, ACallWithoutTokenSendsAnEmptyToken) {
    fb.SetAccessToken(QString());
    EXPECT_FALSE(fb.IsLogin());
    const Raw r = Run([&] { fb.GetUserInfo(); }, QStringLiteral("me"));
    // access_token is still present, only empty.
    EXPECT_TRUE(r.requestLine.startsWith("GET /graph/me?access_token= HTTP/"));
}

// --- call states ----------------------------------------------------------------------

TEST_F(FacebookRequests, StatesOfOneCallComeInOrderAndTheFirstTwoBeforeTheCallReturns) {
    server.QueueAnswer(R"({"id":"1","name":"A"})");
    // The first two states are raised synchronously inside GetUserInfo, before any answer can
    // arrive. Only the final state waits for the event loop.
    fb.GetUserInfo();
    EXPECT_EQ(states, (StateLog{{QStringLiteral("me"), csBeforeConnect},
                                {QStringLiteral("me"), csConnecting}}));
    ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("me")) > 0; }));
    // Settle gives any stray extra state time to appear, so the full-log comparison proves there
    // are exactly three.
    Settle();
    EXPECT_EQ(states, (StateLog{{QStringLiteral("me"), csBeforeConnect},
                                {QStringLiteral("me"), csConnecting},
                                {QStringLiteral("me"), csSuccessed}}));
    EXPECT_EQ(fb.UserInfo().name, QStringLiteral("A"));
}

// The second call replaces the first. The log holds five entries: the two early states of me and
// all three of photos.getAlbums. No final state ever comes for me.
TEST_F(FacebookRequests, ANewerCallAbandonsTheOlder) {
    server.QueueAnswer(R"({"id":"1","name":"A"})");
    server.QueueAnswer(R"([])");
    fb.GetUserInfo();
    fb.GetAlbums();
    ASSERT_TRUE(
        WaitFor([&] { return FinalCount(states, QStringLiteral("photos.getAlbums")) > 0; }));
    // The 500 ms gives a late state for the abandoned call time to appear, if one were raised.
    Settle(500);
    EXPECT_EQ(FinalCount(states, QStringLiteral("me")), 0) << Describe(states);
    EXPECT_EQ(states.size(), 5u) << Describe(states);
    EXPECT_EQ(states.back(), std::make_pair(QStringLiteral("photos.getAlbums"), csSuccessed));
    EXPECT_TRUE(fb.UserInfo().name.isEmpty()); // the abandoned answer was not read
}

TEST_F(FacebookRequests, AbortIsSilent) {
    // The answer delay keeps the call open, so Abort lands after the request reached the server
    // but before the answer is sent.
    server.SetAnswerDelay(200);
    server.QueueAnswer(R"({"id":"1","name":"A"})");
    fb.GetUserInfo();
    ASSERT_TRUE(server.WaitForRequests(1, 5000)); // the call is under way
    fb.Abort();
    Settle(600);
    // Only the two early states exist: Abort raises no failure state.
    EXPECT_EQ(states.size(), 2u) << Describe(states);
    EXPECT_TRUE(fb.UserInfo().name.isEmpty());

    // Aborting before anything went out is just as silent.
    fb.GetAlbums();
    fb.Abort();
    Settle(300);
    // GetAlbums adds its own two early states and Abort adds nothing, making four.
    EXPECT_EQ(states.size(), 4u) << Describe(states);
}

// A separate client on the heap, so that it can be deleted mid-call. Its handler counts every
// state event.
TEST_F(FacebookRequests, DestroyingTheClientDuringACallIsSilent) {
    auto *other = new TFacebook;
    other->SetGraphURL(base + QStringLiteral("graph/"));
    int calls = 0;
    other->OnMethodStateChanged = [&](QObject *, const QString &, TFacebookConnectionState) {
        ++calls;
    };
    server.SetAnswerDelay(200);
    server.QueueAnswer(R"({"id":"1"})");
    other->GetUserInfo();
    ASSERT_TRUE(server.WaitForRequests(1, 5000)); // the call is under way
    delete other;
    Settle(600);
    // The count stays at the two early states: nothing reaches a handler of the destroyed client
    // once the delayed answer comes.
    EXPECT_EQ(calls, 2);
}

// The handler is set only after GetUserInfo, so that call is sent normally. The upload that
// follows goes through the handler, which suppresses it.
TEST_F(FacebookRequests, BeforeRequestHandlerSeesTheCallAndMaySuppressIt) {
    QString seenURL, seenMethod, seenField;
    QStringList seenArgs;
    bool seenPost = false;
    // A running call is not touched by a suppressed one.
    server.QueueAnswer(R"({"id":"9","name":"Still here"})");
    fb.GetUserInfo();
    // The handler receives the full URL, the REST method name, the POST flag, the call's own
    // fields as name=value texts (without method, token and format), and the file field name.
    fb.OnBeforeHTMLRequest = [&](const QString &aURL, const QString &aMethod, bool aPost,
                                 const QStringList &Args, const QString &aFileField,
                                 const QString &, bool &Default) {
        seenURL = aURL;
        seenMethod = aMethod;
        seenPost = aPost;
        seenArgs = Args;
        seenField = aFileField;
        // Clearing Default stops the request from being sent.
        Default = false;
    };
    fb.UploadPicture(QStringLiteral("/nonexistent.jpg"), QStringLiteral("5"), QStringLiteral("c"));
    EXPECT_EQ(seenURL, base + QStringLiteral("restserver.php"));
    EXPECT_EQ(seenMethod, QStringLiteral("photos.upload"));
    EXPECT_TRUE(seenPost);
    EXPECT_EQ(seenArgs, (QStringList{QStringLiteral("aid=5"), QStringLiteral("caption=c")}));
    EXPECT_EQ(seenField, QStringLiteral("filename"));
    // Unlike a newer call that is sent, the suppressed one does not replace the running call.
    EXPECT_EQ(fb.CurrentMethod(), QStringLiteral("me"));
    ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("me")) > 0; }));
    Settle(300);
    // The one request and all three states belong to me, so the suppressed upload raised no state
    // at all.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(states.size(), 3u) << Describe(states);
    EXPECT_EQ(fb.UserInfo().name, QStringLiteral("Still here"));
}

// When the upload's answer arrives, the client starts a me/feed post before it reports the
// upload's success. The feed's two early states therefore come between the upload's csConnecting
// and its csSuccessed.
TEST_F(FacebookRequests, VideoUploadPostsOnTheWallBeforeItsOwnSuccess) {
    server.QueueAnswer(
        R"({"vid":123,"title":"My clip","description":"At sea","link":"http://v/123"})");
    server.QueueAnswer(R"({"id":"1_2"})");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.avi"));
    ASSERT_TRUE(WriteAll(path, Noise(100, 3)));
    fb.UploadVideo(path, QStringLiteral("My clip"), QStringLiteral("At sea"));
    ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("me/feed")) > 0; }));
    const QString v = QStringLiteral("video.upload"), f = QStringLiteral("me/feed");
    EXPECT_EQ(states, (StateLog{{v, csBeforeConnect},
                                {v, csConnecting},
                                {f, csBeforeConnect},
                                {f, csConnecting},
                                {v, csSuccessed},
                                {f, csSuccessed}}))
        << Describe(states);
    // vid is a number in the answer but is kept as a string.
    EXPECT_EQ(fb.LastUploadedVideo().vid, QStringLiteral("123"));
    ASSERT_EQ(server.Requests().size(), 2u);
    const Raw feed = Split(server.Requests()[1]);
    EXPECT_TRUE(feed.requestLine.startsWith("POST /graph/me/feed HTTP/"));
    // The message, link and description are filled from the upload. Every other field goes out as
    // an empty part, the privacy field included.
    EXPECT_EQ(feed.body, Multipart({{"access_token", "TOK123"},
                                    {"format", "json"},
                                    {"message", "My clip"},
                                    {"link", "http://v/123"},
                                    {"picture", ""},
                                    {"name", ""},
                                    {"caption", ""},
                                    {"description", "At sea"},
                                    {"actions", ""},
                                    {"privacy", ""},
                                    {"targeting", ""}}));
}

// A refused upload ends in csFailed and sends no second request. The answer's error code is kept
// in LastErrorInfo.
TEST_F(FacebookRequests, AFailedVideoUploadPostsNothing) {
    server.QueueAnswer(R"({"error_code":352,"error_msg":"The video file is invalid"})");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.avi"));
    ASSERT_TRUE(WriteAll(path, Noise(100, 3)));
    fb.UploadVideo(path, QStringLiteral("t"), QString());
    ASSERT_TRUE(WaitFor([&] { return FinalCount(states, QStringLiteral("video.upload")) > 0; }));
    Settle(300);
    EXPECT_EQ(states.back(), std::make_pair(QStringLiteral("video.upload"), csFailed));
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(fb.LastErrorInfo().error_code, 352);
}

TEST_F(FacebookRequests, ProgressEventIsTheRequestsProgress) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(WriteAll(path, Noise(20000, 4)));
    qint64 maxTotal = 0, maxDone = 0;
    int calls = 0;
    // The handler set here is the one OnProgressEvent then returns.
    fb.SetOnProgressEvent([&](QObject *, qint64 total, qint64 done) {
        ++calls;
        maxTotal = std::max(maxTotal, total);
        maxDone = std::max(maxDone, done);
    });
    EXPECT_TRUE(bool(fb.OnProgressEvent()));
    Run([&] { fb.UploadPicture(path, QStringLiteral("1"), QString()); },
        QStringLiteral("photos.upload"));
    EXPECT_GT(calls, 0);
    // The total counts the whole multipart body, fields and boundaries included, so it exceeds the
    // file's 20000 bytes. Some report reaches that full total as done.
    EXPECT_GT(maxTotal, 20000); // the upload phase counts the whole body
    EXPECT_EQ(maxDone, maxTotal);
}

} // namespace
