#pragma once

// The login window: an embedded browser in a clean session of its own opens
// the provider's sign-in address and watches every address it is about to
// visit, every finished load and every address change. The address that
// marks a finished login ("FB.Pattern.Login.Success") ends the window: with
// OK and the access token taken out of it ("FB.Pattern.Login.Token"), or with
// Cancel when it holds none. The program never sees the password.

#include "app/uSignIn.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QProgressBar;
class QStatusBar;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;
class TRqMultiLang;
class TLoginPage;

// What one address means for a login.
struct TLoginMatch {
    bool Finished = false; // the success pattern matches
    QString Token;         // the token pattern's first group (empty: none)
};

// Applies the success pattern, then the token pattern, to the address as
// UTF-8 (PCRE2, default options). A pattern that does not compile matches
// nothing.
TLoginMatch MatchLoginAddress(const QString &aSuccessPattern, const QString &aTokenPattern,
                              const QString &aAddress);

// A token the program may keep: 1 to 4096 characters of letters, digits,
// "-", "_", "." and "~" (it becomes part of settings keys and addresses).
bool IsAcceptableToken(const QString &aToken);

// The sign-in address from "FB.Login" with "%appid%" replaced by "FB.AppID".
// Empty when the address needs an application id and none (or one that is
// not a number) is configured; aProblem then says what to configure.
QString LoginAddressFromSettings(QString *aProblem = nullptr);

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget *parent = nullptr);
    ~TfrmLogin() override;

    // Read by the caller on OK only.
    const QString &Token() const { return FToken; }
    bool Finished() const { return FFinished; }
    // The sign-in ended with a refusal (an "error" in the finishing address).
    bool Refused() const { return FRefused; }
    // What the finishing address said (token, expiry, granted and declined permissions).
    const TSignInAnswer &Answer() const { return FAnswer; }
    // The browser's page (tests drive the sign-in pages through it).
    QWebEngineView *Browser() const { return wb; }

    // Controls (named as the translator knows them).
    QWebEngineView *wb = nullptr;
    QStatusBar *sb = nullptr;
    QLabel *pnlCaption = nullptr;
    QProgressBar *sg = nullptr;
    QTimer *tmr = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

    // The handlers of the browser's events; public so tests can feed addresses.
    // Returns false when the navigation is cancelled.
    bool wbBeforeNavigate2(const QUrl &aURL);
    void wbDocumentComplete(const QUrl &aURL);
    void wbUrlChanged(const QUrl &aURL);
    void wbProgressChange(int aProgress, int aProgressMax);

    // Closing the window (or Escape) ends the login with Cancel.
    void reject() override;

private:
    void tmrTimer();
    // The address ends the login when the success pattern matches it.
    bool CheckFinished(const QUrl &aURL);
    void Finish(int aResult);
    void ShowLoggedIn();

    QWebEngineProfile *FProfile = nullptr;
    TLoginPage *FPage = nullptr;
    bool FFinished = false;
    bool FRefused = false;
    TSignInAnswer FAnswer;
    bool FClosing = false;
    QString FToken;
    QString FSuccessPattern;
    QString FTokenPattern;
};

// The login as the main window runs it: a modal TfrmLogin; the token on OK,
// empty otherwise. Replaceable (tests answer it without a browser).
using TLoginRoutine = std::function<QString(QWidget *parent)>;
TLoginRoutine RqSetLoginRoutine(TLoginRoutine aRoutine);
QString RqRunLogin(QWidget *parent);
// Tells the user that Facebook refused the sign-in and nothing was added.
void TellSignInRefused();
