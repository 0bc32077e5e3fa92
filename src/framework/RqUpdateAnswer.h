#pragma once

// The update server's answer and what the program may take from it. Kept free
// of windows so the rules can be checked on their own.
//
// An answer is plain text, one name=value pair per line (CR, LF or CR LF);
// names are compared without regard to case. Besides the version result it
// can carry settings: "Banner.<name>..." lines are stored under their full
// name, "__MODIFY__.<key>" lines under <key>. Because such lines change the
// program's settings, they are taken only from an answer whose origin can be
// trusted (RqUpdateSettingsRefusal): the magic word alone, which the program
// itself sends in its requests, proves nothing, and a loopback port may be
// answered by any user of the machine. Even then no line may touch the keys
// that decide where access tokens go (RqUpdateKeyRefusal).

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class TRqUpdateAnswer {
public:
    TRqUpdateAnswer() = default;
    explicit TRqUpdateAnswer(const QString &text);

    // The pairs in the order of the answer; a line without "=" is a name with
    // an empty value.
    const QList<std::pair<QString, QString>> &Lines() const { return FLines; }

    // The value of the first line with this name (case ignored).
    std::optional<QString> Value(const QString &name) const;
    QString ValueOr(const QString &name, const QString &def = {}) const;

    // Whether the answer carries the program's magic word. An empty word
    // (nothing configured) never validates an answer.
    bool MagicWordMatches(const QString &magicWord) const;

    // "Result" as an integer; a missing or non-numeric value counts as 0.
    int Result() const;

    // The setting changes the answer carries, in answer order: (key, value).
    QList<std::pair<QString, QString>> SettingChanges() const;

    // The address "page" when it is an http or https address, else empty:
    // the OK button opens nothing else.
    QString PageURL() const;

private:
    QList<std::pair<QString, QString>> FLines;
};

// Where an answer came from, for deciding whether its setting lines apply.
struct TRqUpdateOrigin {
    QString ConfiguredURL;            // the address the request was sent to
    QString FinalURL;                 // the address that answered, after any redirect
    bool CertificateVerified = false; // the https peer's certificate was verified
};

// Empty when the answer's setting lines may be applied; otherwise the reason
// they are ignored (for the debug log). Accepted are only answers that came,
// after any redirect, over https with a verified certificate.
QString RqUpdateSettingsRefusal(const TRqUpdateOrigin &origin);

// Empty when an update answer may set this key; otherwise why not. Refused are
// the Facebook settings ("FB.*": endpoints, sign-in address and patterns), the
// saved accounts ("Token*") and names that are not plain dotted words.
QString RqUpdateKeyRefusal(const QString &key);

// The setting changes to apply from an answer: none unless the answer carries
// the magic word and its origin is trusted, and never one of a refused key.
// *why, when given, receives the reason when changes are carried but (some)
// refused.
QList<std::pair<QString, QString>> RqUpdateChangesToApply(const TRqUpdateAnswer &answer,
                                                          const QString &magicWord,
                                                          const TRqUpdateOrigin &origin,
                                                          QString *why = nullptr);

// Dates are stored as day numbers: whole days since 30 December 1899 plus the
// fraction of the day, in local time.
double RqDayNumber(const QDateTime &when);
QDateTime RqFromDayNumber(double days);
// Whole days from `last` to `now` (truncated toward zero).
int RqWholeDaysBetween(const QDateTime &now, const QDateTime &last);
