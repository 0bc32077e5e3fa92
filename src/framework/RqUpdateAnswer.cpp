/*
 * Parses the update server's name=value answer and decides which of its setting lines may be
 * applied. TRqUpdateAnswer keeps the pairs in answer order and serves lookups by name.
 * RqUpdateChangesToApply chains the checks in a fixed order: magic word, then origin, then each
 * key. The day-number helpers convert between QDateTime and a fractional count of days from a
 * fixed day zero.
 */
#include "framework/RqUpdateAnswer.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kBannerPrefix = QStringLiteral("Banner.");
const QString kModifyPrefix = QStringLiteral("__MODIFY__.");

bool IsWebScheme(const QUrl &u) {
    const QString scheme = u.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !u.host().isEmpty();
}

} // namespace

TRqUpdateAnswer::TRqUpdateAnswer(const QString &text) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    // SkipEmptyParts drops blank lines, and only the first "=" splits, so "a=b=c" gives the name
    // "a" and the value "b=c".
    for (const QString &line : text.split(lineBreak, Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            FLines.append({line, QString()});
        else
            FLines.append({line.left(eq), line.mid(eq + 1)});
    }
}

// A linear scan: when a name appears twice, the first line wins and later ones are never seen.
std::optional<QString> TRqUpdateAnswer::Value(const QString &name) const {
    for (const auto &[n, v] : FLines)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

QString TRqUpdateAnswer::ValueOr(const QString &name, const QString &def) const {
    return Value(name).value_or(def);
}

bool TRqUpdateAnswer::MagicWordMatches(const QString &magicWord) const {
    if (magicWord.isEmpty())
        return false;
    const auto word = Value(QStringLiteral("magicword"));
    return word && word->compare(magicWord, Qt::CaseInsensitive) == 0;
}

int TRqUpdateAnswer::Result() const {
    bool ok = false;
    // " 2 " gives 2; "x", or a missing "Result" (empty text), fails toInt and yields 0.
    const int r = ValueOr(QStringLiteral("Result")).trimmed().toInt(&ok);
    return ok ? r : 0;
}

QList<std::pair<QString, QString>> TRqUpdateAnswer::SettingChanges() const {
    QList<std::pair<QString, QString>> out;
    for (const auto &[n, v] : FLines) {
        // "Banner.Text=Hi" keeps the key "Banner.Text"; "__MODIFY__.Update.DelaySeconds=9" becomes
        // "Update.DelaySeconds"; a bare "__MODIFY__." is skipped by the size test.
        if (n.startsWith(kBannerPrefix, Qt::CaseInsensitive))
            out.append({n, v});
        else if (n.startsWith(kModifyPrefix, Qt::CaseInsensitive) &&
                 n.size() > kModifyPrefix.size())
            out.append({n.mid(kModifyPrefix.size()), v});
    }
    return out;
}

QString TRqUpdateAnswer::PageURL() const {
    const QString page = ValueOr(QStringLiteral("page")).trimmed();
    return IsWebScheme(QUrl(page, QUrl::StrictMode)) ? page : QString();
}

QString RqUpdateSettingsRefusal(const TRqUpdateOrigin &origin) {
    const QUrl answered(origin.FinalURL);
    if (answered.scheme().compare(u"https", Qt::CaseInsensitive) != 0 || answered.host().isEmpty())
        return QStringLiteral("the answer did not come over https");
    if (!origin.CertificateVerified)
        return QStringLiteral("the server's certificate was not verified");
    return {};
}

QString RqUpdateKeyRefusal(const QString &key) {
    // "Update.Times" passes, while ".x", "a..b" and "a b" do not; the prefix tests ignore case, so
    // "tokenCache" is refused too.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$"));
    if (!plain.match(key).hasMatch())
        return QStringLiteral("not a setting name: ") + key;
    // The saved accounts ("Account.<k>.Token", ".Id") are the user's alone.
    if (key.startsWith(QStringLiteral("FB."), Qt::CaseInsensitive) ||
        key.startsWith(QStringLiteral("Token"), Qt::CaseInsensitive) ||
        key.startsWith(QStringLiteral("Account."), Qt::CaseInsensitive))
        return QStringLiteral("an update answer may not change ") + key;
    return {};
}

QList<std::pair<QString, QString>> RqUpdateChangesToApply(const TRqUpdateAnswer &answer,
                                                          const QString &magicWord,
                                                          const TRqUpdateOrigin &origin,
                                                          QString *why) {
    if (why)
        why->clear();
    if (!answer.MagicWordMatches(magicWord)) {
        if (why)
            *why = magicWord.isEmpty() ? QStringLiteral("no magic word is configured")
                                       : QStringLiteral("the magic word does not match");
        return {};
    }
    const QList<std::pair<QString, QString>> carried = answer.SettingChanges();
    // Without setting lines the origin is never examined, so a plain version answer over http
    // gives an empty list and leaves *why empty.
    if (carried.isEmpty())
        return carried;
    const QString refusal = RqUpdateSettingsRefusal(origin);
    if (!refusal.isEmpty()) {
        if (why)
            *why = refusal;
        return {};
    }
    QList<std::pair<QString, QString>> changes;
    QStringList refused;
    // Accepted keys keep answer order; each refused key adds its reason to *why, joined with "; ".
    for (const auto &change : carried) {
        const QString keyRefusal = RqUpdateKeyRefusal(change.first);
        if (keyRefusal.isEmpty())
            changes.append(change);
        else
            refused << keyRefusal;
    }
    if (why)
        *why = refused.join(QStringLiteral("; "));
    return changes;
}

namespace {
const QDateTime &DayZero() {
    // Built in local time, matching the toLocalTime conversion in RqDayNumber: 1900-01-01 12:00
    // local gives 2.5.
    static const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    return zero;
}
} // namespace

double RqDayNumber(const QDateTime &when) {
    return double(DayZero().msecsTo(when.toLocalTime())) / 86400000.0;
}

QDateTime RqFromDayNumber(double days) {
    // Rounds to the nearest millisecond, halves away from zero, so a stored 0.9999999999 still
    // gives exactly one day rather than one millisecond less.
    return DayZero().addMSecs(qint64(days * 86400000.0 + (days < 0 ? -0.5 : 0.5)));
}

int RqWholeDaysBetween(const QDateTime &now, const QDateTime &last) {
    // Integer division truncates toward zero: 47 hours gives 1, and a `now` 47 hours before `last`
    // gives -1.
    return int(last.msecsTo(now) / 86400000);
}
