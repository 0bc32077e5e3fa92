// Reading Graph answers: the error envelope, the class of each error, the usage headers.

#include "facebook/FacebookGraphErrors.h"

#include "common/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Builds a Graph error envelope with message "m", the given code, the subcode only when it is
// non-zero, any extra text spliced in raw, and a trace id.
QByteArray ErrorBody(int code, int subcode, const char *extra = "") {
    QByteArray b = "{\"error\":{\"message\":\"m\",\"type\":\"OAuthException\",\"code\":" +
                   QByteArray::number(code);
    if (subcode)
        b += ",\"error_subcode\":" + QByteArray::number(subcode);
    // Because extra is spliced in raw, it must start with a comma, as in ",\"is_transient\":true".
    b += extra;
    b += ",\"fbtrace_id\":\"T\"}}";
    return b;
}

} // namespace

// Each row goes to ReadGraphError as an HTTP 400 answer. The subcode can override the class of its
// code: 368 alone is StopRun, but with 4854002 it is SignInAgain and with 1390008 SlowDown.
// is_transient makes code 100 Transient, but on code 4 the SlowDown class wins.
TEST(GraphAnswers, EveryRowOfTheErrorTableHasItsClass) {
    const struct {
        const char *what;
        int code, subcode;
        const char *extra;
        TGraphFailure cls;
    } cases[] = {
        {"unknown error", 1, 0, "", TGraphFailure::Transient},
        {"service", 2, 0, "", TGraphFailure::Transient},
        {"app limit (transient flag too)", 4, 0, ",\"is_transient\":true", TGraphFailure::SlowDown},
        {"user limit", 17, 0, "", TGraphFailure::SlowDown},
        {"app limit 341", 341, 0, "", TGraphFailure::SlowDown},
        {"limit 9", 9, 0, "", TGraphFailure::SlowDown},
        {"limit 613", 613, 0, "", TGraphFailure::SlowDown},
        {"page limit", 32, 0, "", TGraphFailure::SlowDown},
        {"page BUC", 80001, 0, "", TGraphFailure::SlowDown},
        {"posting too fast", 100, 1390008, "", TGraphFailure::SlowDown},
        {"blocked", 368, 0, "", TGraphFailure::StopRun},
        {"expired", 190, 463, "", TGraphFailure::SignInAgain},
        {"password changed", 190, 460, "", TGraphFailure::SignInAgain},
        {"checkpoint", 190, 459, "", TGraphFailure::SignInAgain},
        {"invalid", 190, 490, "", TGraphFailure::SignInAgain},
        {"session", 102, 0, "", TGraphFailure::SignInAgain},
        {"identity", 368, 4854002, "", TGraphFailure::SignInAgain},
        {"posting too fast, blocked", 368, 1390008, "", TGraphFailure::SlowDown},
        {"page role gone", 190, 492, "", TGraphFailure::PermissionMissing},
        {"permission 10", 10, 0, "", TGraphFailure::PermissionMissing},
        {"permission 200", 200, 0, "", TGraphFailure::PermissionMissing},
        {"permission 283", 283, 0, "", TGraphFailure::PermissionMissing},
        {"capability", 3, 0, "", TGraphFailure::FeatureOff},
        {"deprecated", 12, 0, "", TGraphFailure::FeatureOff},
        {"unsupported", 100, 33, "", TGraphFailure::Permanent},
        {"bad image", 100, 1366046, "", TGraphFailure::FileRefused},
        {"no file", 324, 0, "", TGraphFailure::FileRefused},
        {"duplicate", 506, 0, "", TGraphFailure::AlreadyPosted},
        {"already posted", 100, 1366051, "", TGraphFailure::AlreadyPosted},
        {"offset mismatch", 6001, 1363037, "", TGraphFailure::Transient},
        {"upload timed out", 6001, 1363030, "", TGraphFailure::Transient},
        {"transfer retryable", 6001, 1363019, "", TGraphFailure::Transient},
        {"finish retryable", 6001, 1363011, "", TGraphFailure::Transient},
        {"any, transient", 100, 0, ",\"is_transient\":true", TGraphFailure::Transient},
        {"invalid album", 120, 0, "", TGraphFailure::Permanent},
    };
    for (const auto &c : cases) {
        TGraphError e;
        // ASSERT stops at the first row not read as an error, since the field checks after it
        // would mean nothing.
        ASSERT_EQ(ReadGraphError(ErrorBody(c.code, c.subcode, c.extra), 400, {}, e),
                  TGraphAnswerKind::Error)
            << c.what;
        EXPECT_EQ(e.Class, c.cls) << c.what << ": " << GraphFailureName(e.Class).toStdString();
        EXPECT_EQ(e.Code, c.code) << c.what;
        EXPECT_EQ(e.Subcode, c.subcode) << c.what;
        EXPECT_EQ(e.HttpStatus, 400) << c.what;
        // A reason is produced for every row, even from the bare message "m".
        EXPECT_FALSE(e.Reason.isEmpty()) << c.what;
    }
}

// With no usage data, a SlowDown waits 60 seconds.
TEST(GraphAnswers, WaitOfASlowDownComesFromTheUsageHeadersOrIsAMinute) {
    TGraphError e;
    ReadGraphError(ErrorBody(80001, 0), 400, {}, e);
    EXPECT_EQ(e.WaitSeconds, 60);
    const TGraphUsage usage = ReadGraphUsage(
        {"X-Business-Use-Case-Usage: {\"1755847768034402\":[{\"type\":\"pages\",\"call_count\":100,"
         "\"total_cputime\":16,\"total_time\":45,\"estimated_time_to_regain_access\":10}]}"});
    // Given estimated_time_to_regain_access of 10 in the business usage header, the wait becomes
    // 600, that value taken as minutes.
    ReadGraphError(ErrorBody(80001, 0), 400, usage, e);
    EXPECT_EQ(e.WaitSeconds, 600);
    // e is reused, so this 0 also shows that each read resets the wait rather than keeping the
    // earlier 600.
    ReadGraphError(ErrorBody(368, 0), 400, usage, e);
    EXPECT_EQ(e.WaitSeconds, 0) << "a block is no wait";
}

// error_user_msg, when present, becomes the Reason in place of the developer message. The user
// title and trace id are kept in their own fields.
TEST(GraphAnswers, UserMessagePermissionAndHintsReachTheReason) {
    TGraphError e;
    ReadGraphError(R"({"error":{"message":"Invalid parameter","type":"OAuthException","code":100,
        "error_subcode":1366046,"is_transient":false,"error_user_title":"Can't Read Files",
        "error_user_msg":"Your photos couldn't be uploaded. Photos should be less than 4 MB and saved as JPG, PNG, GIF or TIFF files.",
        "fbtrace_id":"Efvn5K1H8q8"}})",
                   400, {}, e);
    EXPECT_EQ(e.Class, TGraphFailure::FileRefused);
    EXPECT_EQ(e.Reason, QStringLiteral("Your photos couldn't be uploaded. Photos should be less "
                                       "than 4 MB and saved as JPG, PNG, GIF or TIFF files."));
    EXPECT_EQ(e.UserTitle, QStringLiteral("Can't Read Files"));
    EXPECT_EQ(e.TraceId, QStringLiteral("Efvn5K1H8q8"));

    // The permission name is taken from the message text, whether it stands bare before
    // "permission" or in quotes.
    ReadGraphError(
        R"({"error":{"message":"(#283) Requires pages_read_engagement permission to manage the object","type":"OAuthException","code":283,"fbtrace_id":"x"}})",
        400, {}, e);
    EXPECT_EQ(e.Permission, QStringLiteral("pages_read_engagement"));
    ReadGraphError(
        R"({"error":{"message":"(#10) This endpoint requires the 'pages_read_engagement' permission or the 'Page Public Content Access' feature","code":10}})",
        400, {}, e);
    EXPECT_EQ(e.Permission, QStringLiteral("pages_read_engagement"));

    ReadGraphError(ErrorBody(190, 459), 400, {}, e);
    EXPECT_EQ(e.Hint, TGraphHint::Checkpoint);
    EXPECT_TRUE(e.Reason.contains(QStringLiteral("facebook.com"))) << e.Reason.toStdString();
    // The hint follows subcode 4854002 even under code 1, a different code from the one in the
    // class table.
    ReadGraphError(ErrorBody(1, 4854002), 400, {}, e);
    EXPECT_EQ(e.Hint, TGraphHint::ConfirmIdentity);
    ReadGraphError(ErrorBody(190, 492), 400, {}, e);
    EXPECT_EQ(e.Hint, TGraphHint::PageRole);
}

TEST(GraphAnswers, OffsetMismatchCarriesTheServersWindow) {
    TGraphError e;
    ReadGraphError(
        R"({"error":{"message":"There was a problem uploading your video. Please try again.",
        "type":"OAuthException","code":6001,"error_data":{"start_offset":535822336,"end_offset":541065216},
        "error_subcode":1363037,"is_transient":false,"error_user_title":"Error Uploading Video",
        "error_user_msg":"There was a problem uploading your video. Please try uploading it again.",
        "fbtrace_id":"C4uavwiF1dQ"}})",
        400, {}, e);
    // The offsets come from error_data.
    EXPECT_EQ(e.DataStartOffset, 535822336);
    EXPECT_EQ(e.DataEndOffset, 541065216);
    // Without error_data the start offset is -1. Since e is reused, this also shows the offsets
    // are reset on each read.
    ReadGraphError(ErrorBody(6001, 1363037), 400, {}, e);
    EXPECT_EQ(e.DataStartOffset, -1);
}

TEST(GraphAnswers, ObjectsAndTextsThatAreNoErrors) {
    TGraphError e;
    EXPECT_EQ(ReadGraphError("{\"id\":\"1\"}", 200, {}, e), TGraphAnswerKind::Object);
    EXPECT_FALSE(e.IsError());
    // Only an "error" member that is an object counts as an error. A string there leaves the
    // answer an Object.
    EXPECT_EQ(ReadGraphError("{\"error\":\"text\"}", 200, {}, e), TGraphAnswerKind::Object);
    EXPECT_EQ(ReadGraphError("<html>oops</html>", 500, {}, e), TGraphAnswerKind::NotJson);
    EXPECT_EQ(ReadGraphError("", 200, {}, e), TGraphAnswerKind::NotJson);
    // 100000 unclosed brackets end as NotJson rather than stopping the read.
    EXPECT_EQ(ReadGraphError(QByteArray(100000, '['), 200, {}, e), TGraphAnswerKind::NotJson);
}

// Header names match in any case. Values may be objects, arrays of objects under an id, a bare
// percentage, or numbers written as text with or without "%".
TEST(GraphAnswers, UsageHeadersInEveryFormGiveTheHighestPercentage) {
    const struct {
        const char *what;
        QList<QByteArray> lines;
        int highest, regain;
    } cases[] = {
        {"none", {"Content-Type: text/javascript"}, -1, -1},
        {"app",
         {"X-App-Usage: {\"call_count\":28,\"total_cputime\":25,\"total_time\":25}"},
         28,
         -1},
        {"page, any case",
         {"x-page-usage: {\"call_count\":85,\"total_cputime\":56,\"total_time\":60}"},
         85,
         -1},
        {"buc",
         {"X-Business-Use-Case-Usage: {\"1\":[{\"type\":\"pages\",\"call_count\":100,"
          "\"total_cputime\":16,\"total_time\":45,\"estimated_time_to_regain_access\":10}]}"},
         100,
         10},
        {"bare percent", {"X-App-Usage: 17%"}, 17, -1},
        {"percent texts", {"X-App-Usage: {\"call_count\":\"91%\",\"total_time\":\"3\"}"}, 91, -1},
        {"highest of several",
         {"X-App-Usage: {\"call_count\":5}", "X-Page-Usage: {\"total_time\":81}",
          "X-Business-Use-Case-Usage: {\"2\":[{\"call_count\":7},{\"total_time\":12}]}"},
         81,
         -1},
        {"garbage", {"X-App-Usage: {not json", "X-Page-Usage: [1,2]"}, -1, -1},
    };
    // HighestPercent is the largest value over all fields and headers, or -1 when none can be
    // read. In "highest of several", 5, 81, 7 and 12 give 81. RegainMinutes stays -1 unless a
    // business entry carries estimated_time_to_regain_access.
    for (const auto &c : cases) {
        const TGraphUsage u = ReadGraphUsage(c.lines);
        EXPECT_EQ(u.HighestPercent, c.highest) << c.what;
        EXPECT_EQ(u.RegainMinutes, c.regain) << c.what;
    }
}

// With status 0 or 503 a transport failure is Transient; with 404 it is Permanent.
TEST(GraphAnswers, TransportFailuresAreTransientUnlessAnAnswerSaidOtherwise) {
    EXPECT_EQ(GraphTransportError(QStringLiteral("connection closed"), 0).Class,
              TGraphFailure::Transient);
    EXPECT_EQ(GraphTransportError(QStringLiteral("empty answer (HTTP 503)"), 503).Class,
              TGraphFailure::Transient);
    EXPECT_EQ(GraphTransportError(QStringLiteral("empty answer (HTTP 404)"), 404).Class,
              TGraphFailure::Permanent);
    // Host lookup and certificate failures are told apart from closed connections and silent
    // timeouts by the failure text alone.
    EXPECT_TRUE(IsHostOrTlsFailure(QStringLiteral("host not found: graph-video.facebook.com")));
    EXPECT_TRUE(IsHostOrTlsFailure(QStringLiteral("certificate not trusted for x")));
    EXPECT_FALSE(
        IsHostOrTlsFailure(QStringLiteral("connection closed while the request was sent")));
    EXPECT_FALSE(IsHostOrTlsFailure(QStringLiteral("nothing received for 60 s")));
}
