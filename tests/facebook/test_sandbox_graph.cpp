// The sandbox's versioned Graph interface, over raw HTTP: the shapes of its answers,
// paging, photos, chunked videos, faults and the sign-in dialog.

#include "FacebookSandbox.h"
#include "FacebookTestSupport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using nlohmann::json;

// Page ids are kept as strings because the answers carry ids as JSON strings, and the tests
// compare them against those values directly.
const std::string kHarbour = "10160000000000101"; // Alice's, every task, albums
const std::string kBakery = "10160000000000202";  // Alice's, album list refused
const std::string kMarsh = "10160000000000303";   // Bob's, without CREATE_CONTENT
// The first album on kHarbour's list. Posting a photo to this id puts it in that album, which
// raises the album's count from 12 to 13 in the photo test.
const std::string kSpringFair = "10160000000001001";

// Encodes a square of one colour as PNG in memory and returns the raw bytes, so uploads need no
// file on disk. Stored files are compared with these bytes exactly.
std::string Png(int size = 24) {
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string Path(const std::string &url) {
    const QUrl u(Q(url));
    QString path = u.path(QUrl::FullyEncoded);
    if (u.hasQuery())
        path += u'?' + u.query(QUrl::FullyEncoded);
    return path.toStdString();
}

// Each test gets a fresh data directory and a started sandbox, plus one client on its port that
// sends the secret header on every request. The first two accounts' user tokens and kHarbour's
// Page token are fetched before the test body runs.
class GraphSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs against a missing
        // directory or a sandbox that failed to start.
        ASSERT_TRUE(data.isValid());
        // The sandbox keeps its files under this directory. The tests later read session files
        // from its "files/incoming" subfolder.
        service = std::make_unique<sandbox::FacebookSandbox>(data.path().toStdString());
        ASSERT_TRUE(service->Start()) << service->ErrorText();
        http = std::make_unique<httplib::Client>("127.0.0.1", service->Port());
        // The control addresses want the run's secret; Graph's own routes ignore it.
        http->set_default_headers({{sandbox::FacebookSandbox::SecretHeader(), service->Secret()}});
        // Assumes Accounts() lists at least two entries, in the order whose names the first test
        // checks.
        alice = service->Accounts()[0].token;
        bob = service->Accounts()[1].token;
        // An empty token would mean the first account has no access to kHarbour. Every test relies
        // on that access, so this is asserted here.
        harbourToken = service->PageToken(alice, kHarbour);
        ASSERT_FALSE(harbourToken.empty());
    }

    // Appends the token as a query parameter, using "?" or "&" depending on whether the path
    // already has a query. "/v27.0/me" becomes "/v27.0/me?access_token=T", and
    // "/v27.0/me?fields=id" becomes "/v27.0/me?fields=id&access_token=T".
    httplib::Result Get(const std::string &path, const std::string &token) {
        return http->Get(path + (path.find('?') == std::string::npos ? "?" : "&") +
                         "access_token=" + token);
    }
    // A failed connection gives null. A body that is not JSON gives a discarded value instead of
    // throwing, so a broken answer shows up as a failed expectation rather than an exception.
    static json Body(const httplib::Result &r) {
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    // The target may be a Page id or an album id. The token travels in the query string, not as a
    // form field.
    httplib::Result PostPhoto(const std::string &target, const std::string &token,
                              httplib::MultipartFormDataItems items) {
        return http->Post("/v27.0/" + target + "/photos?access_token=" + token, items);
    }
    // Always posts to kHarbour's videos edge, with the token appended as the last form field. The
    // items are taken by value, so the caller's list is left untouched. A separate client lets a
    // test reach the sandbox under another host name.
    httplib::Result Video(const std::string &token, httplib::MultipartFormDataItems items,
                          httplib::Client *client = nullptr) {
        items.push_back({"access_token", token, "", ""});
        return (client ? client : http.get())->Post("/v27.0/" + kHarbour + "/videos", items);
    }
    // Every item of a list, following paging.next.
    std::vector<json> All(const std::string &first, int *answers) {
        std::vector<json> items;
        std::string next = first;
        *answers = 0;
        // The cap of 50 answers stops a next link that never ends from hanging the test.
        while (!next.empty() && *answers < 50) {
            const json page = Body(http->Get(Path(next)));
            ++*answers;
            for (const json &item : page["data"])
                items.push_back(item);
            // A missing paging object or a missing next key both yield an empty string, which ends
            // the loop.
            next = page.contains("paging") ? page["paging"].value("next", "") : "";
        }
        return items;
    }
    // A subcode of 0 means "absent", because value() falls back to 0. ASSERT_TRUE here only
    // returns from this helper, and the calling test carries on.
    static void ExpectError(const httplib::Result &r, int code, int subcode) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        const json e = json::parse(r->body)["error"];
        EXPECT_EQ(e["code"], code) << r->body;
        EXPECT_EQ(e.value("error_subcode", 0), subcode) << r->body;
        EXPECT_TRUE(e["message"].is_string());
        EXPECT_TRUE(e["type"].is_string());
        EXPECT_TRUE(e["fbtrace_id"].is_string());
        // rfind with position 0 is a starts-with test. A missing header gives an empty string, so
        // the result is npos and the expectation fails.
        EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("OAuth \"Facebook Platform\"", 0),
                  0u);
    }

    // Declared before the sandbox, so it is destroyed after it. The sandbox, which keeps its files
    // inside this directory, is torn down before the directory is removed.
    QTemporaryDir data;
    std::unique_ptr<sandbox::FacebookSandbox> service;
    std::unique_ptr<httplib::Client> http;
    std::string alice, bob, harbourToken;
};

TEST_F(GraphSandbox, PersonPermissionsAndPagesAnswerInFacebooksShapes) {
    // Any version, echoed; the same under /graph/; the token in the header too.
    const auto me = Get("/v27.0/me?fields=id,name,picture", alice);
    ASSERT_TRUE(me);
    // The version named in the path is echoed back in this header unless servedVersion overrides
    // it, as shown a few lines below.
    EXPECT_EQ(me->get_header_value("facebook-api-version"), "v27.0");
    EXPECT_FALSE(me->get_header_value("x-fb-trace-id").empty());
    EXPECT_FALSE(me->get_header_value("X-App-Usage").empty());
    const json person = Body(me);
    EXPECT_EQ(person["id"], "100001");
    EXPECT_EQ(person["name"], "Alice Finch");
    EXPECT_EQ(person["picture"]["data"]["is_silhouette"], false);
    EXPECT_EQ(Get("/graph/v3.1/me", alice)->get_header_value("facebook-api-version"), "v3.1");
    // The token can also travel as "Authorization: OAuth <token>", with no query parameter at all.
    EXPECT_EQ(Body(http->Get("/v27.0/me", {{"Authorization", "OAuth " + bob}}))["name"],
              "Bob Marsh");
    sandbox::GraphOptions upgraded;
    upgraded.servedVersion = "v28.0";
    service->SetGraphOptions(upgraded);
    EXPECT_EQ(Get("/v27.0/me", alice)->get_header_value("facebook-api-version"), "v28.0");
    // Returns the options to their defaults, so the rest of this test sees the requested version
    // echoed again.
    service->ResetControls();

    // Permissions as the sign-in left them.
    const std::string noVideo = service->IssueGraphToken(
        "alice@example.com", {"pages_show_list", "pages_manage_posts", "publish_video"},
        {"publish_video"});
    const json perms = Body(Get("/v27.0/me/permissions", noVideo));
    std::map<std::string, std::string> status;
    // Maps each permission to its status, so a permission missing from the answer reads as an
    // empty string.
    for (const json &p : perms["data"])
        status[p["permission"]] = p["status"];
    EXPECT_EQ(status["pages_manage_posts"], "granted");
    EXPECT_EQ(status["publish_video"], "declined");

    // Pages with their own tokens and tasks; ids are strings.
    const json pages =
        Body(Get("/v27.0/me/accounts?fields=id,name,access_token,tasks,category,picture", alice));
    ASSERT_EQ(pages["data"].size(), 2u) << pages.dump();
    // The order of the list is fixed: kHarbour comes first.
    EXPECT_EQ(pages["data"][0]["id"], kHarbour);
    EXPECT_EQ(pages["data"][0]["access_token"], harbourToken);
    EXPECT_TRUE(pages["data"][0]["picture"]["data"]["url"].is_string());
    EXPECT_NE(pages["data"][1]["access_token"], harbourToken);
    EXPECT_FALSE(pages["paging"].contains("next")); // one answer holds them all
    const json bobs = Body(Get("/v27.0/me/accounts", bob));
    ASSERT_EQ(bobs["data"].size(), 1u);
    const json tasks = bobs["data"][0]["tasks"];
    // std::find returns end() when the value is absent, so this checks that the second account's
    // only Page lacks CREATE_CONTENT.
    EXPECT_EQ(std::find(tasks.begin(), tasks.end(), "CREATE_CONTENT"), tasks.end());
    EXPECT_TRUE(bobs["data"][0]["category_list"].is_array());
    const std::string carol = service->IssueGraphToken("carol@example.com", {"pages_show_list"});
    // An account with no Pages gets an empty data array, not a missing key.
    EXPECT_EQ(Body(Get("/v27.0/me/accounts", carol))["data"], json::array());
    // A Page token is the Page when it asks for "me".
    EXPECT_EQ(Body(Get("/v27.0/me", harbourToken))["id"], kHarbour);

    // Unknown and expired tokens.
    ExpectError(Get("/v27.0/me", "nonsense"), 190, 463);
    service->ExpireToken(alice);
    ExpectError(Get("/v27.0/me", alice), 190, 463);
    // Expiring the user token also invalidates the Page token obtained through it.
    ExpectError(Get("/v27.0/" + kHarbour + "/albums", harbourToken), 190, 463);
}

TEST_F(GraphSandbox, SixtyPagesAndOneHundredThirtyAlbumsArriveOverSeveralAnswers) {
    // The 58 generated Pages plus the two seeded ones give 60. With limit=25 that takes 25 + 25 +
    // 10, so three answers.
    service->SetGeneratedPages("alice@example.com", 58);
    int answers = 0;
    const std::vector<json> pages =
        All("/v27.0/me/accounts?limit=25&access_token=" + alice, &answers);
    EXPECT_EQ(answers, 3);
    std::set<std::string> ids;
    for (const json &p : pages)
        ids.insert(p["id"].get<std::string>());
    // The set removes duplicates, so a count of 60 proves no Page was repeated across answers and
    // none was skipped.
    EXPECT_EQ(ids.size(), 60u);
    // The next address is absolute and keeps the call's own parameters.
    const json first = Body(Get("/v27.0/me/accounts?limit=25", alice));
    const std::string next = first["paging"]["next"];
    EXPECT_EQ(next.rfind(service->GraphHostURL() + "v27.0/me/accounts?", 0), 0u) << next;
    EXPECT_NE(next.find("after="), std::string::npos);
    EXPECT_TRUE(first["paging"]["cursors"]["after"].is_string());
    // A generated Page's token publishes like any other.
    const std::string generated = pages.back()["id"];
    EXPECT_EQ(PostPhoto(generated, pages.back()["access_token"],
                        {{"source", Png(), "a.png", "image/png"}})
                  ->status,
              200);

    // The 125 generated albums plus kHarbour's own give 130. With limit=25 that takes five full
    // answers and one of 5, so six answers.
    service->SetGeneratedAlbums(kHarbour, 125);
    const std::vector<json> albums =
        All("/v27.0/" + kHarbour +
                "/albums?fields=id,name,count,photo_count,video_count,can_upload,type,link,"
                "cover_photo%7Bid%7D,created_time,updated_time&limit=25&access_token=" +
                harbourToken,
            &answers);
    EXPECT_EQ(albums.size(), 130u);
    EXPECT_EQ(answers, 6);
    const json &spring = albums[0];
    EXPECT_EQ(spring["id"], kSpringFair);
    EXPECT_EQ(spring["count"], 12);
    EXPECT_EQ(spring["can_upload"], true);
    EXPECT_EQ(spring["type"], "normal");
    EXPECT_EQ(spring["cover_photo"], (json{{"id", "10160000000002001"}}));
    EXPECT_EQ(spring["created_time"], "2026-04-02T10:11:12+0000");
    EXPECT_EQ(albums[2]["can_upload"], false);       // the profile pictures
    EXPECT_FALSE(albums[4].contains("cover_photo")); // an empty album has none
    // The cover as a bare id, when switched.
    sandbox::GraphOptions bare;
    bare.coverAsId = true;
    service->SetGraphOptions(bare);
    EXPECT_EQ(Body(Get("/v27.0/" + kHarbour + "/albums?fields=cover_photo",
                       harbourToken))["data"][0]["cover_photo"],
              "10160000000002001");
    // The cover's picture is served.
    const auto cover = http->Get("/v27.0/10160000000002001/picture");
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->status, 302);
    // The redirect points back into the sandbox, so Path() lets the same client fetch it.
    const auto jpeg = http->Get(Path(cover->get_header_value("Location")));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->get_header_value("Content-Type"), "image/jpeg");
    // The other Page refuses its album list.
    const auto refused = Get("/v27.0/" + kBakery + "/albums", service->PageToken(alice, kBakery));
    // An album list refused by a Page uses code 100 with subcode 33, and its error type differs
    // from that of the other errors.
    ExpectError(refused, 100, 33);
    EXPECT_EQ(Body(refused)["error"]["type"], "GraphMethodException");
}

TEST_F(GraphSandbox, PagePictureRedirectsOrAnswersItsAddress) {
    const auto redirect = http->Get("/v27.0/" + kHarbour + "/picture?type=large");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    // With redirect=0 the same address answers JSON naming the image URL, instead of redirecting
    // to it.
    const json direct = Body(http->Get("/v27.0/" + kHarbour + "/picture?redirect=0&type=large"));
    EXPECT_EQ(direct["data"]["width"], 200);
    EXPECT_EQ(direct["data"]["url"], redirect->get_header_value("Location"));
    // FF D8 is the JPEG start-of-image marker, so the served bytes are a real JPEG.
    EXPECT_EQ(http->Get(Path(direct["data"]["url"]))->body.substr(0, 2), "\xff\xd8");
}

TEST_F(GraphSandbox, AlbumCreationIsRefusedUnlessSwitchedOn) {
    const auto refused =
        http->Post("/v27.0/" + kHarbour + "/albums", "name=Trip&access_token=" + harbourToken,
                   "application/x-www-form-urlencoded");
    ExpectError(refused, 100, 33);
    // Only the beginning of the message is fixed: the sentence that starts it with the Page id in
    // quotes.
    EXPECT_EQ(Body(refused)["error"]["message"].get<std::string>().rfind(
                  "Unsupported post request. Object with ID '" + kHarbour + "'", 0),
              0u);
    sandbox::GraphOptions on;
    on.albumCreation = true;
    // With album creation switched on, the new album's id can be read back like any object.
    service->SetGraphOptions(on);
    const json made =
        Body(http->Post("/v27.0/" + kHarbour + "/albums", "name=Trip&access_token=" + harbourToken,
                        "application/x-www-form-urlencoded"));
    ASSERT_TRUE(made["id"].is_string()) << made.dump();
    const json listed = Body(Get("/v27.0/" + made["id"].get<std::string>(), harbourToken));
    EXPECT_EQ(listed["name"], "Trip");
}

TEST_F(GraphSandbox, PhotosAreKeptByteForByteAndAnswerTheirLinks) {
    const std::string png = Png();
    const auto posted = PostPhoto(kHarbour, harbourToken,
                                  {{"caption", "Harbour at dusk", "", ""},
                                   {"published", "true", "", ""},
                                   {"alt_text_custom", "Boats", "", ""},
                                   {"source", png, "IMG_0001.png", "image/png"}});
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 200) << posted->body;
    const json answer = Body(posted);
    // The post_id starts with the Page id followed by an underscore, which is checked next.
    const std::string id = answer["id"], post = answer["post_id"];
    EXPECT_EQ(post.rfind(kHarbour + "_", 0), 0u);
    // The stored file must match the uploaded bytes exactly, with no re-encoding.
    EXPECT_EQ(ReadAll(Q(service->GraphFilePath(id))).toStdString(), png);
    // State() exposes what the sandbox kept. Index 0 is this first upload, with the caption, alt
    // text and the file name as sent.
    const json kept = service->State()["graph"]["photos"][0];
    EXPECT_EQ(kept["caption"], "Harbour at dusk");
    EXPECT_EQ(kept["alt_text_custom"], "Boats");
    EXPECT_EQ(kept["original_name"], "IMG_0001.png");

    const std::string link = Body(Get("/v27.0/" + id + "?fields=link", harbourToken))["link"];
    EXPECT_NE(link.find("photo.php?fbid=" + id), std::string::npos);
    // The photo's link serves a page that shows the caption.
    EXPECT_NE(http->Get(Path(link))->body.find("Harbour at dusk"), std::string::npos);
    const std::string permalink =
        Body(Get("/v27.0/" + post + "?fields=permalink_url", harbourToken))["permalink_url"];
    EXPECT_EQ(http->Get(Path(permalink))->status, 200) << permalink;
    EXPECT_NE(http->Get("/")->body.find(id), std::string::npos); // listed on the index

    // Into an album, with another file part name; unpublished answers only the id.
    const json inAlbum =
        Body(PostPhoto(kSpringFair, harbourToken, {{"picture", png, "picture", "image/png"}}));
    EXPECT_TRUE(inAlbum["post_id"].is_string());
    EXPECT_EQ(
        Body(Get("/v27.0/" + kHarbour + "/albums?fields=count", harbourToken))["data"][0]["count"],
        13);
    const json unpublished = Body(PostPhoto(
        kHarbour, harbourToken, {{"published", "false", "", ""}, {"source", png, "b.png", ""}}));
    // With published=false the answer holds a single key, the id, and no post_id.
    EXPECT_EQ(unpublished.size(), 1u) << unpublished.dump();

    // Every row must fail: ExpectError requires status 400, and the rows with code 200 are
    // permission refusals. The rows whose subcode is 1366046 also carry the text shown to the
    // user.
    struct Case {
        const char *what;
        std::string target, token;
        httplib::MultipartFormDataItems items;
        int code, subcode;
    } cases[] = {
        {"too big",
         kHarbour,
         harbourToken,
         {{"source", Noise(4000001, 3).toStdString(), "big.jpg", "image/jpeg"}},
         100,
         1366046},
        {"not a picture",
         kHarbour,
         harbourToken,
         {{"source", "not an image", "x.jpg", "image/jpeg"}},
         100,
         1366046},
        {"no file part", kHarbour, harbourToken, {{"caption", "nothing", "", ""}}, 324, 0},
        {"user token", kHarbour, alice, {{"source", png, "a.png", ""}}, 200, 0},
        {"no CREATE_CONTENT",
         kMarsh,
         service->PageToken(bob, kMarsh),
         {{"source", png, "a.png", ""}},
         200,
         0},
        {"other Page's token", kBakery, harbourToken, {{"source", png, "a.png", ""}}, 200, 0},
        {"unknown token", kHarbour, "nonsense", {{"source", png, "a.png", ""}}, 190, 463},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = PostPhoto(c.target, c.token, c.items);
        ExpectError(r, c.code, c.subcode);
        if (c.subcode == 1366046) {
            const json e = Body(r)["error"];
            EXPECT_EQ(e["error_user_title"], "Can't Read Files");
            EXPECT_EQ(e["error_user_msg"],
                      "Your photos couldn't be uploaded. Photos should be less "
                      "than 4 MB and saved as JPG, PNG, GIF or TIFF files.");
            EXPECT_EQ(e["is_transient"], false);
        }
    }
    // Only the three accepted uploads above are kept: the first photo, the album photo and the
    // unpublished one. No refused row added a photo.
    EXPECT_EQ(service->State()["graph"]["photos"].size(), 3u);
}

TEST_F(GraphSandbox, ChunkedVideoArrivesInTheWindowsTheServerNames) {
    const std::string clip = Noise(7 * 1048576 + 123, 9).toStdString();
    // Through the video host name.
    httplib::Client videoHost("localhost", service->Port());
    const auto started = Video(
        harbourToken,
        {{"upload_phase", "start", "", ""}, {"file_size", std::to_string(clip.size()), "", ""}},
        &videoHost);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    const json start = Body(started);
    // Offsets in these answers are strings, while the error_data further down carries them as
    // numbers.
    EXPECT_EQ(start["start_offset"], "0");
    EXPECT_EQ(start["end_offset"], "1048576");
    const std::string session = start["upload_session_id"], videoId = start["video_id"];

    // Sends bytes [from, to) of the clip, naming `from` as start_offset.
    auto transfer = [&](long long from, long long to, const std::string &sessionId) {
        return Video(harbourToken,
                     {{"upload_phase", "transfer", "", ""},
                      {"upload_session_id", sessionId, "", ""},
                      {"start_offset", std::to_string(from), "", ""},
                      {"video_file_chunk", clip.substr(size_t(from), size_t(to - from)), "chunk",
                       "application/octet-stream"}},
                     &videoHost);
    };
    // A wrong start answers the window the server expects, with numbers.
    const auto wrong = transfer(4096, 4096 + 1048576, session);
    ExpectError(wrong, 6001, 1363037);
    EXPECT_EQ(Body(wrong)["error"]["error_data"],
              (json{{"start_offset", 0}, {"end_offset", 1048576}}));
    // An unknown session id gets a different subcode than a wrong offset.
    ExpectError(transfer(0, 1048576, "999"), 6001, 1363030);

    std::vector<std::pair<std::string, std::string>> windows;
    long long from = 0, to = 1048576;
    // Follows whatever window each answer names until start equals end. An ASSERT failing inside
    // the loop ends the whole test.
    while (from < to) {
        const auto r = transfer(from, to, session);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const json w = Body(r);
        windows.emplace_back(w["start_offset"], w["end_offset"]);
        from = std::stoll(w["start_offset"].get<std::string>());
        to = std::stoll(w["end_offset"].get<std::string>());
    }
    const std::string size = std::to_string(clip.size());
    // After the first 1 MiB window the server widens the next one to 5 MiB (1048576 to 6291456).
    // The following window runs to the file size, and the final answer gives start equal to end.
    EXPECT_EQ(windows, (std::vector<std::pair<std::string, std::string>>{
                           {"1048576", "6291456"}, {"6291456", size}, {size, size}}));
    const auto finished = Video(harbourToken, {{"upload_phase", "finish", "", ""},
                                               {"upload_session_id", session, "", ""},
                                               {"title", "Harbour", "", ""},
                                               {"description", "Boats at dusk", "", ""}});
    EXPECT_EQ(Body(finished), (json{{"success", true}}));
    // The finished file must equal the clip, so every chunk was written at its own offset.
    EXPECT_EQ(ReadAll(Q(service->GraphFilePath(videoId))).toStdString(), clip);
    EXPECT_EQ(service->State()["graph"]["videos"][0]["title"], "Harbour");

    // Processing, then ready at the third look; the address is relative.
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const json v =
            Body(Get("/v27.0/" + videoId + "?fields=status,permalink_url", harbourToken));
        seen.push_back(v["status"]["video_status"]);
        // The permalink is a relative address built from the Page id and the video id.
        EXPECT_EQ(v["permalink_url"], "/" + kHarbour + "/videos/" + videoId + "/");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"processing", "processing", "ready"}));

    // The video host name can be switched off; the Graph host still serves.
    sandbox::GraphOptions gone;
    gone.videoHostStatus = 410;
    service->SetGraphOptions(gone);
    EXPECT_EQ(videoHost.Get("/v27.0/me?access_token=" + alice)->status, 410);
    EXPECT_EQ(Get("/v27.0/me", alice)->status, 200);
}

TEST_F(GraphSandbox, FaultsHitTheCallTheyNameInEveryClass) {
    // One row per class of answer the client tells apart.
    struct Row {
        const char *preset;
        int code, subcode;
        bool transient;
    } rows[] = {
        {"unknown", 1, 0, true},
        {"app_limit", 4, 0, true},
        {"page_limit", 32, 0, true},
        {"buc_limit", 80001, 0, true},
        {"blocked", 368, 0, false},
        {"too_fast", 368, 1390008, false},
        {"checkpoint", 190, 459, false},
        {"no_role", 190, 492, false},
        {"permission", 200, 0, false},
        {"capability", 3, 0, false},
        {"deprecated", 12, 0, false},
        {"bad_image", 100, 1366046, false},
        {"duplicate", 506, 0, false},
        {"already_posted", 100, 1366051, false},
        {"upload_timeout", 6001, 1363030, false},
        {"transient_flag", 100, 0, true},
    };
    // Each row schedules one fault for the second call. The calls before and after it must
    // succeed, which shows the fault fires exactly once.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.preset);
        sandbox::GraphFault f;
        f.route = "me";
        f.at = 2; // the second call from now
        f.preset = row.preset;
        service->FailGraph(f);
        EXPECT_EQ(Get("/v27.0/me", alice)->status, 200);
        const auto r = Get("/v27.0/me", alice);
        ExpectError(r, row.code, row.subcode);
        EXPECT_EQ(Body(r)["error"]["is_transient"], row.transient);
        EXPECT_EQ(Get("/v27.0/me", alice)->status, 200);
    }

    // Usage headers at 85 % and 100 % with the wait; the status can be other than 400.
    sandbox::GraphFault usage;
    usage.route = "albums";
    usage.kind = sandbox::GraphFault::Answer;
    // The header checks below show the order: app 85, business use case 100, Page 85, and 12 as
    // the business use case's estimated wait.
    usage.usage = {85, 100, 85, 12};
    service->FailGraph(usage);
    const auto heavy = Get("/v27.0/" + kHarbour + "/albums", harbourToken);
    ASSERT_TRUE(heavy);
    // An Answer fault changes only the usage headers. The call itself still succeeds.
    EXPECT_EQ(heavy->status, 200);
    EXPECT_EQ(json::parse(heavy->get_header_value("X-App-Usage"))["call_count"], 85);
    EXPECT_EQ(json::parse(heavy->get_header_value("X-Page-Usage"))["call_count"], 85);
    const json buc = json::parse(heavy->get_header_value("X-Business-Use-Case-Usage"));
    // The business use case header is keyed by the Page id and holds an array of entries.
    EXPECT_EQ(buc[kHarbour][0]["call_count"], 100);
    EXPECT_EQ(buc[kHarbour][0]["estimated_time_to_regain_access"], 12);
    EXPECT_EQ(buc[kHarbour][0]["type"], "pages");

    // A Raw fault answers exactly the given status and body, without the Graph error shape.
    sandbox::GraphFault raw;
    raw.route = "me";
    raw.kind = sandbox::GraphFault::Raw;
    raw.status = 503;
    raw.body = "upstream down";
    service->FailGraph(raw);
    const auto r503 = Get("/v27.0/me", alice);
    EXPECT_EQ(r503->status, 503);
    EXPECT_EQ(r503->body, "upstream down");
    sandbox::GraphFault drop;
    drop.route = "*";
    drop.kind = sandbox::GraphFault::Drop;
    service->FailGraph(drop);
    const auto dropped = Get("/v27.0/me", alice);
    // With a Drop fault the connection closes without an answer. The client then sees either a
    // failed result or an empty body.
    EXPECT_TRUE(!dropped || dropped->body.empty());

    // The same through the control address.
    ASSERT_EQ(http->Get("/_sandbox/graph/fault?route=me&preset=expired&status=401")->status, 200);
    EXPECT_EQ(Get("/v27.0/me", alice)->status, 401);
    // An unknown preset name is refused with 400 and nothing is scheduled.
    EXPECT_EQ(http->Get("/_sandbox/graph/fault?route=me&preset=nope")->status, 400);
    // at=1 with count=2 fails the next two calls, which the two expectations below consume.
    ASSERT_EQ(http->Get("/_sandbox/graph/fault?route=me&code=613&transient=1&at=1&count=2")->status,
              200);
    ExpectError(Get("/v27.0/me", alice), 613, 0);
    ExpectError(Get("/v27.0/me", alice), 613, 0);
    ASSERT_EQ(http->Get("/_sandbox/graph/fault?route=me&preset=service")->status, 200);
    // The reset clears the fault still pending from the line above, so the next call succeeds.
    ASSERT_EQ(http->Get("/_sandbox/reset")->status, 200);
    EXPECT_EQ(Get("/v27.0/me", alice)->status, 200);
}

TEST_F(GraphSandbox, ChunkFaultsDropOrRewindTheSession) {
    const std::string clip = Noise(3 * 1048576, 5).toStdString();
    const json start =
        Body(Video(harbourToken, {{"upload_phase", "start", "", ""},
                                  {"file_size", std::to_string(clip.size()), "", ""}}));
    const std::string session = start["upload_session_id"];
    auto transfer = [&](long long from, long long to) {
        return Video(harbourToken,
                     {{"upload_phase", "transfer", "", ""},
                      {"upload_session_id", session, "", ""},
                      {"start_offset", std::to_string(from), "", ""},
                      {"video_file_chunk", clip.substr(size_t(from), size_t(to - from)), "c", ""}});
    };
    // The connection dies in the middle of the first chunk; nothing of it is kept.
    sandbox::GraphFault mid;
    mid.route = "videos.transfer";
    mid.kind = sandbox::GraphFault::DropMidBody;
    service->FailGraph(mid);
    // The connection dies partway through the chunk. The client sees either no answer or a non-200
    // one.
    const auto broken = transfer(0, 1048576);
    EXPECT_TRUE(!broken || broken->status != 200);
    // Resending the same window from 0 is accepted, so nothing of the broken chunk was counted.
    ASSERT_EQ(Body(transfer(0, 1048576))["start_offset"], "1048576");
    // The next transfer answers a mismatch that sends the session back to 0.
    sandbox::GraphFault rewind;
    rewind.route = "videos.transfer";
    // Fires on the very next transfer. The preset's error_data pins start_offset to 0, and the
    // server fills in the end of the window.
    rewind.at = 1;
    rewind.preset = "offset";
    rewind.errorData = {{"start_offset", 0}};
    service->FailGraph(rewind);
    const auto told = transfer(1048576, clip.size());
    ExpectError(told, 6001, 1363037);
    EXPECT_EQ(Body(told)["error"]["error_data"],
              (json{{"start_offset", 0}, {"end_offset", 1048576}}));
    // After the rewind, the window starting at 0 now runs to the end of the file. Sending the
    // first 1 MiB is answered with an end_offset equal to the file size.
    ASSERT_EQ(Body(transfer(0, 1048576))["end_offset"], std::to_string(clip.size()));
    ASSERT_EQ(Body(transfer(1048576, clip.size()))["start_offset"], std::to_string(clip.size()));
    ASSERT_EQ(Body(Video(harbourToken, {{"upload_phase", "finish", "", ""},
                                        {"upload_session_id", session, "", ""}}))["success"],
              true);
    EXPECT_EQ(ReadAll(Q(service->GraphFilePath(start["video_id"]))).toStdString(), clip);
}

// The session's file on disk holds exactly the bytes the session kept: a chunk is written
// where it belongs as it arrives, and what a refused or broken one left is cut off again.
TEST_F(GraphSandbox, SessionFileHoldsOnlyTheChunksItKept) {
    const std::string clip = Noise(2 * 1048576 + 5, 11).toStdString();
    const json start =
        Body(Video(harbourToken, {{"upload_phase", "start", "", ""},
                                  {"file_size", std::to_string(clip.size()), "", ""}}));
    const std::string session = start["upload_session_id"];
    // The session's partial file sits under the data directory, which lets the test measure its
    // size after each row.
    const QString sessionFile = data.filePath(Q("files/incoming/session_" + session));
    // ChunkFirst sends the file part before the start_offset field, so the server has to take the
    // chunk before it knows where it belongs.
    enum Order { FieldsFirst, ChunkFirst };
    struct Row {
        const char *what;
        long long from, to; // the chunk's bytes and the start_offset it names
        Order order;
        bool drop;      // the connection dies in the middle of the chunk
        int subcode;    // of the 6001 answer; 0: accepted
        long long kept; // the session file's size afterwards
    } rows[] = {
        {"one byte past its window", 0, 1048576 + 1, FieldsFirst, false, 1363037, 0},
        {"connection dropped midway", 0, 1048576, FieldsFirst, true, -1, 0},
        {"named after the chunk", 0, 1048576, ChunkFirst, false, 0, 1048576},
        {"shorter than its window", 1048576, 2 * 1048576, FieldsFirst, false, 1363037, 1048576},
        {"an earlier start", 0, 1048576, FieldsFirst, false, 1363037, 1048576},
        {"the rest", 1048576, (long long)clip.size(), FieldsFirst, false, 0,
         (long long)clip.size()},
    };
    // Traced with a size of 2 MiB + 5. An over-long first chunk and a dropped one both leave 0
    // bytes. Then a ChunkFirst chunk is kept (1 MiB). The window now runs to the end of the file,
    // so a chunk ending at 2 MiB is too short and is refused. A restart at 0 is refused as well.
    // Finally the rest brings the file to its full size.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.drop) {
            sandbox::GraphFault mid;
            mid.route = "videos.transfer";
            mid.kind = sandbox::GraphFault::DropMidBody;
            // Only the row with drop set arms the fault, and the fault fires on that row's own
            // request.
            service->FailGraph(mid);
        }
        httplib::MultipartFormDataItems fields = {
            {"upload_phase", "transfer", "", ""},
            {"upload_session_id", session, "", ""},
            {"start_offset", std::to_string(row.from), "", ""}};
        const httplib::MultipartFormData chunk = {
            "video_file_chunk", clip.substr(size_t(row.from), size_t(row.to - row.from)), "c.mp4",
            "application/octet-stream"};
        // Inserting at begin() or end() decides whether the chunk part comes before or after the
        // form fields.
        fields.insert(row.order == ChunkFirst ? fields.begin() : fields.end(), chunk);
        const auto r = Video(harbourToken, fields);
        // A subcode above zero expects a 6001 refusal, zero expects acceptance, and -1 (the
        // dropped row) expects no 200 answer.
        if (row.subcode > 0)
            ExpectError(r, 6001, row.subcode);
        else if (row.subcode == 0)
            EXPECT_EQ(Body(r)["start_offset"], std::to_string(row.kept));
        else
            EXPECT_TRUE(!r || r->status != 200);
        // Checked on every row, so a refused or broken chunk must leave the file at the size it
        // had before.
        EXPECT_EQ(QFileInfo(sessionFile).size(), row.kept);
    }
    ASSERT_EQ(Body(Video(harbourToken, {{"upload_phase", "finish", "", ""},
                                        {"upload_session_id", session, "", ""}}))["success"],
              true);
    EXPECT_EQ(ReadAll(Q(service->GraphFilePath(start["video_id"]))).toStdString(), clip);
}

// Two transfers of the same window at once: the one that arrived second is told the window
// the server expects, and none of its bytes mix into the first's.
TEST_F(GraphSandbox, SecondTransferOfAWindowInFlightIsRefused) {
    const std::string clip = Noise(1048576 + 77, 12).toStdString();
    const json start =
        Body(Video(harbourToken, {{"upload_phase", "start", "", ""},
                                  {"file_size", std::to_string(clip.size()), "", ""}}));
    const std::string session = start["upload_session_id"];
    const std::string window = clip.substr(0, 1048576);
    // The multipart body is written by hand with boundary B, so the thread below can send exactly
    // half of the chunk and then hold back the rest.
    const std::string head =
        "--B\r\nContent-Disposition: form-data; name=\"upload_phase\"\r\n\r\ntransfer\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"upload_session_id\"\r\n\r\n" +
        session +
        "\r\n--B\r\nContent-Disposition: form-data; name=\"start_offset\"\r\n\r\n0\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"video_file_chunk\"; filename=\"c\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string body = head + window + "\r\n--B--\r\n";
    // The pause point lies inside the chunk's bytes, past all of the form fields.
    const size_t half = head.size() + window.size() / 2;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Written by the thread and read only after join(), which orders the writes before the reads.
    int firstStatus = 0;
    std::string firstBody;
    std::thread slow([&] {
        httplib::Client c("127.0.0.1", service->Port());
        const auto first = c.Post(
            "/v27.0/" + kHarbour + "/videos?access_token=" + harbourToken, body.size(),
            [&](size_t offset, size_t, httplib::DataSink &sink) {
                // Once the first half is sent, the provider blocks until the main thread releases
                // it, keeping the first transfer in flight.
                if (offset >= half)
                    released.wait();
                // The first call writes up to the pause point. The call after the release writes
                // the remainder.
                const size_t upTo = offset < half ? half : body.size();
                sink.write(body.data() + offset, upTo - offset);
                return true;
            },
            "multipart/form-data; boundary=B");
        if (first) {
            firstStatus = first->status;
            firstBody = first->body;
        }
    });
    // The first chunk is being written when part of it is on disk.
    const QString sessionFile = data.filePath(Q("files/incoming/session_" + session));
    // Waits at most 500 × 10 ms for part of the first chunk to reach disk, so the second transfer
    // really overlaps the first.
    for (int i = 0; i < 500 && QFileInfo(sessionFile).size() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(QFileInfo(sessionFile).size(), 0);

    std::string other = window;
    // Reversing gives the same length with different bytes, so any of them leaking into the file
    // would break the final comparison.
    std::reverse(other.begin(), other.end());
    const auto second = Video(harbourToken, {{"upload_phase", "transfer", "", ""},
                                             {"upload_session_id", session, "", ""},
                                             {"start_offset", "0", "", ""},
                                             {"video_file_chunk", other, "c", ""}});
    // Released only after the second transfer has been answered, so that refusal happens while the
    // first transfer is still in flight.
    release.set_value();
    slow.join();
    ExpectError(second, 6001, 1363037);
    EXPECT_EQ(Body(second)["error"]["error_data"],
              (json{{"start_offset", 0}, {"end_offset", 1048576}}));
    ASSERT_EQ(firstStatus, 200) << firstBody;
    EXPECT_EQ(json::parse(firstBody)["start_offset"], "1048576");

    ASSERT_EQ(Body(Video(harbourToken,
                         {{"upload_phase", "transfer", "", ""},
                          {"upload_session_id", session, "", ""},
                          {"start_offset", "1048576", "", ""},
                          {"video_file_chunk", clip.substr(1048576), "c", ""}}))["start_offset"],
              std::to_string(clip.size()));
    ASSERT_EQ(Body(Video(harbourToken, {{"upload_phase", "finish", "", ""},
                                        {"upload_session_id", session, "", ""}}))["success"],
              true);
    // A matching file proves that none of the reversed bytes from the second transfer were
    // written.
    EXPECT_EQ(ReadAll(Q(service->GraphFilePath(start["video_id"]))).toStdString(), clip);
}

TEST_F(GraphSandbox, DialogGrantsDeclinesOrRefusesAsFacebookAnswers) {
    const std::string dialog = Path(service->GraphDialogURL("v27.0",
                                                            "pages_show_list,pages_read_engagement,"
                                                            "pages_manage_posts,publish_video",
                                                            "S1"));
    const auto page = http->Get(dialog);
    ASSERT_TRUE(page);
    // The dialog page lists each of the three accounts by its email address.
    for (const char *who : {"alice@example.com", "bob@example.com", "carol@example.com"})
        EXPECT_NE(page->body.find(who), std::string::npos) << who;

    // Follows the link of one choice; answers the address the dialog sends to.
    auto choose = [&](const std::string &cls, const std::string &email) {
        const std::string &html = page->body;
        // With no email, the refuse link is picked. Otherwise the first element with the given
        // class after that account's data-email attribute is used.
        size_t at = email.empty() ? html.find("id=\"refuse\"")
                                  : html.find(cls, html.find("data-email=\"" + email + "\""));
        // Adding 6 skips the `href="` prefix to reach the start of the address.
        at = html.find("href=\"", at) + 6;
        std::string href = html.substr(at, html.find('"', at) - at);
        // The href is taken from HTML, so each "&amp;" is turned back into "&" before the address
        // is requested.
        for (size_t amp; (amp = href.find("&amp;")) != std::string::npos;)
            href.replace(amp, 5, "&");
        const auto r = http->Get(href);
        EXPECT_EQ(r->status, 302);
        return r->get_header_value("Location");
    };
    const std::string success = service->BaseURL() + "connect/login_success.html";
    for (const auto &[cls, declined] : {std::pair<std::string, std::string>{"acct grant", ""},
                                        {"decline-video", "publish_video"}}) {
        const std::string to = choose(cls, "carol@example.com");
        ASSERT_EQ(to.rfind(success + "#", 0), 0u) << to;
        // The token and its details arrive in the URL fragment, which is parsed as a query.
        const QUrlQuery fragment(QUrl(Q(to)).fragment());
        const std::string token =
            fragment.queryItemValue(QStringLiteral("access_token")).toStdString();
        EXPECT_EQ(fragment.queryItemValue(QStringLiteral("expires_in")), QStringLiteral("5183999"));
        EXPECT_GT(
            fragment.queryItemValue(QStringLiteral("data_access_expiration_time")).toLongLong(),
            1700000000);
        // The state value given to GraphDialogURL comes back unchanged.
        EXPECT_EQ(fragment.queryItemValue(QStringLiteral("state")), QStringLiteral("S1"));
        EXPECT_EQ(fragment.queryItemValue(QStringLiteral("denied_scopes"), QUrl::FullyDecoded)
                      .toStdString(),
                  declined);
        // The granted scopes begin with the first scope that was requested.
        EXPECT_TRUE(fragment.queryItemValue(QStringLiteral("granted_scopes"), QUrl::FullyDecoded)
                        .startsWith(QStringLiteral("pages_show_list,")));
        const json me = Body(Get("/v27.0/me", token));
        EXPECT_EQ(me["name"], "Carol Reed");
        const std::string perms = Body(Get("/v27.0/me/permissions", token)).dump();
        EXPECT_EQ(perms.find("\"declined\"") != std::string::npos, !declined.empty()) << perms;
    }
    // Refusing redirects with the error in the query string rather than the fragment, and still
    // echoes the state.
    EXPECT_EQ(choose("", ""), success + "?error=access_denied&error_code=200&error_description="
                                        "Permissions+error.&error_reason=user_denied&state=S1#_=_");
}

} // namespace

namespace {

TEST_F(GraphSandbox, ControlAddressesSwitchWhatTheCallsSwitch) {
    auto ok = [&](const std::string &path) {
        const auto r = http->Get(path);
        return r && r->status == 200;
    };
    ASSERT_TRUE(ok("/_sandbox/graph/pages?email=bob%40example.com&count=30"));
    // The 30 generated Pages plus the one seeded Page give 31. The limit of 100 keeps them all in
    // one answer.
    EXPECT_EQ(Body(Get("/v27.0/me/accounts?limit=100", bob))["data"].size(), 31u);
    const std::string marsh = service->PageToken(bob, kMarsh);
    ASSERT_TRUE(ok("/_sandbox/graph/albums?page=" + kMarsh + "&count=3"));
    // The 3 generated albums plus the existing one give 4.
    EXPECT_EQ(Body(Get("/v27.0/" + kMarsh + "/albums", marsh))["data"].size(), 4u);
    ASSERT_TRUE(
        ok("/_sandbox/graph/page?id=" + kMarsh + "&tasks=MODERATE,CREATE_CONTENT&albums=refuse"));
    EXPECT_EQ(PostPhoto(kMarsh, marsh, {{"source", Png(), "a.png", ""}})->status, 200);
    ExpectError(Get("/v27.0/" + kMarsh + "/albums", marsh), 100, 33);

    // Every option can be set in one call. GetGraphOptions then reads back the resulting values.
    ASSERT_TRUE(ok("/_sandbox/graph/options?album_creation=1&cover=id&ready_after=1&"
                   "photo_limit=10&album_photo_post_id=0&served_version=v30.0"));
    const sandbox::GraphOptions o = service->GetGraphOptions();
    EXPECT_TRUE(o.albumCreation);
    EXPECT_TRUE(o.coverAsId);
    EXPECT_EQ(o.readyAfterPolls, 1);
    EXPECT_FALSE(o.albumPhotoPostId);
    EXPECT_EQ(o.servedVersion, "v30.0");
    // With photo_limit=10 the same PNG that was accepted above is now refused as a bad image.
    ExpectError(PostPhoto(kMarsh, marsh, {{"source", Png(), "a.png", ""}}), 100, 1366046);
    // A video_host value of 500 is refused with 400.
    EXPECT_EQ(http->Get("/_sandbox/graph/options?video_host=500")->status, 400);

    ASSERT_TRUE(ok("/_sandbox/graph/usage?app=90"));
    EXPECT_EQ(json::parse(Get("/v27.0/me", bob)->get_header_value("X-App-Usage"))["call_count"],
              90);
    std::string carol =
        http->Get("/_sandbox/graph/token?email=carol%40example.com&declined=publish_video")->body;
    // The token arrives as the body followed by newlines, which are cut off. A body of only
    // newlines becomes empty, because npos + 1 wraps to 0.
    carol.erase(carol.find_last_not_of('\n') + 1);
    EXPECT_EQ(Body(Get("/v27.0/me", carol))["name"], "Carol Reed");
    ASSERT_TRUE(ok("/_sandbox/graph/expire?token=" + carol));
    ExpectError(Get("/v27.0/me", carol), 190, 463);

    ASSERT_TRUE(ok("/_sandbox/graph/reset"));
    // The reset removes the generated Pages, the options and the usage override together.
    EXPECT_EQ(Body(Get("/v27.0/me/accounts?limit=100", bob))["data"].size(), 1u);
    EXPECT_FALSE(service->GetGraphOptions().albumCreation);
    EXPECT_EQ(Get("/v27.0/me", bob)->get_header_value("X-App-Usage").find("90"), std::string::npos);
}

TEST_F(GraphSandbox, ThrottlingHoldsBackAGraphUpload) {
    // Throttles the sandbox's reading of request bodies, so the upload below takes measurable
    // time.
    service->SetThrottle(1000000);
    QElapsedTimer t;
    t.start();
    // Refused in the end (not a picture), but only after the whole body was read.
    ExpectError(PostPhoto(kHarbour, harbourToken,
                          {{"source", Noise(700000, 4).toStdString(), "x.jpg", "image/jpeg"}}),
                100, 1366046);
    // The refusal only comes after the whole throttled body has been read, so the call takes at
    // least half a second.
    EXPECT_GE(t.elapsed(), 500);
}

} // namespace
