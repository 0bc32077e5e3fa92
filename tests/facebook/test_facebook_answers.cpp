// Answers as Facebook sends them -> the client's records and the call's final state.

#include "FacebookTestSupport.h"
#include "TestServers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds an album record with only aid, name and link set; every other member keeps the
// TFacebookAlbum default, so a case that compares whole records must set any further member
// itself.
TFacebookAlbum Album(const char *aid, const char *name, const char *link) {
    TFacebookAlbum a;
    a.aid = QString::fromUtf8(aid);
    a.name = QString::fromUtf8(name);
    a.link = QString::fromUtf8(link);
    return a;
}

// One table row. setup seeds records before the call (nullptr skips it), call starts one request,
// method is the name the state log must end with, answer is the raw body the server sends back,
// final is the last state expected, and check inspects the records afterwards. answer is a
// std::string so a case can build a body far too large for a literal.
struct AnswerCase {
    const char *name;
    std::function<void(TFacebook &)> setup; // records before the call
    std::function<void(TFacebook &)> call;
    QString method;
    std::string answer;
    TFacebookConnectionState final;
    std::function<void(const TFacebook &)> check;
};

// Lets gtest name a failing parameter by its case name instead of dumping the bytes of a struct
// that holds std::function members.
void PrintTo(const AnswerCase &c, std::ostream *os) {
    *os << c.name;
}

// Shorthand for an expected error record; the two values go in TFacebookErrorInfo's brace order,
// code first, then message.
TFacebookErrorInfo Err(int code, const char *msg) {
    return TFacebookErrorInfo{code, QString::fromUtf8(msg)};
}

// The seeded "before" list; cases that must leave Albums untouched compare against this same
// value.
const TFacebookAlbums kTwoAlbums = {Album("1_1", "Wall Photos", "http://fb/a?aid=1_1"),
                                    Album("1_2", "Trip", "http://fb/a?aid=1_2")};

std::vector<AnswerCase> Cases() {
    // Captured by value in the lambdas below, because they run after Cases() has returned.
    const QString upload = QStringLiteral("photos.upload");
    return {
        {"albums: one album with string aid, numeric size, Boolean can_upload", nullptr,
         [](TFacebook &fb) { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums"),
         R"([{"aid":"1_2","name":"Wall Photos","size":3,"can_upload":true}])", csSuccessed,
         [](const TFacebook &fb) {
             // Members absent from the answer must stay at their defaults, which the whole-record
             // comparison below checks along with the four that are given.
             TFacebookAlbum want;
             want.aid = QStringLiteral("1_2");
             want.name = QStringLiteral("Wall Photos");
             want.size = 3;
             want.can_upload = true;
             ASSERT_EQ(fb.Albums().size(), 1);
             EXPECT_EQ(fb.Albums()[0], want);
         }},
        {"albums: every member, numbers read as text keep all digits", nullptr,
         [](TFacebook &fb) { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums"),
         R"([{"aid":9007199254740993,"name":"N","cover_pid":18446744073709551615,
              "description":"d","link":"http://fb/album.php?aid=9007199254740993",
              "visible":"friends","size":"7","can_upload":false,"owner":5},
             {"aid":"2","name":"\u00c9t\u00e9","size":200,"can_upload":true}])",
         csSuccessed,
         [](const TFacebook &fb) {
             // The first element mixes kinds. The numeric aid and cover_pid are too large for a
             // double to hold exactly, so they must come back as their exact digit text. The
             // string size "7" must become the number 7. The test expects owner to stay 0 although
             // the answer sends 5.
             ASSERT_EQ(fb.Albums().size(), 2);
             const TFacebookAlbum &a = fb.Albums()[0];
             EXPECT_EQ(a.aid, QStringLiteral("9007199254740993"));
             EXPECT_EQ(a.cover_pid, QStringLiteral("18446744073709551615"));
             EXPECT_EQ(a.description, QStringLiteral("d"));
             EXPECT_EQ(a.link, QStringLiteral("http://fb/album.php?aid=9007199254740993"));
             EXPECT_EQ(a.visible, QStringLiteral("friends"));
             EXPECT_EQ(a.size, 7);
             EXPECT_FALSE(a.can_upload);
             EXPECT_EQ(a.owner, 0);
             EXPECT_TRUE(a.gid.isEmpty());
             EXPECT_EQ(fb.Albums()[1].name, QStringLiteral("\u00c9t\u00e9"));
             EXPECT_EQ(fb.Albums()[1].size, 200);
         }},
        {"albums: empty array", [](TFacebook &fb) { fb.SetAlbums(kTwoAlbums); },
         [](TFacebook &fb) { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums"), "[]",
         csSuccessed, [](const TFacebook &fb) { EXPECT_TRUE(fb.Albums().isEmpty()); }},
        {"albums: an object without data counts as an empty list", nullptr,
         [](TFacebook &fb) { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums"),
         R"({"something":1})", csSuccessed,
         [](const TFacebook &fb) { EXPECT_TRUE(fb.Albums().isEmpty()); }},
        {"albums: an element that is not an object stays an empty record", nullptr,
         [](TFacebook &fb) { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums"),
         R"([{"aid":"1"}, 5, {"aid":"3"}])", csSuccessed,
         [](const TFacebook &fb) {
             // The bare 5 still takes a slot, so the list has three entries and index 2 holds the
             // third element, not the second.
             ASSERT_EQ(fb.Albums().size(), 3);
             EXPECT_EQ(fb.Albums()[1], TFacebookAlbum{});
             EXPECT_EQ(fb.Albums()[2].aid, QStringLiteral("3"));
         }},
        {"error 190 fills LastErrorInfo and leaves Albums untouched",
         [](TFacebook &fb) { fb.SetAlbums(kTwoAlbums); },
         [](TFacebook &fb) {
             // A create call answered with error 190: the error is recorded and the two seeded
             // albums must stay exactly as they were.
             fb.CreateAlbum(QStringLiteral("x"), QString(), QString(), avEveryone);
         },
         QStringLiteral("photos.createAlbum"),
         R"({"error_code":190,"error_msg":"Invalid OAuth 2.0 Access Token",
             "request_args":[{"key":"method","value":"photos.createAlbum"}]})",
         csFailed,
         [](const TFacebook &fb) {
             // request_args in the answer has no place in the record; only the code and the
             // message are compared.
             EXPECT_EQ(fb.LastErrorInfo(), Err(190, "Invalid OAuth 2.0 Access Token"));
             EXPECT_EQ(fb.Albums(), kTwoAlbums);
         }},
        {"error answer behind a line break is still an error", nullptr,
         [upload](TFacebook &fb) { fb.UploadPicture(QString(), QStringLiteral("1"), QString()); },
         upload, "\r\n{\"error_code\":2,\"error_msg\":\"Service temporarily unavailable\"}",
         csFailed,
         [](const TFacebook &fb) {
             // The body starts with CRLF before the JSON, so leading blanks must not keep it from
             // being read as an error.
             EXPECT_EQ(fb.LastErrorInfo(), Err(2, "Service temporarily unavailable"));
         }},
        {"create album appends an uploadable album",
         [](TFacebook &fb) { fb.SetAlbums(kTwoAlbums); },
         [](TFacebook &fb) {
             fb.CreateAlbum(QStringLiteral("New"), QString(), QString(), avFriends);
         },
         QStringLiteral("photos.createAlbum"),
         R"({"aid":"1_3","name":"New","description":"D","link":"http://fb/a?aid=1_3",
             "visible":"friends","size":0,"cover_pid":"77"})",
         csSuccessed,
         [](const TFacebook &fb) {
             // The new album is appended after the two seeded ones, at index 2; can_upload is
             // expected true although the answer has no can_upload member.
             ASSERT_EQ(fb.Albums().size(), 3);
             TFacebookAlbum want = Album("1_3", "New", "http://fb/a?aid=1_3");
             want.description = QStringLiteral("D");
             want.visible = QStringLiteral("friends");
             want.can_upload = true;
             EXPECT_EQ(fb.Albums()[2], want);
             // Looking the new album up by its aid shows the appended record is visible to the
             // index lookups too.
             EXPECT_EQ(fb.GetAlbumIndexFromID(QStringLiteral("1_3")), 2);
         }},
        {"me without bio; timezone -5; verified true", nullptr,
         [](TFacebook &fb) { fb.GetUserInfo(); }, QStringLiteral("me"),
         R"({"id":"100000123456789012","name":"Alice Finch","first_name":"Alice",
             "last_name":"Finch","link":"http://fb/alice","gender":"female","timezone":-5,
             "locale":"en_US","verified":true,"updated_time":"2010-11-02T09:14:00+0000"})",
         csSuccessed,
         [](const TFacebook &fb) {
             // timezone -5 checks that a negative number is read, and an answer without bio must
             // leave bio empty.
             const TFacebookUserInfo u = fb.UserInfo();
             EXPECT_EQ(u.id, QStringLiteral("100000123456789012"));
             EXPECT_EQ(u.name, QStringLiteral("Alice Finch"));
             EXPECT_EQ(u.first_name, QStringLiteral("Alice"));
             EXPECT_EQ(u.last_name, QStringLiteral("Finch"));
             EXPECT_EQ(u.link, QStringLiteral("http://fb/alice"));
             EXPECT_EQ(u.gender, QStringLiteral("female"));
             EXPECT_EQ(u.timezone, -5);
             EXPECT_EQ(u.locale, QStringLiteral("en_US"));
             EXPECT_TRUE(u.verified);
             EXPECT_EQ(u.updated_time, QStringLiteral("2010-11-02T09:14:00+0000"));
             EXPECT_TRUE(u.bio.isEmpty());
         }},
        {"me with a numeric id above 2^53 keeps every digit", nullptr,
         [](TFacebook &fb) { fb.GetUserInfo(); }, QStringLiteral("me"),
         R"({"id":9007199254740993,"name":"N","bio":"b","timezone":5.5})", csSuccessed,
         [](const TFacebook &fb) {
             // 9007199254740993 is 2^53+1, which a double cannot hold, so the id must come from
             // the answer's digits and not pass through a floating-point value; timezone 5.5 is
             // expected as 5, with the fraction dropped.
             EXPECT_EQ(fb.UserInfo().id, QStringLiteral("9007199254740993"));
             EXPECT_EQ(fb.UserInfo().bio, QStringLiteral("b"));
             EXPECT_EQ(fb.UserInfo().timezone, 5);
         }},
        {"photo upload fills LastUploadedPicture", nullptr,
         [upload](TFacebook &fb) { fb.UploadPicture(QString(), QStringLiteral("1"), QString()); },
         upload,
         R"({"pid":"1_101","aid":"1_2","owner":1,"src":"s","src_big":"b","src_small":"m",
             "link":"http://fb/p?pid=1_101","caption":"Sun \u2600","created":1})",
         csSuccessed,
         [](const TFacebook &fb) {
             // The expected values follow the answer's order pid, aid, src, src_big, src_small,
             // link, caption; owner and created from the answer have no slot in this record.
             EXPECT_EQ(fb.LastUploadedPicture(),
                       (TFacebookPicture{
                           QStringLiteral("1_101"), QStringLiteral("1_2"), QStringLiteral("s"),
                           QStringLiteral("b"), QStringLiteral("m"),
                           QStringLiteral("http://fb/p?pid=1_101"), QStringLiteral("Sun \u2600")}));
         }},
        {"a bare number answer to links.post is wrapped and ignored", nullptr,
         [](TFacebook &fb) { fb.PostLink(QString(), QString(), QString()); },
         QStringLiteral("links.post"), "1234567", csSuccessed,
         [](const TFacebook &fb) { EXPECT_TRUE(fb.LastPostedLinkID().isEmpty()); }},
        {"a Graph error answer fails the call like a REST one and blanks no record", nullptr,
         [](TFacebook &fb) { fb.GetUserInfo(); }, QStringLiteral("me"),
         R"({"error":{"message":"Error validating access token","type":"OAuthException",
             "code":190}})",
         csFailed,
         [](const TFacebook &fb) {
             // A Graph-style {"error":{...}} answer must fill the same error record and reason as
             // a REST error_code answer, and the failed call must leave UserInfo at its default.
             EXPECT_EQ(fb.UserInfo(), TFacebookUserInfo{});
             EXPECT_EQ(fb.LastErrorInfo(), Err(190, "Error validating access token"));
             EXPECT_EQ(fb.LastErrorReason(), QStringLiteral("Error validating access token"));
         }},
        {"an object member called error that is no Graph error is read as usual", nullptr,
         [](TFacebook &fb) { fb.GetUserInfo(); }, QStringLiteral("me"),
         R"({"id":"5","name":"Error","error":"none"})", csSuccessed,
         [](const TFacebook &fb) {
             // Only an object under "error" counts as a Graph error; a string there is ordinary
             // data, so the user is read and no error is recorded.
             EXPECT_EQ(fb.UserInfo().name, QStringLiteral("Error"));
             EXPECT_EQ(fb.LastErrorInfo(), TFacebookErrorInfo{});
         }},
        {"an HTML error page fails the call and keeps LastErrorInfo", nullptr,
         [](TFacebook &fb) { fb.GetAlbums(); }, QStringLiteral("photos.getAlbums"),
         "<html><body><h1>Sorry, something went wrong.</h1></body></html>", csFailed,
         [](const TFacebook &fb) {
             // An HTML body is neither data nor an error record, so Albums stays empty and
             // LastErrorInfo keeps its default.
             EXPECT_TRUE(fb.Albums().isEmpty());
             EXPECT_EQ(fb.LastErrorInfo(), TFacebookErrorInfo{});
         }},
        {"truncated JSON fails the call", nullptr, [](TFacebook &fb) { fb.GetUserInfo(); },
         QStringLiteral("me"), R"({"id":"1","name":"Ali)", csFailed,
         [](const TFacebook &fb) { EXPECT_EQ(fb.UserInfo(), TFacebookUserInfo{}); }},
        {"an answer nested far deeper than any answer fails the call", nullptr,
         [](TFacebook &fb) { fb.GetUserInfo(); }, QStringLiteral("me"),
         R"({"name":"A","id":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         csFailed, [](const TFacebook &fb) { EXPECT_EQ(fb.UserInfo(), TFacebookUserInfo{}); }},
        {"me/albums fills gid of matching albums only",
         [](TFacebook &fb) {
             // Albums get the gid only when both the name (any case) and the link match. [0] has
             // the same name and link. [1] has "TRIP" and its query members swapped. [2] has
             // "trip" and an upper-case link. [3] has aid 78 in its link. [4] has another name.
             fb.SetAlbums({Album("77", "Trip", "http://fb/album.php?aid=77&id=5"),
                           Album("x", "TRIP", "http://fb/album.php?id=5&aid=77"),
                           Album("y", "trip", "HTTP://FB/ALBUM.PHP?AID=77&ID=5"),
                           Album("78", "Trip", "http://fb/album.php?aid=78&id=5"),
                           Album("77b", "Other", "http://fb/album.php?aid=77&id=5")});
         },
         [](TFacebook &fb) { fb.GetAlbumsGraph(); }, QStringLiteral("me/albums"),
         R"({"data":[{"id":"10150146071791729","name":"Trip",
                       "link":"http://fb/album.php?aid=77&id=5"}]})",
         csSuccessed,
         [](const TFacebook &fb) {
             const QString gid = QStringLiteral("10150146071791729");
             ASSERT_EQ(fb.Albums().size(), 5);
             EXPECT_EQ(fb.Albums()[0].gid, gid);
             EXPECT_EQ(fb.Albums()[1].gid, gid);
             EXPECT_EQ(fb.Albums()[2].gid, gid); // equal links, any case
             EXPECT_TRUE(fb.Albums()[3].gid.isEmpty());
             EXPECT_TRUE(fb.Albums()[4].gid.isEmpty());
             // Three albums share the gid; the lookup returns the first, index 0.
             EXPECT_EQ(fb.GetAlbumIndexFromGID(gid), 0);
         }},
        {"me/albums without data changes nothing", [](TFacebook &fb) { fb.SetAlbums(kTwoAlbums); },
         [](TFacebook &fb) { fb.GetAlbumsGraph(); }, QStringLiteral("me/albums"), "{}", csSuccessed,
         [](const TFacebook &fb) { EXPECT_EQ(fb.Albums(), kTwoAlbums); }},
    };
}

// Each AnswerCase from Cases() runs as its own test of this suite.
class FacebookAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(FacebookAnswers, RecordsAndFinalState) {
    const AnswerCase &c = GetParam();
    // A fresh server per case with the one answer queued; any further request would get the
    // default "{}" body.
    QueuedAnswerServer server;
    server.QueueAnswer(QByteArray::fromStdString(c.answer));
    TFacebook fb;
    // Graph and REST addresses both point at the same loopback server, so the test works whichever
    // path the method takes.
    fb.SetGraphURL(server.BaseURL() + QStringLiteral("graph/"));
    fb.SetRestURL(server.BaseURL() + QStringLiteral("restserver.php"));
    fb.SetAccessToken(QStringLiteral("T"));
    StateLog states;
    RecordStates(fb, states);
    QString raw;
    // raw keeps the body the string event passes on, and the sender must be this client.
    fb.OnDoneStringEvent = [&](QObject *sender, const QString &text) {
        EXPECT_EQ(sender, &fb);
        raw = text;
    };
    if (c.setup)
        c.setup(fb);
    c.call(fb);
    // Waits until the method reached a final state; Describe prints the whole log if it never
    // does.
    ASSERT_TRUE(WaitFor([&] { return FinalCount(states, c.method) > 0; })) << Describe(states);
    // Gives any stray later state change time to arrive, so the exact count of three below also
    // catches a second final state.
    Settle(100);
    // Three entries: before connect, connecting and the final state, the same steps the failures
    // test spells out.
    ASSERT_EQ(states.size(), 3u) << Describe(states);
    EXPECT_EQ(states.back(), std::make_pair(c.method, c.final)) << Describe(states);
    // The event must carry the body unchanged, including a leading CRLF and bodies that are not
    // JSON.
    EXPECT_EQ(raw, QString::fromStdString(c.answer)); // raised first, as received
    c.check(fb);
}

INSTANTIATE_TEST_SUITE_P(Table, FacebookAnswers, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) {
                             // gtest test names allow only letters, digits and underscores, so
                             // every other character becomes '_'; for example "albums: empty
                             // array" becomes "albums__empty_array".
                             std::string n;
                             for (const char *p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// The error record keeps its value through a later answer that is not JSON.
TEST(FacebookAnswer, NotJsonKeepsThePreviousErrorRecord) {
    // ReadFacebookAnswer is called directly, with no network, and one records object carries
    // through all three answers.
    TFacebookRecords r;
    EXPECT_EQ(
        ReadFacebookAnswer(QStringLiteral("photos.upload"),
                           QStringLiteral(R"({"error_code":321,"error_msg":"Album is full"})"), r),
        TFacebookAnswer::Error);
    EXPECT_EQ(ReadFacebookAnswer(QStringLiteral("photos.upload"),
                                 QStringLiteral("<html>502 Bad Gateway</html>"), r),
              TFacebookAnswer::NotJson);
    // The record from the Error answer must survive the NotJson one that followed it.
    EXPECT_EQ(r.LastErrorInfo, Err(321, "Album is full"));
    // Method names are compared without regard to case.
    EXPECT_EQ(
        ReadFacebookAnswer(QStringLiteral("VIDEO.Upload"), QStringLiteral(R"({"vid":123})"), r),
        TFacebookAnswer::Read);
    // The numeric vid 123 is stored as the text "123".
    EXPECT_EQ(r.LastUploadedVideo.vid, QStringLiteral("123"));
}

// The rows show the rule. Links equal apart from case match. Otherwise only the aid values count,
// compared exactly. A missing aid and an empty one count as equal. A link without "?" is read
// whole as the query. An empty link does not match one that has an aid.
TEST(FacebookAnswer, SameAlbumLink) {
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"http://fb/album.php?aid=77&id=1", "http://fb/album.php?id=2&aid=77", true},
        {"http://fb/album.php?aid=77", "http://fb/album.php?aid=78", false},
        {"http://fb/a.php?aid=ab&id=1", "http://fb/a.php?aid=AB&id=2", false}, // values exact
        {"HTTP://FB/A?AID=AB", "http://fb/a?aid=ab", true},                    // same text
        {"http://fb/x", "http://fb/y", true},                                  // both without aid
        {"http://fb/x?aid=", "http://fb/y?id=3", true},
        {"aid=5&x=1", "http://fb/a?aid=5", true}, // no "?": the whole address is the query
        {"http://fb/a?aid=5", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SameAlbumLink(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same)
            << c.a << " vs " << c.b;
    }
}

TEST(FacebookAnswer, AlbumLookups) {
    TFacebook fb;
    fb.SetAlbums({Album("1_1", "Wall Photos", ""), Album("1_2", "wall photos", ""),
                  Album("AbC", "Trip", "")});
    // Matches by name alone (empty link), setting gid "G9" on the "Trip" album at index 2.
    fb.MatchAlbumGID(QStringLiteral("trip"), QString(), QStringLiteral("G9"));
    // Name lookup ignores case and returns the first of the two albums that match.
    EXPECT_EQ(fb.GetAlbumIDFromName(QStringLiteral("WALL PHOTOS")), QStringLiteral("1_1"));
    EXPECT_EQ(fb.GetAlbumIDFromName(QStringLiteral("Nothing")), QString());
    // Lookup by aid ignores case: "abc" finds "AbC".
    EXPECT_EQ(fb.GetAlbumIndexFromID(QStringLiteral("abc")), 2);
    EXPECT_EQ(fb.GetAlbumIndexFromID(QStringLiteral("9")), -1);
    // Lookup by gid ignores case as well.
    EXPECT_EQ(fb.GetAlbumIndexFromGID(QStringLiteral("g9")), 2);
    EXPECT_EQ(fb.GetAlbumIndexFromGID(QStringLiteral("G8")), -1);
}

TEST(FacebookAnswer, EndpointsDefaultToFacebookAndFollowTheProcessDefaults) {
    // Saves the defaults shared by the whole process so the change below can be undone for later
    // tests.
    const TFacebookEndpoints saved = TFacebook::DefaultEndpoints();
    {
        // A client made while the defaults are untouched uses the built-in addresses.
        TFacebook fb;
        EXPECT_EQ(fb.GraphURL(), QStringLiteral("https://graph.facebook.com/"));
        EXPECT_EQ(fb.RestURL(), QStringLiteral("https://api.facebook.com/restserver.php"));
        EXPECT_EQ(fb.VideoURL(), QStringLiteral("https://api-video.facebook.com/restserver.php"));
    }
    // Loopback port 1 addresses; the client only reports them and never connects.
    TFacebook::SetDefaultEndpoints({QStringLiteral("http://127.0.0.1:1/graph/"),
                                    QStringLiteral("http://127.0.0.1:1/restserver.php"),
                                    QStringLiteral("http://127.0.0.1:1/video/restserver.php")});
    TFacebook fb;
    EXPECT_EQ(fb.GraphURL(), QStringLiteral("http://127.0.0.1:1/graph/"));
    EXPECT_EQ(fb.VideoURL(), QStringLiteral("http://127.0.0.1:1/video/restserver.php"));
    // Runs even when an EXPECT above failed, since EXPECT does not return, so later tests see the
    // original defaults.
    TFacebook::SetDefaultEndpoints(saved);
}

} // namespace
