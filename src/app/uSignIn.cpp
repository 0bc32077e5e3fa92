/*
 * Reads the API and version settings, builds what a sign-in asks for, and parses the address a
 * sign-in ends at. It also stores, per token, which permissions were granted or declined and when
 * the token expires. ReadSignInAnswer yields a TSignInAnswer, and KeepSignInAnswer turns it into a
 * TAccountScopes saved under ScopesKey. AccountScopes and MissingPagePermission read that back
 * before a run. Lists are stored comma-joined in the global settings, and nothing is stored for a
 * refusal or an empty token.
 */
#include "app/uSignIn.h"

#include "framework/RqDebugLog.h"
#include "framework/RqSettings.h"

#include <QCryptographicHash>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"SignIn"_s;

QString Setting(TRqSettings &s, const QString &key) {
    // An absent key reads as empty, and a present value is trimmed, so " rest " counts as "rest".
    return s.GetSettingExists(key) ? s.GetSettingString(key).trimmed() : QString();
}

// "a,b, c" as a list without empty items or repeats.
QStringList ScopeList(const QString &text) {
    // Keeps the order of first appearance: "a,b, a,,c" gives a, b, c.
    QStringList out;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const QString s = part.trimmed();
        if (!s.isEmpty() && !out.contains(s))
            out << s;
    }
    return out;
}

// The pairs of a form-encoded text ("+" stands for a blank, as browsers send it).
QUrlQuery Pairs(QString text) {
    // QUrlQuery does not read "+" as a blank, so it becomes %20 before parsing. A real plus sign
    // arrives as %2B and is untouched.
    text.replace(u'+', u"%20"_s);
    return QUrlQuery(text);
}

QString Value(const QUrlQuery &q, const QString &key) {
    // A missing key and an empty value both give an empty string.
    return q.hasQueryItem(key) ? q.queryItemValue(key, QUrl::FullyDecoded) : QString();
}

} // namespace

bool GraphApiInUse(TRqSettings &aSettings) {
    // An absent or empty setting is not "rest", so the Graph interface is the default.
    return Setting(aSettings, u"FB.API"_s).compare(u"rest"_s, Qt::CaseInsensitive) != 0;
}

bool GraphApiInUse() {
    return GraphApiInUse(*GlobalSettings());
}

QString GraphVersionSetting() {
    const QString v = Setting(*GlobalSettings(), u"FB.Graph.Version"_s);
    return v.isEmpty() ? u"v27.0"_s : v;
}

QStringList SignInScopes(bool aGraph) {
    if (aGraph)
        return {u"pages_show_list"_s, u"pages_read_engagement"_s, u"pages_manage_posts"_s,
                u"publish_video"_s};
    return {u"public_profile"_s, u"user_photos"_s, u"user_videos"_s};
}

QStringList PagePermissionsNeeded(bool aVideo) {
    QStringList needed = {u"pages_show_list"_s, u"pages_read_engagement"_s,
                          u"pages_manage_posts"_s};
    if (aVideo)
        needed << u"publish_video"_s;
    return needed;
}

QString FillSignInPlaceholders(QString aAddress, bool aGraph, const QString &aVersion) {
    // The version is percent-encoded before it goes into the address. Scopes are comma-joined,
    // e.g. "public_profile,user_photos,user_videos" for REST.
    aAddress.replace(u"%version%"_s, QString::fromLatin1(QUrl::toPercentEncoding(aVersion)),
                     Qt::CaseInsensitive);
    aAddress.replace(u"%scope%"_s, SignInScopes(aGraph).join(u','), Qt::CaseInsensitive);
    return aAddress;
}

TSignInAnswer ReadSignInAnswer(const QUrl &aAddress) {
    TSignInAnswer a;
    // Taken still encoded so Pairs decodes each pair once; an escaped "&" or "=" inside a value
    // does not split it.
    const QUrlQuery fragment = Pairs(aAddress.fragment(QUrl::FullyEncoded));
    const QUrlQuery query = Pairs(aAddress.query(QUrl::FullyEncoded));
    // The fragment holds a granted sign-in, the query a refusal; a key is taken
    // from the fragment first.
    auto value = [&](const QString &key) {
        return fragment.hasQueryItem(key) ? Value(fragment, key) : Value(query, key);
    };
    // The token is read from the fragment alone; one in the query is ignored.
    a.Token = Value(fragment, u"access_token"_s);
    bool ok = false;
    const qint64 expires = value(u"expires_in"_s).toLongLong(&ok);
    // A missing, non-numeric or negative expires_in becomes -1: "abc" and "-5" give -1, while
    // "5184000" is kept.
    a.ExpiresIn = ok && expires >= 0 ? expires : -1;
    // True even when both lists are empty, so a sign-in that named no scopes still counts as
    // Known.
    a.HasScopes =
        fragment.hasQueryItem(u"granted_scopes"_s) || fragment.hasQueryItem(u"denied_scopes"_s);
    a.Granted = ScopeList(Value(fragment, u"granted_scopes"_s));
    a.Declined = ScopeList(Value(fragment, u"denied_scopes"_s));
    a.State = value(u"state"_s);
    a.Error = value(u"error"_s);
    a.ErrorReason = value(u"error_reason"_s);
    a.ErrorDescription = value(u"error_description"_s);
    return a;
}

QString ScopesKey(const QString &aToken) {
    const QByteArray hash =
        QCryptographicHash::hash(aToken.toUtf8(), QCryptographicHash::Sha256).toHex();
    // 32 hex digits are the first 16 bytes of the digest, so the key never contains the token.
    return u"Scopes."_s + QString::fromLatin1(hash.left(32));
}

TAccountScopes AccountScopes(const QString &aToken) {
    TAccountScopes s;
    if (aToken.isEmpty())
        return s;
    TRqSettings &settings = *GlobalSettings();
    const QString key = ScopesKey(aToken);
    // Known when either list key exists; SetAccountScopes writes both or deletes both.
    s.Known = settings.GetSettingExists(key + u".Granted"_s) ||
              settings.GetSettingExists(key + u".Declined"_s);
    s.Granted = ScopeList(Setting(settings, key + u".Granted"_s));
    s.Declined = ScopeList(Setting(settings, key + u".Declined"_s));
    // A missing or non-numeric Expires reads as 0, meaning unknown.
    s.ExpiresAt = Setting(settings, key + u".Expires"_s).toLongLong();
    return s;
}

void SetAccountScopes(const QString &aToken, const TAccountScopes &aScopes) {
    if (aToken.isEmpty())
        return;
    TRqSettings &settings = *GlobalSettings();
    const QString key = ScopesKey(aToken);
    // Batched so the three keys are written by one EndUpdate.
    settings.BeginUpdate();
    if (aScopes.Known) {
        settings.SetSettingstring(key + u".Granted"_s, aScopes.Granted.join(u','));
        settings.SetSettingstring(key + u".Declined"_s, aScopes.Declined.join(u','));
    } else {
        settings.DeleteSetting(key + u".Granted"_s);
        settings.DeleteSetting(key + u".Declined"_s);
    }
    // A zero ExpiresAt removes an expiry left by an earlier sign-in with the same token.
    if (aScopes.ExpiresAt > 0)
        settings.SetSettingstring(key + u".Expires"_s, QString::number(aScopes.ExpiresAt));
    else
        settings.DeleteSetting(key + u".Expires"_s);
    // A failed save is only logged; the caller is not told.
    try {
        settings.EndUpdate();
    } catch (const std::exception &e) {
        RqDebugLog::Log(kTag, u"The account's permissions could not be saved: "_s +
                                  QString::fromUtf8(e.what()));
    }
}

void ForgetAccountScopes(const QString &aToken) {
    // A default TAccountScopes is unknown with ExpiresAt 0, so every entry of the token is
    // deleted.
    SetAccountScopes(aToken, TAccountScopes());
}

void KeepSignInAnswer(const TSignInAnswer &aAnswer, qint64 aNow) {
    if (aAnswer.Refused() || aAnswer.Token.isEmpty())
        return;
    TAccountScopes s;
    s.Known = aAnswer.HasScopes;
    s.Granted = aAnswer.Granted;
    s.Declined = aAnswer.Declined;
    // Facebook's desktop tokens live about 60 days; 0 means no end was named.
    s.ExpiresAt = aAnswer.ExpiresIn > 0 ? aNow + aAnswer.ExpiresIn : 0;
    SetAccountScopes(aAnswer.Token, s);
    if (!aAnswer.Declined.isEmpty())
        RqDebugLog::Log(kTag, u"Signed in; declined: "_s + aAnswer.Declined.join(u", "_s));
}

QString MissingPagePermission(const QString &aToken, bool aVideo) {
    const TAccountScopes s = AccountScopes(aToken);
    // Nothing known counts as nothing missing, so an account without stored scopes is let through.
    if (!s.Known)
        return {};
    for (const QString &p : PagePermissionsNeeded(aVideo)) {
        // A permission that is both granted and declined counts as missing. E.g. for a video run
        // lacking publish_video in Granted, the three Page permissions pass and publish_video is
        // returned.
        if (s.Declined.contains(p) || !s.Granted.contains(p))
            return p;
    }
    return {};
}
