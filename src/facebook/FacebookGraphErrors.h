#pragma once

// Reading Graph answers: the error envelope, what an error means for the caller, and the
// usage headers. Pure functions over texts, so they can be tested and fuzzed alone.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What a failed Graph call means for the caller.
enum class TGraphFailure {
    None,              // the call succeeded
    Transient,         // try again (after a short backoff)
    SlowDown,          // a rate limit: wait WaitSeconds before the next call
    StopRun,           // temporarily blocked (368): end this run, show the message
    SignInAgain,       // the sign-in is no longer valid; Hint says what the person must do
    PermissionMissing, // Permission names what is missing (may be empty when not named)
    FeatureOff,        // this feature is not available (e.g. album creation)
    FileRefused,       // this file was refused; the next one may go
    AlreadyPosted,     // a duplicate of something already posted
    Permanent,         // anything else: this item cannot be done
};

QString GraphFailureName(TGraphFailure aFailure);

// What the person must do beyond signing in or granting, when Facebook says so.
enum class TGraphHint {
    None,
    Checkpoint,      // 459: the account is at a security checkpoint: log in on facebook.com once
    ConfirmIdentity, // 4854002: confirm the identity in the Facebook app first
    PageRole,        // 190/492: the person no longer has a role on this Page
};

// One Graph error as the server sent it, with its class.
struct TGraphError {
    TGraphFailure Class = TGraphFailure::None;
    qint64 Code = 0;     // "code"; 0 when no error object came (transport failure, bad answer)
    qint64 Subcode = 0;  // "error_subcode"
    QString Type;        // "type"
    QString Message;     // "message"
    QString UserTitle;   // "error_user_title"
    QString UserMessage; // "error_user_msg" (in the request's locale)
    QString TraceId;     // "fbtrace_id"
    bool IsTransient = false;
    int HttpStatus = 0;
    // SlowDown: seconds to wait before the next call.
    int WaitSeconds = 0;
    // PermissionMissing: the permission named by the message ("pages_manage_posts"), if any.
    QString Permission;
    // SignInAgain / PermissionMissing: what the person must do, when Facebook says more
    // than "sign in" (security checkpoint, identity check, role on the Page removed).
    TGraphHint Hint = TGraphHint::None;
    // "error_data" offsets of an upload offset mismatch; -1 when absent.
    qint64 DataStartOffset = -1;
    qint64 DataEndOffset = -1;
    // The text to show: error_user_msg when present, else the message; a hint follows.
    QString Reason;

    bool IsError() const { return Class != TGraphFailure::None; }
};

// The usage headers of one answer (X-App-Usage, X-Page-Usage, X-Business-Use-Case-Usage).
struct TGraphUsage {
    int HighestPercent = -1; // the highest value found; -1 when no header was readable
    int RegainMinutes = -1;  // the highest estimated_time_to_regain_access; -1 when absent
    bool Present() const { return HighestPercent >= 0 || RegainMinutes >= 0; }
};

// Reads the usage from an answer's header lines ("Name: value"). Values are percentages of
// the quota, as JSON objects, a BUC map of arrays, or a bare "17%".
TGraphUsage ReadGraphUsage(const QList<QByteArray> &aHeaderLines);
// One header value of any of the three forms.
TGraphUsage ReadGraphUsageValue(const QByteArray &aValue);

// How an answer text reads: an error object (aError filled and classed), a JSON object
// (aObject holds its text, for the caller to read), or not JSON at all.
enum class TGraphAnswerKind { Object, Error, NotJson };

// Reads the error envelope of an answer ({"error":{...}}) and classes it. aHttpStatus is
// kept for the reason only: the class comes from code, subcode and is_transient.
// aUsage supplies the wait of a rate limit.
TGraphAnswerKind ReadGraphError(const QByteArray &aAnswer, int aHttpStatus,
                                const TGraphUsage &aUsage, TGraphError &aError);

// Classes an error from its fields (Code, Subcode, IsTransient, Message, UserMessage) and
// fills Class, WaitSeconds, Permission, Hint and Reason.
void ClassifyGraphError(TGraphError &aError, const TGraphUsage &aUsage);

// A failure without an error answer: a transport failure (aReason from the request
// engine) or an answer that is not understood.
TGraphError GraphTransportError(const QString &aReason, int aHttpStatus);

// Whether a transport failure reason names a host that was not found or a secure
// connection that failed (as opposed to a connection that dropped or timed out).
bool IsHostOrTlsFailure(const QString &aReason);
