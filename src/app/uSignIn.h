#pragma once

// Which Facebook interface the program speaks, what a sign-in asks for, what
// the end of a sign-in says, and what each saved account was allowed.
//
// "FB.API" chooses the interface: "rest" keeps the old REST calls; anything
// else (the shipped "graph", or no value) is the Graph interface for Pages.
// In Graph mode a sign-in asks for the Page permissions and the end of it
// carries, besides the token, how long it lives and which permissions the
// person granted or declined. That is kept per account in setting.dat, under
// keys derived from a hash of the token (no token in a key name):
//   "Scopes.<32 hex>.Granted", ".Declined" (comma-separated) and ".Expires"
//   (Unix time the token stops working; absent when unknown).

#include <QString>
#include <QStringList>
#include <QUrl>

class TRqSettings;

// True unless "FB.API" is "rest" (without regard to case or blanks).
bool GraphApiInUse();
bool GraphApiInUse(TRqSettings &aSettings);

// "FB.Graph.Version" (default "v27.0").
QString GraphVersionSetting();

// What a sign-in asks for: the Page permissions in Graph mode (publish_video
// always: a saved account serves photo and video runs alike), the profile,
// photos and videos for REST.
QStringList SignInScopes(bool aGraph);

// The Page permissions a run needs: the first three for photos, and
// publish_video as well for videos.
QStringList PagePermissionsNeeded(bool aVideo);

// Fills "%version%" and "%scope%" of a sign-in address (case-insensitive).
QString FillSignInPlaceholders(QString aAddress, bool aGraph, const QString &aVersion);

// What the end of a sign-in carries. A successful one has its pairs in the
// fragment (in no fixed order); a refusal comes as a query string, sometimes
// with a "#_=_" fragment. Both are read as pairs, never cut at a fixed key.
struct TSignInAnswer {
    QString Token;
    qint64 ExpiresIn = -1;  // seconds; -1 when not given or not a number
    bool HasScopes = false; // granted_scopes or denied_scopes was present
    QStringList Granted;
    QStringList Declined;
    QString State;
    QString Error; // "access_denied" for a refusal
    QString ErrorReason;
    QString ErrorDescription;
    bool Refused() const { return !Error.isEmpty(); }
};
TSignInAnswer ReadSignInAnswer(const QUrl &aAddress);

// What one saved account was allowed.
struct TAccountScopes {
    bool Known = false; // the sign-in said which permissions were granted
    QStringList Granted;
    QStringList Declined;
    qint64 ExpiresAt = 0; // Unix time; 0 when unknown
};

// The settings key stem of an account's permissions: "Scopes." and the first 32 hex digits
// of the SHA-256 of its token.
QString ScopesKey(const QString &aToken);
TAccountScopes AccountScopes(const QString &aToken);
// Writes (or, for an unknown one, removes) the account's entries.
void SetAccountScopes(const QString &aToken, const TAccountScopes &aScopes);
void ForgetAccountScopes(const QString &aToken);
// Keeps what a sign-in's end said for its token (nothing for a refusal or
// an answer without a token). aNow: Unix time of the sign-in.
void KeepSignInAnswer(const TSignInAnswer &aAnswer, qint64 aNow);

// The first Page permission a run needs that the account declined or was not
// granted; empty when none is missing or nothing is known of the account.
QString MissingPagePermission(const QString &aToken, bool aVideo);
