/*
 * Turns Graph answers into error records and usage figures. ReadGraphError parses an answer body,
 * fills a TGraphError from its "error" object and hands it to ClassifyGraphError, which picks a
 * failure class from code and subcode and then derives the wait, the named permission and the text
 * to show. ReadGraphUsage scans header lines, passes each usage header's value to
 * ReadGraphUsageValue and keeps the highest percentage and regain time across them all.
 * ClassifyGraphError takes that regain time as the wait of a rate limit, so usage is read before
 * the error is classed. GraphTransportError and IsHostOrTlsFailure cover failures that brought no
 * error answer.
 */
#include "facebook/FacebookGraphErrors.h"

#include "facebook/FacebookGraphJson.h"

#include <QRegularExpression>

#include <algorithm>

using nlohmann::json;

namespace {

// Membership test over a short literal list, used by ClassifyGraphError to match codes and
// subcodes.
bool In(qint64 v, std::initializer_list<qint64> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// A percentage as the usage headers carry it: a number, or a text such as "17%".
int Percent(const json &v) {
    // -1 means unreadable; a text such as " 17.5% " is trimmed, loses its '%', is trimmed again
    // and reads as 17.5.
    double d = -1;
    if (v.is_number())
        d = v.get<double>();
    else if (v.is_string()) {
        QString s = GraphJson::Text(v).trimmed();
        if (s.endsWith(u'%'))
            s.chop(1);
        bool ok = false;
        d = s.trimmed().toDouble(&ok);
        if (!ok)
            d = -1;
    }
    if (!(d >= 0)) // also NaN
        return -1;
    // Rounds half up (17.5 becomes 18) and caps at one million so the int conversion cannot
    // overflow.
    return d > 1e6 ? 1000000 : int(d + 0.5);
}

// Keeps the running maximum; a -1 from Percent never lowers a value, because HighestPercent starts
// at -1.
void Merge(TGraphUsage &u, int percent) {
    u.HighestPercent = std::max(u.HighestPercent, percent);
}

// Non-objects are ignored, and so are keys other than the five named ones, such as "type".
// estimated_time_to_regain_access also goes through Percent, so it is read as rounded whole
// minutes and may arrive as text.
void ReadUsageObject(const json &o, TGraphUsage &u) {
    if (!o.is_object())
        return;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == "estimated_time_to_regain_access") {
            const int minutes = Percent(it.value());
            u.RegainMinutes = std::max(u.RegainMinutes, minutes);
        } else if (it.key() == "call_count" || it.key() == "total_cputime" ||
                   it.key() == "total_time" || it.key() == "acc_id_util_pct") {
            Merge(u, Percent(it.value()));
        }
    }
}

// Takes the first permission-like word of a message, e.g. "pages_manage_posts" through
// pages_[a-z_]+; the \b anchors stop a match inside a longer word.
const QString kPermissionPattern = QStringLiteral(
    "\\b(pages_[a-z_]+|publish_[a-z_]+|manage_pages|user_[a-z_]+|business_management|"
    "read_insights)\\b");

} // namespace

QString GraphFailureName(TGraphFailure aFailure) {
    switch (aFailure) {
    case TGraphFailure::None:
        return QStringLiteral("none");
    case TGraphFailure::Transient:
        return QStringLiteral("transient");
    case TGraphFailure::SlowDown:
        return QStringLiteral("slow down");
    case TGraphFailure::StopRun:
        return QStringLiteral("stop this run");
    case TGraphFailure::SignInAgain:
        return QStringLiteral("sign in again");
    case TGraphFailure::PermissionMissing:
        return QStringLiteral("permission missing");
    case TGraphFailure::FeatureOff:
        return QStringLiteral("feature not available");
    case TGraphFailure::FileRefused:
        return QStringLiteral("file refused");
    case TGraphFailure::AlreadyPosted:
        return QStringLiteral("already posted");
    case TGraphFailure::Permanent:
        return QStringLiteral("permanent");
    }
    // Reached only for a value outside the enum.
    return QString();
}

TGraphUsage ReadGraphUsageValue(const QByteArray &aValue) {
    TGraphUsage u;
    const std::optional<json> v = GraphJson::Parse(aValue);
    // A bare "17%" is not valid JSON, so it lands here: trimmed, '%' removed, 17 read; a negative
    // or unreadable value leaves HighestPercent at -1.
    if (!v) {
        // The bare form: "17%" (or a plain number) for the whole quota.
        QByteArray t = aValue.trimmed();
        if (t.endsWith('%'))
            t.chop(1);
        bool ok = false;
        const double d = t.trimmed().toDouble(&ok);
        if (ok && d >= 0)
            u.HighestPercent = d > 1e6 ? 1000000 : int(d + 0.5);
        return u;
    }
    // A JSON number such as 42, or a quoted "42%", goes through Percent.
    if (v->is_number() || v->is_string()) {
        u.HighestPercent = Percent(*v);
        return u;
    }
    if (!v->is_object())
        return u;
    // Set when any member is a scalar, meaning the object itself holds the usage keys, as in
    // {"call_count":28,"total_time":9}, which gives 28. Nested objects and arrays are read one
    // level down.
    bool direct = false;
    for (auto it = v->begin(); it != v->end(); ++it) {
        if (it.value().is_array()) {
            // X-Business-Use-Case-Usage: {"<object id>":[{"type":...,"call_count":...}]}
            for (const json &e : it.value())
                ReadUsageObject(e, u);
        } else if (it.value().is_object()) {
            ReadUsageObject(it.value(), u);
        } else {
            direct = true;
        }
    }
    // The top object is read once, after the loop, however many scalar members it has.
    if (direct)
        ReadUsageObject(*v, u);
    return u;
}

// Header names are compared case-insensitively after trimming; each value is read on its own, then
// the maxima are combined, so the result stays -1 when no usage header was readable.
TGraphUsage ReadGraphUsage(const QList<QByteArray> &aHeaderLines) {
    TGraphUsage all;
    for (const QByteArray &line : aHeaderLines) {
        const qsizetype colon = line.indexOf(':');
        // -1 means no colon; 0 means an empty name.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name != "x-app-usage" && name != "x-page-usage" &&
            name != "x-business-use-case-usage" && name != "x-ad-account-usage")
            continue;
        const TGraphUsage u = ReadGraphUsageValue(line.mid(colon + 1));
        all.HighestPercent = std::max(all.HighestPercent, u.HighestPercent);
        all.RegainMinutes = std::max(all.RegainMinutes, u.RegainMinutes);
    }
    return all;
}

// The derived fields are reset first, so classing an error again gives the same result. In the
// chain the first match wins: code 190 with subcode 492 is PermissionMissing with PageRole,
// because that test precedes the broader 190 test, and code 4 with subcode 1366051 is SlowDown,
// because rate limits are tested before duplicates.
void ClassifyGraphError(TGraphError &e, const TGraphUsage &aUsage) {
    const qint64 code = e.Code;
    const qint64 sub = e.Subcode;
    e.Hint = TGraphHint::None;
    e.Permission.clear();
    e.WaitSeconds = 0;

    // Subcodes name the case more closely than codes do: they are looked at first.
    if (sub == 4854002) {
        e.Class = TGraphFailure::SignInAgain;
        e.Hint = TGraphHint::ConfirmIdentity;
    } else if (sub == 1390008) {
        e.Class = TGraphFailure::SlowDown;
    } else if (code == 368) {
        e.Class = TGraphFailure::StopRun;
    } else if (In(code, {4, 9, 17, 32, 341, 613}) || (code >= 80000 && code <= 80014)) {
        e.Class = TGraphFailure::SlowDown;
    } else if (sub == 1366051 || code == 1366051 || code == 506) {
        e.Class = TGraphFailure::AlreadyPosted;
    } else if (code == 190 && sub == 492) {
        e.Class = TGraphFailure::PermissionMissing;
        e.Hint = TGraphHint::PageRole;
    } else if (In(code, {102, 190, 412}) || In(sub, {458, 459, 460, 463, 464, 467, 490, 492})) {
        e.Class = TGraphFailure::SignInAgain;
        if (sub == 459)
            e.Hint = TGraphHint::Checkpoint;
    } else if (code == 10 || (code >= 200 && code <= 299)) {
        e.Class = TGraphFailure::PermissionMissing;
    } else if (code == 3 || code == 12) {
        e.Class = TGraphFailure::FeatureOff;
    } else if (code == 324 || sub == 1366046) {
        e.Class = TGraphFailure::FileRefused;
    } else if (e.IsTransient || In(code, {1, 2}) ||
               (code == 6001 &&
                In(sub, {1363037, 1363030, 1363019, 1363021, 1363033, 1363041, 1363011})) ||
               sub == 6000 || code == 6000) {
        e.Class = TGraphFailure::Transient;
    } else {
        e.Class = TGraphFailure::Permanent;
    }

    // RegainMinutes 5 gives 300 s; -1 or 0 gives 60 s.
    if (e.Class == TGraphFailure::SlowDown)
        e.WaitSeconds = aUsage.RegainMinutes > 0 ? aUsage.RegainMinutes * 60 : 60;
    if (e.Class == TGraphFailure::PermissionMissing) {
        // Built once; only the first match is kept.
        static const QRegularExpression name(kPermissionPattern);
        const QRegularExpressionMatch m = name.match(e.Message);
        if (m.hasMatch())
            e.Permission = m.captured(1);
    }

    // The user message wins unless it is blank; with both blank, code 100 and subcode 33 give
    // "Facebook error 100/33", and subcode 0 gives "Facebook error 100".
    QString reason =
        !e.UserMessage.trimmed().isEmpty() ? e.UserMessage.trimmed() : e.Message.trimmed();
    if (reason.isEmpty())
        reason = QStringLiteral("Facebook error ") + QString::number(code) +
                 (sub ? u'/' + QString::number(sub) : QString());
    switch (e.Hint) {
    case TGraphHint::Checkpoint:
        reason += QStringLiteral(" (log in on facebook.com once to pass the security check)");
        break;
    case TGraphHint::ConfirmIdentity:
        reason += QStringLiteral(" (confirm your identity in the Facebook app first)");
        break;
    case TGraphHint::PageRole:
        reason += QStringLiteral(" (you no longer have a role on this Page)");
        break;
    case TGraphHint::None:
        break;
    }
    e.Reason = reason;
}

// aError is reset before anything else. Text that is not a JSON object, including an array, gives
// NotJson; an object without an "error" object is a normal answer (Object). HttpStatus is kept in
// all three cases.
TGraphAnswerKind ReadGraphError(const QByteArray &aAnswer, int aHttpStatus,
                                const TGraphUsage &aUsage, TGraphError &aError) {
    aError = TGraphError();
    aError.HttpStatus = aHttpStatus;
    const std::optional<json> v = GraphJson::Parse(aAnswer);
    if (!v || !v->is_object())
        return TGraphAnswerKind::NotJson;
    const json *error = GraphJson::Member(*v, "error");
    if (!error || !error->is_object())
        return TGraphAnswerKind::Object;
    const json &o = *error;
    aError.Code = GraphJson::Int(o, "code");
    aError.Subcode = GraphJson::Int(o, "error_subcode");
    aError.Type = GraphJson::Text(o, "type");
    aError.Message = GraphJson::Text(o, "message");
    aError.UserTitle = GraphJson::Text(o, "error_user_title");
    aError.UserMessage = GraphJson::Text(o, "error_user_msg");
    aError.TraceId = GraphJson::Text(o, "fbtrace_id");
    aError.IsTransient = GraphJson::Bool(o, "is_transient");
    // An offset stays -1 when it is absent and also when it is present but unreadable, through the
    // -1 default.
    if (const json *data = GraphJson::Member(o, "error_data"); data && data->is_object()) {
        if (GraphJson::Member(*data, "start_offset"))
            aError.DataStartOffset = GraphJson::Int(*data, "start_offset", -1);
        if (GraphJson::Member(*data, "end_offset"))
            aError.DataEndOffset = GraphJson::Int(*data, "end_offset", -1);
    }
    ClassifyGraphError(aError, aUsage);
    return TGraphAnswerKind::Error;
}

// Code stays 0. Status 0 (no answer), any 5xx, and 429 are Transient; 404, for example, is
// Permanent.
TGraphError GraphTransportError(const QString &aReason, int aHttpStatus) {
    TGraphError e;
    e.HttpStatus = aHttpStatus;
    // No error answer: a server-side failure or a lost connection may pass; an answer of
    // another kind (a 4xx page) will not.
    e.Class = (aHttpStatus == 0 || aHttpStatus >= 500 || aHttpStatus == 429)
                  ? TGraphFailure::Transient
                  : TGraphFailure::Permanent;
    e.Reason = aReason.isEmpty() ? QStringLiteral("the request failed") : aReason;
    return e;
}

// Prefix match, case-sensitive, against the request engine's reason texts.
bool IsHostOrTlsFailure(const QString &aReason) {
    return aReason.startsWith(QStringLiteral("host not found")) ||
           aReason.startsWith(QStringLiteral("certificate not")) ||
           aReason.startsWith(QStringLiteral("secure connection to")) ||
           aReason.startsWith(QStringLiteral("the trusted certificates"));
}
