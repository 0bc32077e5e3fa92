// What the Graph client puts on the wire, byte for byte, how it reads the answers, and how
// each call ends, against a scripted loopback server.

#include "FacebookTestSupport.h"
#include "TestServers.h"
#include "facebook/FacebookGraph.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// The multipart boundary the client is expected to write. Parts splits bodies on it and the photo
// test builds its expected body from it, so a client using any other boundary fails those
// byte-for-byte comparisons.
const QByteArray B = "---------------------------989989989989888";

// One answer of the script: a whole HTTP answer, or a connection closed while the
// request body is still arriving.
struct Act {
    // Sent to the socket unchanged, so it must be a complete HTTP response: status line, headers,
    // blank line and body.
    QByteArray answer;
};

// Builds an HTTP/1.0 answer with a fixed reason phrase and a JSON content type. Extra headers are
// spliced in before Content-Length, so each must end in "\r\n". For example, Json("{}", 400) gives
// "HTTP/1.0 400 X", the content type, "Content-Length: 2", a blank line, then "{}".
Act Json(const QByteArray &body, int status = 200, const QByteArray &headers = {}) {
    return {"HTTP/1.0 " + QByteArray::number(status) +
            " X\r\nContent-Type: text/javascript; charset=UTF-8\r\n" + headers +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body};
}

// A request as Serve recorded it. The request line has no CRLF, each header line is trimmed, and
// the body is everything after the blank line. For a dropped request only the line is filled.
struct Request {
    QByteArray line;
    QList<QByteArray> headers;
    QByteArray body;
    // Returns the second space-separated field of the request line, which is the target with its
    // query. "GET /v27.0/me?x HTTP/1.0" gives "/v27.0/me?x". value(1) yields an empty array when
    // the line has no space.
    QByteArray Path() const { return line.split(' ').value(1); }
};

// A loopback server answering each request through the test's script.
class Script {
public:
    using Fn = std::function<Act(const Request &)>;
    // FServer is declared last, so the lock, the counters and FFn are all constructed before the
    // server exists and can hand a connection to Serve.
    explicit Script(Fn fn) : FFn(std::move(fn)), FServer([this](RawConn &conn) { Serve(conn); }) {}
    // Tests pass this root URL as both the graph base and the video base. The expected paths show
    // the client appending "v27.0/..." directly after it.
    QString Base() const { return FServer.Url(QStringLiteral("/")); }
    // Serve pushes requests under FLock, so this returns a snapshot copy. Requests that arrive
    // later do not appear in an earlier result.
    std::vector<Request> Requests() {
        std::lock_guard lk(FLock);
        return FRequests;
    }
    // The n-th request (from 1) is cut off while its body arrives.
    void DropRequest(int n) { FDropAt = n; }

private:
    // Handles one connection, which carries exactly one request. The request is recorded before it
    // is answered, and the connection is closed after the single answer.
    void Serve(RawConn &conn) {
        // Every connection counts, including ones that send nothing. The count is already 1 on the
        // first connection, so the default FDropAt of 0 never matches. With DropRequest(5), the
        // fifth connection is the one cut off.
        if (++FCount == FDropAt.load()) {
            // Reads the head and only some of the body, then closes without answering, so the
            // client loses the connection part-way through its upload.
            const QByteArray head = conn.ReadHead();
            conn.ReadSome(2000);
            Request r;
            // Only the request line is kept, so tests see a dropped request in the count but with
            // empty headers and body.
            r.line = head.left(head.indexOf("\r\n"));
            {
                std::lock_guard lk(FLock);
                FRequests.push_back(r);
            }
            conn.Close();
            return;
        }
        // A connection that delivers no request is neither recorded nor answered.
        const QByteArray raw = conn.ReadRequest();
        if (raw.isEmpty())
            return;
        const qsizetype end = raw.indexOf("\r\n\r\n");
        Request r;
        const QList<QByteArray> lines = raw.left(end).split('\n');
        r.line = lines.value(0).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i)
            r.headers << lines[i].trimmed();
        r.body = raw.mid(end + 4);
        // FFn runs while FLock is held, so script functions run one at a time. That lets them
        // change shared state, such as FakeVideo or a captured counter, without any locking of
        // their own.
        Act a;
        {
            std::lock_guard lk(FLock);
            FRequests.push_back(r);
            a = FFn(r);
        }
        // There is one answer per connection, and the close marks its end.
        conn.Send(a.answer);
        conn.Close();
    }

    Fn FFn;
    std::mutex FLock;
    std::vector<Request> FRequests;
    // Counts every connection Serve has seen. It is compared with FDropAt to pick the connection
    // to cut off.
    std::atomic<int> FCount{0};
    std::atomic<int> FDropAt{0};
    RawServer FServer;
};

// The parts of a multipart body of our boundary: name -> (headers, value).
struct Part {
    // name is taken from name="..." in the part's header lines. head holds those raw header lines.
    // value holds the bytes between the blank line and the CRLF before the next delimiter.
    QByteArray name, head, value;
};
// Scans for each "--B\r\n" delimiter. The closing "--B--" is followed by "--" rather than CRLF, so
// it never matches and the loop stops there. The photo body in the photo test splits into four
// parts: caption, published, alt_text_custom and source. The parser assumes a well-formed body.
std::vector<Part> Parts(const QByteArray &body) {
    std::vector<Part> out;
    const QByteArray sep = "--" + B + "\r\n";
    qsizetype pos = 0;
    while ((pos = body.indexOf(sep, pos)) >= 0) {
        pos += sep.size();
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        const qsizetype next = body.indexOf(QByteArray("\r\n--" + B), headEnd);
        Part p;
        p.head = body.mid(pos, headEnd - pos);
        // Adding 6 skips over name=". In a file part, name="source" comes before filename="...",
        // so the first match is the field name and not the one inside filename.
        const qsizetype n = p.head.indexOf("name=\"") + 6;
        p.name = p.head.mid(n, p.head.indexOf('"', n) - n);
        p.value = body.mid(headEnd + 4, next - headEnd - 4);
        out.push_back(p);
        // Continues from the CRLF before the next delimiter, so the next search finds "--B\r\n"
        // two bytes further on.
        pos = next;
    }
    return out;
}

// Counts the final states in a log. Every test expects a call to end with exactly one.
int Finals(const StateLog &log) {
    int n = 0;
    for (const auto &e : log)
        n += IsFinal(e.second) ? 1 : 0;
    return n;
}

// Collects (method, state) pairs in the order the client reports them. Watch replaces any earlier
// OnMethodStateChanged handler on the graph.
struct Calls {
    StateLog log;
    void Watch(TFacebookGraph &g) {
        g.OnMethodStateChanged = [this](QObject *, const QString &m, TFacebookConnectionState s) {
            log.emplace_back(m, s);
        };
    }
    // Becomes true as soon as any final state has been logged, or false after ms milliseconds.
    bool WaitEnd(int ms = 20000) {
        return WaitFor([this] { return Finals(log) > 0; }, ms);
    }
    // Requires a non-empty log. Callers use it only after WaitEnd succeeded, which guarantees at
    // least one entry.
    TFacebookConnectionState Last() const { return log.back().second; }
};

// Points the version, the graph base and the video base all at one server, so every phase of a
// call reaches the same script. USERTOKEN1 is the token that the expected query strings contain.
void Point(TFacebookGraph &g, const QString &base) {
    g.SetEndpoints({QStringLiteral("v27.0"), base, base});
    g.SetAccessToken(QStringLiteral("USERTOKEN1"));
}

} // namespace

// The answer carries the served version and an X-App-Usage header alongside the person. The call
// should produce one GET and three states.
TEST(GraphRequests, PersonIsAskedForItsFieldsAndReportedInOrder) {
    Script server([](const Request &) {
        return Json(
            R"({"id":"100000000000000000001","name":"Alice","picture":{"data":{"url":"http://p/a.jpg","is_silhouette":false}}})",
            200,
            "facebook-api-version: v27.0\r\nX-App-Usage: {\"call_count\":28,\"total_cputime\":25,"
            "\"total_time\":25}\r\n");
    });
    TFacebookGraph g;
    Point(g, server.Base());
    Calls c;
    c.Watch(g);
    g.GetMe();
    // Both opening states are reported synchronously inside GetMe, before any network activity.
    ASSERT_EQ(c.log.size(), 2u) << "both first states before the call returns";
    ASSERT_TRUE(c.WaitEnd());
    // Gives a stray second final state time to arrive before the whole log is compared.
    Settle(100);
    EXPECT_EQ(Describe(c.log),
              QStringLiteral("me csBeforeConnect;me csConnecting;me csSuccessed;"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line,
              "GET /v27.0/me?fields=id,name,picture&access_token=USERTOKEN1 HTTP/1.0");
    EXPECT_EQ(g.Person().Id, QStringLiteral("100000000000000000001"));
    EXPECT_EQ(g.Person().Name, QStringLiteral("Alice"));
    EXPECT_EQ(g.Person().PictureUrl, QStringLiteral("http://p/a.jpg"));
    // Expected to be the highest of the three usage figures: call_count 28 against 25 and 25.
    EXPECT_EQ(g.Usage().HighestPercent, 28);
    EXPECT_EQ(g.ServedVersion(), QStringLiteral("v27.0"));
}

TEST(GraphRequests, PermissionsAreSplitIntoGrantedAndDeclined) {
    Script server([](const Request &) {
        return Json(R"({"data":[{"permission":"pages_show_list","status":"granted"},
            {"permission":"publish_video","status":"declined"},{"permission":"pages_manage_posts","status":"granted"}]})");
    });
    TFacebookGraph g;
    Point(g, server.Base());
    Calls c;
    c.Watch(g);
    g.GetPermissions();
    ASSERT_TRUE(c.WaitEnd());
    EXPECT_EQ(server.Requests()[0].line,
              "GET /v27.0/me/permissions?access_token=USERTOKEN1 HTTP/1.0");
    // Granted and declined entries keep the order they had in the answer.
    EXPECT_EQ(g.Permissions().Granted, QStringList({QStringLiteral("pages_show_list"),
                                                    QStringLiteral("pages_manage_posts")}));
    EXPECT_EQ(g.Permissions().Declined, QStringList({QStringLiteral("publish_video")}));
}

// Three answer pages; the second names Facebook's own host in "next", which must not
// receive the token: the path is taken onto the configured host.
TEST(GraphRequests, PagesFollowNextOnTheConfiguredHostAndKeepTheirTokens) {
    QString base;
    // base is captured by reference and filled in right after construction. Nothing asks the
    // server for the first page until GetPages, so the script never reads base before then.
    Script server([&base](const Request &r) {
        const QByteArray path = r.Path();
        if (path.contains("after=P2"))
            return Json(
                R"({"data":[{"id":"3","name":"Third","access_token":"PAGETOKEN3","tasks":["CREATE_CONTENT"]}],
                "paging":{"cursors":{"before":"a","after":"b"}}})");
        if (path.contains("after=P1"))
            return Json(
                R"({"data":[{"id":"2","name":"Second","access_token":"PAGETOKEN2","tasks":["MODERATE"]}],
                "paging":{"next":"https://graph.facebook.com/v27.0/me/accounts?limit=25&after=P2&access_token=USERTOKEN1"}})");
        // The first page's "next" points back at this server. The second page's "next", in the
        // branch above, points at graph.facebook.com. The third page has cursors only, which ends
        // the paging.
        return Json(QByteArray(R"({"data":[{"access_token":"PAGETOKEN1","category":"Media",
            "category_list":[{"id":"163003840417682","name":"Media"}],"name":"Metricsaurus",
            "id":"1755847768034402","tasks":["ANALYZE","ADVERTISE","MODERATE","CREATE_CONTENT","MANAGE"],
            "picture":{"data":{"is_silhouette":false,"url":"http://pic/1"}}}],
            "paging":{"cursors":{"before":"x","after":"y"},"next":")") +
                    base.toUtf8() +
                    R"(v27.0/me/accounts?limit=25&after=P1&access_token=USERTOKEN1"}})");
    });
    base = server.Base();
    TFacebookGraph g;
    Point(g, base);
    Calls c;
    c.Watch(g);
    g.GetPages();
    ASSERT_TRUE(c.WaitEnd());
    // On failure, the client's reason is printed with the assertion.
    ASSERT_EQ(c.Last(), csSuccessed) << g.LastErrorReason().toStdString();
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].line, "GET /v27.0/me/accounts?fields=id,name,access_token,tasks,category,"
                                "picture&limit=25&access_token=USERTOKEN1 HTTP/1.0");
    // The "next" URL is followed with its own path and query unchanged. The original fields list
    // is not re-added, and the USERTOKEN1 already inside the query is kept.
    EXPECT_EQ(requests[1].Path(), "/v27.0/me/accounts?limit=25&after=P1&access_token=USERTOKEN1");
    // Although this "next" named graph.facebook.com, the request arrived here with the same path
    // and query.
    EXPECT_EQ(requests[2].Path(), "/v27.0/me/accounts?limit=25&after=P2&access_token=USERTOKEN1");
    ASSERT_EQ(g.Pages().size(), 3);
    EXPECT_EQ(g.Pages()[0].Id, QStringLiteral("1755847768034402"));
    EXPECT_EQ(g.Pages()[0].Category, QStringLiteral("Media"));
    EXPECT_EQ(g.Pages()[0].PictureUrl, QStringLiteral("http://pic/1"));
    // The first page's tasks include CREATE_CONTENT and MANAGE. The second page's tasks are only
    // MODERATE.
    EXPECT_TRUE(g.Pages()[0].CanPublish);
    EXPECT_FALSE(g.Pages()[1].CanPublish);
    // Page tokens read from answers are stored by page id, including the one from the last answer
    // page.
    EXPECT_TRUE(g.HasPageAccessToken(QStringLiteral("3")));
    // Three HTTP requests still end in exactly one final state for the call.
    EXPECT_EQ(Finals(c.log), 1);
}

TEST(GraphRequests, AlbumsReadEveryPageBothCoverFormsAndOnlyUploadableOnes) {
    QString base;
    Script server([&base](const Request &r) {
        if (r.Path().contains("after=A1"))
            return Json(
                R"({"data":[{"id":"22","name":"Old","can_upload":true,"cover_photo":"9001","count":3}]})");
        // The first page gives cover_photo as an object, while the second page gives it as a plain
        // id string. The album named "Profile pictures" has can_upload false.
        return Json(QByteArray(R"({"data":[
            {"id":"1029384750","name":"Spring fair","count":12,"photo_count":12,"video_count":0,
             "can_upload":true,"type":"normal","link":"https://www.facebook.com/a","cover_photo":{"id":"1029384751"},
             "created_time":"2026-04-02T10:11:12+0000","updated_time":"2026-04-03T08:00:00+0000"},
            {"id":"21","name":"Profile pictures","can_upload":false,"type":"profile"}],
            "paging":{"next":")") +
                    base.toUtf8() +
                    R"(v27.0/1/albums?limit=25&after=A1&access_token=PAGETOKEN1"}})");
    });
    base = server.Base();
    TFacebookGraph g;
    Point(g, base);
    // With a page token set for page "1", album requests carry PAGETOKEN1 instead of the user
    // token.
    g.SetPageAccessToken(QStringLiteral("1"), QStringLiteral("PAGETOKEN1"));
    Calls c;
    c.Watch(g);
    g.GetAlbums(QStringLiteral("1"));
    ASSERT_TRUE(c.WaitEnd());
    ASSERT_EQ(c.Last(), csSuccessed) << g.LastErrorReason().toStdString();
    // The braces in cover_photo{id} are sent percent-encoded as %7B and %7D.
    EXPECT_EQ(
        server.Requests()[0].line,
        "GET /v27.0/1/albums?fields=id,name,count,photo_count,video_count,can_upload,type,link,"
        "cover_photo%7Bid%7D,created_time,updated_time&limit=25&access_token=PAGETOKEN1 HTTP/1.0");
    // The answers hold three albums. The one with can_upload false is left out, so index 1 is
    // "Old" from the second answer page.
    ASSERT_EQ(g.Albums().size(), 2);
    EXPECT_EQ(g.Albums()[0].Id, QStringLiteral("1029384750"));
    EXPECT_EQ(g.Albums()[0].CoverPhotoId, QStringLiteral("1029384751"));
    EXPECT_EQ(g.Albums()[0].PhotoCount, 12);
    EXPECT_EQ(g.Albums()[0].CreatedTime, QStringLiteral("2026-04-02T10:11:12+0000"));
    EXPECT_EQ(g.Albums()[1].CoverPhotoId, QStringLiteral("9001"));
}

TEST(GraphRequests, AlbumCreationRefusedOnceIsNeverAskedAgain) {
    Script server([](const Request &) {
        // A code 100 with subcode 33 is expected to be classed as FeatureOff, and it also marks
        // album creation unavailable for this page.
        return Json(
            R"({"error":{"message":"Unsupported post request. Object with ID '1' does not exist, cannot be loaded due to missing permissions, or does not support this operation.",
            "type":"GraphMethodException","code":100,"error_subcode":33,"fbtrace_id":"AjPj2sQoTXX"}})",
            400);
    });
    TFacebookGraph g;
    Point(g, server.Base());
    g.SetPageAccessToken(QStringLiteral("1"), QStringLiteral("PAGETOKEN1"));
    Calls c;
    c.Watch(g);
    g.CreateAlbum(QStringLiteral("1"), QStringLiteral("Trip & more"), QStringLiteral("d"));
    ASSERT_TRUE(c.WaitEnd());
    EXPECT_EQ(c.Last(), csFailed);
    EXPECT_EQ(g.LastError().Class, TGraphFailure::FeatureOff);
    EXPECT_EQ(g.LastError().Subcode, 33);
    EXPECT_FALSE(g.AlbumCreationAvailable(QStringLiteral("1")));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].line, "POST /v27.0/1/albums?access_token=PAGETOKEN1 HTTP/1.0");
    // The form body encodes a space as '+' and '&' as %26, so "Trip & more" becomes Trip+%26+more.
    EXPECT_EQ(server.Requests()[0].body, "name=Trip+%26+more&description=d");

    // Clearing the log lets Describe compare only the second call's states.
    c.log.clear();
    g.CreateAlbum(QStringLiteral("1"), QStringLiteral("Again"));
    // Even without any request, the failure is reported asynchronously, after CreateAlbum has
    // returned.
    EXPECT_EQ(c.log.size(), 2u) << "the final state comes after the call returned";
    ASSERT_TRUE(c.WaitEnd());
    Settle(100);
    EXPECT_EQ(Describe(c.log),
              QStringLiteral("page/albums.create csBeforeConnect;page/albums.create "
                             "csConnecting;page/albums.create csFailed;"));
    EXPECT_EQ(g.LastError().Class, TGraphFailure::FeatureOff);
    // The earlier refusal is remembered for page "1", so the second call never reaches the server.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(GraphRequests, PhotoGoesAsMultipartWithSourceCaptionPublishedAndAltText) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("IMG_0001.jpg"));
    const QByteArray bytes = Noise(70000, 3);
    ASSERT_TRUE(WriteAll(file, bytes));
    // Both photo edges get an id. Only the page edge (the second return) also returns a post_id.
    Script server([](const Request &r) {
        if (r.Path().startsWith("/v27.0/55/photos"))
            return Json(R"({"id":"1029384760"})");
        return Json(R"({"id":"1029384760","post_id":"1_1029384761"})");
    });
    TFacebookGraph g;
    Point(g, server.Base());
    g.SetPageAccessToken(QStringLiteral("1"), QStringLiteral("PAGETOKEN1"));
    Calls c;
    c.Watch(g);
    qint64 lastDone = 0, lastTotal = 0;
    // Keeps only the latest progress report. The first upload's last report must show done equal
    // to total.
    g.OnProgressEvent = [&](QObject *, qint64 total, qint64 done) {
        lastDone = done;
        lastTotal = total;
    };
    // An empty album id sends the photo to the page's own photos edge. The true argument shows up
    // as published=true.
    g.UploadPhoto(QStringLiteral("1"), QString(), file, QStringLiteral("Harbour at dusk"), true,
                  QStringLiteral("Boats"));
    ASSERT_TRUE(c.WaitEnd());
    ASSERT_EQ(c.Last(), csSuccessed) << g.LastErrorReason().toStdString();
    EXPECT_EQ(g.LastPhoto().Id, QStringLiteral("1029384760"));
    EXPECT_EQ(g.LastPhoto().PostId, QStringLiteral("1_1029384761"));
    // The total counts the whole multipart body, so it is larger than the 70000 file bytes.
    EXPECT_GT(lastTotal, bytes.size());
    EXPECT_EQ(lastDone, lastTotal);

    const Request r = server.Requests().back();
    EXPECT_EQ(r.line, "POST /v27.0/1/photos?access_token=PAGETOKEN1 HTTP/1.0");
    // The fields go in this order: caption, published, alt_text_custom, and source last. The file
    // part is named after the file's base name and typed image/jpeg.
    const QByteArray expected =
        "--" + B +
        "\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nHarbour at dusk\r\n" + "--" +
        B + "\r\nContent-Disposition: form-data; name=\"published\"\r\n\r\ntrue\r\n" + "--" + B +
        "\r\nContent-Disposition: form-data; name=\"alt_text_custom\"\r\n\r\nBoats\r\n" + "--" + B +
        "\r\nContent-Disposition: form-data; name=\"source\"; filename=\"IMG_0001.jpg\"\r\n" +
        "Content-Type: image/jpeg\r\n\r\n" + bytes + "\r\n--" + B + "--\r\n";
    EXPECT_TRUE(r.body == expected);
    bool typed = false;
    // The boundary header must appear as one exact, trimmed header line.
    for (const QByteArray &h : r.headers)
        typed = typed || h == "Content-Type: multipart/form-data; boundary=" + B;
    EXPECT_TRUE(typed);

    // Into an album: the same fields, the album's edge, post_id optional.
    c.log.clear();
    g.UploadPhoto(QStringLiteral("1"), QStringLiteral("55"), file, QStringLiteral("c"), false);
    ASSERT_TRUE(c.WaitEnd());
    EXPECT_EQ(server.Requests().back().line,
              "POST /v27.0/55/photos?access_token=PAGETOKEN1 HTTP/1.0");
    // Passing false is sent as the text "false".
    EXPECT_TRUE(server.Requests().back().body.contains("name=\"published\"\r\n\r\nfalse\r\n"));
    // The album edge's answer has no post_id, so PostId is cleared rather than kept from the
    // previous upload.
    EXPECT_EQ(g.LastPhoto().PostId, QString());
}

TEST(GraphRequests, PhotoLinkFallsBackOnAnyError) {
    int n = 0;
    // The first request gets a link and every later one gets a code 10 error. Script calls are
    // serialized, so ++n needs no lock.
    Script server([&n](const Request &) {
        return ++n == 1
                   ? Json(
                         R"({"link":"https://www.facebook.com/photo.php?fbid=7&set=a.1&type=3","id":"7"})")
                   : Json(R"({"error":{"message":"(#10) needs pages_read_engagement","code":10}})",
                          400);
    });
    TFacebookGraph g;
    Point(g, server.Base());
    g.SetPageAccessToken(QStringLiteral("1"), QStringLiteral("PAGETOKEN1"));
    Calls c;
    c.Watch(g);
    g.GetPhotoLink(QStringLiteral("1"), QStringLiteral("7"));
    ASSERT_TRUE(c.WaitEnd());
    EXPECT_EQ(server.Requests()[0].line,
              "GET /v27.0/7?fields=link&access_token=PAGETOKEN1 HTTP/1.0");
    EXPECT_EQ(g.LastPhoto().Link,
              QStringLiteral("https://www.facebook.com/photo.php?fbid=7&set=a.1&type=3"));
    c.log.clear();
    g.GetPhotoLink(QStringLiteral("1"), QStringLiteral("8"));
    ASSERT_TRUE(c.WaitEnd());
    // A permission error on the link request still ends the call successfully.
    EXPECT_EQ(c.Last(), csSuccessed);
    // The fallback link is built from the photo id alone.
    EXPECT_EQ(g.LastPhoto().Link, QStringLiteral("https://www.facebook.com/photo.php?fbid=8"));
    // The error that caused the fallback is still reported through LastError.
    EXPECT_EQ(g.LastError().Class, TGraphFailure::PermissionMissing);
}

TEST(GraphRequests, TokensStayOutOfReasons) {
    Script server([](const Request &) {
        return Json(
            R"({"error":{"message":"Invalid token PAGETOKEN1 for USERTOKEN1?access_token=PAGETOKEN1","code":190,"error_subcode":463}})",
            400);
    });
    TFacebookGraph g;
    Point(g, server.Base());
    g.SetPageAccessToken(QStringLiteral("1"), QStringLiteral("PAGETOKEN1"));
    Calls c;
    c.Watch(g);
    g.GetAlbums(QStringLiteral("1"));
    ASSERT_TRUE(c.WaitEnd());
    EXPECT_EQ(g.LastError().Class, TGraphFailure::SignInAgain);
    EXPECT_FALSE(g.LastErrorReason().contains(QStringLiteral("PAGETOKEN1")));
    EXPECT_FALSE(g.LastErrorReason().contains(QStringLiteral("USERTOKEN1")));
}

// --- video ------------------------------------------------------------------------------

namespace {

// A chunked session as the server keeps it: windows of `window` bytes, bytes kept in order.
struct FakeVideo {
    // File size taken from the start phase. It caps every window end.
    qint64 size = 0;
    // Window length; each end_offset is at most this far past the bytes kept so far.
    qint64 window = 1024 * 1024;
    // The bytes of every accepted chunk, in order. Its size is the offset the fake expects next.
    QByteArray received;
    // Counts transfer requests from 1. Dropped connections never reach Serve, so they are not
    // counted.
    int transfers = 0;
    // Called for each transfer with its number and start offset. Returning an answer replaces
    // normal handling, and the chunk is then not kept.
    std::function<std::optional<Act>(int transfer, qint64 start)> fault;
    // Tells the phases apart by how the body begins: start and finish are form-encoded, and a GET
    // is the status query. Anything else is treated as a multipart transfer.
    Act Serve(const Request &r) {
        const QUrlQuery form(QString::fromUtf8(r.body));
        if (r.body.startsWith("upload_phase=start")) {
            size = form.queryItemValue(QStringLiteral("file_size")).toLongLong();
            // The first window ends at min(window, size). For a 3 MiB + 123 file, that is 1048576.
            return Json(
                "{\"video_id\":\"885457714883387\",\"start_offset\":\"0\",\"end_offset\":\"" +
                QByteArray::number(std::min(window, size)) +
                "\",\"upload_session_id\":\"1234567890\"}");
        }
        if (r.body.startsWith("upload_phase=finish"))
            return Json(R"({"success":true})");
        if (r.line.startsWith("GET "))
            return Json(
                R"({"status":{"video_status":"processing"},"permalink_url":"/1/videos/885457714883387/","id":"885457714883387"})");
        qint64 start = -1;
        QByteArray chunk;
        for (const Part &p : Parts(r.body)) {
            if (p.name == "start_offset")
                start = p.value.toLongLong();
            if (p.name == "video_file_chunk")
                chunk = p.value;
        }
        ++transfers;
        if (fault)
            if (std::optional<Act> a = fault(transfers, start))
                return *a;
        // A chunk that does not begin exactly at the bytes kept so far is refused with Mismatch,
        // and nothing is appended.
        if (start != received.size())
            return Mismatch();
        received += chunk;
        const qint64 next = received.size();
        // Once next reaches size, start and end are equal. With 3 MiB + 123 bytes, the client
        // moves on to finish after its fourth window.
        const qint64 end = std::min(size, next + window);
        return Json("{\"start_offset\":\"" + QByteArray::number(next) + "\",\"end_offset\":\"" +
                    QByteArray::number(end) + "\"}");
    }
    // The error_data names the fake's current window, from the bytes kept to at most one window
    // further. In the resume test, the client continues from there.
    Act Mismatch() const {
        const qint64 s = received.size();
        return Json(
            "{\"error\":{\"message\":\"There was a problem uploading your video. Please try "
            "again.\",\"type\":\"OAuthException\",\"code\":6001,\"error_data\":{\"start_"
            "offset\":" +
                QByteArray::number(s) +
                ",\"end_offset\":" + QByteArray::number(std::min(size, s + window)) +
                "},\"error_subcode\":1363037,\"is_transient\":false,\"fbtrace_id\":\"C\"}}",
            400);
    }
};

// Owns the temporary video file and the fake server state. It records every wait the client
// requests and every progress value.
struct VideoRig {
    QTemporaryDir dir;
    QString file;
    QByteArray bytes;
    FakeVideo video;
    std::vector<int> delays;
    Calls calls;
    std::vector<qint64> progress;

    explicit VideoRig(int size) {
        file = dir.filePath(QStringLiteral("clip.mov"));
        bytes = Noise(size, 9);
        WriteAll(file, bytes);
    }
    void Prepare(TFacebookGraph &g, const QString &base) {
        Point(g, base);
        g.SetPageAccessToken(QStringLiteral("1"), QStringLiteral("PAGETOKEN1"));
        calls.Watch(g);
        // Records each requested wait, then runs the step on the next event-loop turn. Retries
        // therefore happen without waiting real time. Passing &g as the context means Qt drops the
        // step if the graph is destroyed first.
        g.SetDelayFunction([this, &g](int ms, std::function<void()> step) {
            delays.push_back(ms);
            QTimer::singleShot(0, &g, std::move(step));
        });
        g.OnProgressEvent = [this](QObject *, qint64, qint64 done) { progress.push_back(done); };
    }
};

} // namespace

TEST(GraphVideo, PhasesGoOutAsTheServerNamesThem) {
    // 3 MiB + 123 bytes gives windows of 1, 1, 1 MiB and 123 bytes. That makes four transfers
    // between start and finish.
    VideoRig rig(3 * 1024 * 1024 + 123);
    Script server([&rig](const Request &r) { return rig.video.Serve(r); });
    TFacebookGraph g;
    rig.Prepare(g, server.Base());
    g.UploadVideo(QStringLiteral("1"), rig.file, QStringLiteral("Harbour"),
                  QStringLiteral("At dusk"));
    ASSERT_TRUE(rig.calls.WaitEnd());
    ASSERT_EQ(rig.calls.Last(), csSuccessed) << g.LastErrorReason().toStdString();
    EXPECT_TRUE(rig.video.received == rig.bytes);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 7u); // start, 4 windows, finish, link
    EXPECT_EQ(requests[0].line, "POST /v27.0/1/videos?access_token=PAGETOKEN1 HTTP/1.0");
    EXPECT_EQ(requests[0].body,
              "upload_phase=start&file_size=" + QByteArray::number(rig.bytes.size()));
    // The second transfer starts at 1048576, right after the first window.
    const std::vector<Part> parts = Parts(requests[2].body);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "upload_phase");
    EXPECT_EQ(parts[0].value, "transfer");
    EXPECT_EQ(parts[1].name, "upload_session_id");
    EXPECT_EQ(parts[1].value, "1234567890");
    EXPECT_EQ(parts[2].name, "start_offset");
    EXPECT_EQ(parts[2].value, "1048576");
    EXPECT_EQ(parts[3].name, "video_file_chunk");
    EXPECT_TRUE(parts[3].head.contains("filename=\"clip.mov\""));
    EXPECT_EQ(parts[3].value.size(), 1024 * 1024);
    // Title and description go with the finish phase, together with published=true.
    EXPECT_EQ(requests[5].body,
              "upload_phase=finish&upload_session_id=1234567890&title=Harbour&description=At+dusk&"
              "published=true");
    EXPECT_EQ(requests[6].line, "GET /v27.0/885457714883387?fields=status,permalink_url&"
                                "access_token=PAGETOKEN1 HTTP/1.0");
    EXPECT_EQ(g.LastVideo().Id, QStringLiteral("885457714883387"));
    // The permalink in the answer is a relative path, and the client prefixes it with the site
    // address.
    EXPECT_EQ(g.LastVideo().Link,
              QStringLiteral("https://www.facebook.com/1/videos/885457714883387/"));
    EXPECT_EQ(g.LastVideo().Status, QStringLiteral("processing"));
    ASSERT_FALSE(rig.progress.empty());
    // Progress never goes backwards and ends at the full file size.
    EXPECT_TRUE(std::is_sorted(rig.progress.begin(), rig.progress.end()));
    EXPECT_EQ(rig.progress.back(), rig.bytes.size());
    EXPECT_EQ(Finals(rig.calls.log), 1);
}

TEST(GraphVideo, MismatchResumesAndTransientFailuresAreRetriedTwice) {
    // This 5 MiB trace fits the expected waits. Transfer 3 loses a window and answers with a
    // mismatch. The 5th connection, which is the resend, is dropped, giving the first 5000 wait.
    // Transfer 4 succeeds. Transfers 5 and 6 get 1363030, giving 5000 and then 15000. Transfer 7
    // passes.
    VideoRig rig(5 * 1024 * 1024);
    // 3rd transfer: the server lost a window and says where it stands; the next request is
    // cut off mid-body; later a chunk meets 1363030 twice before it passes.
    rig.video.fault = [&rig](int n, qint64) -> std::optional<Act> {
        if (n == 3) {
            rig.video.received.chop(1024 * 1024);
            return rig.video.Mismatch();
        }
        if (n == 5 || n == 6)
            return Json(
                R"({"error":{"message":"Your video upload timed out before it could be completed.","type":"OAuthException","code":6001,"error_subcode":1363030,"fbtrace_id":"x"}})",
                400);
        return std::nullopt;
    };
    Script server([&rig](const Request &r) { return rig.video.Serve(r); });
    // The 5th connection is cut off before the fake sees it, so FakeVideo's transfer numbers lag
    // the connection count from then on.
    server.DropRequest(5); // start, 3 transfers, then this one
    TFacebookGraph g;
    rig.Prepare(g, server.Base());
    g.UploadVideo(QStringLiteral("1"), rig.file, QStringLiteral("t"), QString());
    ASSERT_TRUE(rig.calls.WaitEnd());
    ASSERT_EQ(rig.calls.Last(), csSuccessed) << g.LastErrorReason().toStdString();
    EXPECT_TRUE(rig.video.received == rig.bytes);
    EXPECT_EQ(rig.delays, (std::vector<int>{5000, 5000, 15000}));
    EXPECT_EQ(Finals(rig.calls.log), 1);
}

TEST(GraphVideo, APermanentErrorOrATransientOneTooOftenEndsTheCall) {
    const struct {
        const char *what;
        QByteArray body;
        TGraphFailure cls;
        std::vector<int> delays;
    } cases[] = {
        {"permanent",
         R"({"error":{"message":"Invalid parameter","type":"OAuthException","code":100,"fbtrace_id":"x"}})",
         TGraphFailure::Permanent,
         {}},
        {"transient three times",
         R"({"error":{"message":"busy","code":6001,"error_subcode":1363019,"fbtrace_id":"x"}})",
         TGraphFailure::Transient,
         {5000, 15000}},
    };
    for (const auto &c : cases) {
        VideoRig rig(3 * 1024 * 1024);
        // From the second transfer on, every transfer gets this case's error. c and rig outlive
        // the server within the loop body.
        rig.video.fault = [&c](int n, qint64) -> std::optional<Act> {
            if (n >= 2)
                return Json(c.body, 400);
            return std::nullopt;
        };
        Script server([&rig](const Request &r) { return rig.video.Serve(r); });
        TFacebookGraph g;
        rig.Prepare(g, server.Base());
        g.UploadVideo(QStringLiteral("1"), rig.file, QStringLiteral("t"), QString());
        ASSERT_TRUE(rig.calls.WaitEnd()) << c.what;
        Settle(100);
        EXPECT_EQ(rig.calls.Last(), csFailed) << c.what;
        EXPECT_EQ(Finals(rig.calls.log), 1) << c.what;
        EXPECT_EQ(g.LastError().Class, c.cls) << c.what;
        EXPECT_FALSE(g.LastErrorReason().isEmpty()) << c.what;
        // A permanent error ends the call with no wait. A transient error is retried after 5000
        // and 15000, and the third failure ends the call.
        EXPECT_EQ(rig.delays, c.delays) << c.what;
    }
}

TEST(GraphVideo, GoneVideoHostMovesTheSessionToTheGraphHostOnce) {
    VideoRig rig(2 * 1024 * 1024 + 5);
    Script graph([&rig](const Request &r) { return rig.video.Serve(r); });
    int gone = 0;
    // Every request to the video host gets an empty 404.
    Script videoHost([&gone](const Request &) {
        ++gone;
        return Json("", 404);
    });
    TFacebookGraph g;
    rig.Prepare(g, graph.Base());
    // Overrides the video base that Prepare set, so the upload begins on videoHost.
    g.SetGraphVideoURL(videoHost.Base());
    g.UploadVideo(QStringLiteral("1"), rig.file, QStringLiteral("t"), QString());
    ASSERT_TRUE(rig.calls.WaitEnd());
    ASSERT_EQ(rig.calls.Last(), csSuccessed) << g.LastErrorReason().toStdString();
    // Only one request reaches the video host. After its 404, the rest of the session goes to the
    // graph host and never returns.
    EXPECT_EQ(gone, 1);
    EXPECT_TRUE(rig.video.received == rig.bytes);
}

TEST(GraphVideo, AbortEndsEverythingWithoutAFinalState) {
    VideoRig rig(3 * 1024 * 1024);
    // The first transfer gets a 1363030 answer, so the client asks for a wait before retrying.
    rig.video.fault = [](int n, qint64) -> std::optional<Act> {
        if (n == 1)
            return Json(R"({"error":{"message":"busy","code":6001,"error_subcode":1363030}})", 400);
        return std::nullopt;
    };
    Script server([&rig](const Request &r) { return rig.video.Serve(r); });
    TFacebookGraph g;
    rig.Prepare(g, server.Base());
    std::function<void()> pending;
    // Replaces the rig's delay function: the retry step is stored instead of run, so the test
    // decides when it fires.
    g.SetDelayFunction([&pending](int, std::function<void()> step) { pending = std::move(step); });
    g.UploadVideo(QStringLiteral("1"), rig.file, QStringLiteral("t"), QString());
    ASSERT_TRUE(WaitFor([&] { return bool(pending); }));
    g.Abort();
    // The retry runs after Abort. It must send nothing and report no state.
    pending();
    Settle(300);
    EXPECT_EQ(Finals(rig.calls.log), 0);
    // Only the start request and the one failed transfer reached the server.
    EXPECT_EQ(server.Requests().size(), 2u);
}
