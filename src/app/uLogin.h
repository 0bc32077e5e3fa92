#pragma once

// The login window: an embedded browser in a clean session of its own opens
// the provider's sign-in address and watches every address its own page is
// about to visit in the main frame, every finished load and every address
// change. The address that marks a finished login ("FB.Pattern.Login.Success")
// ends the window: with OK and the access token taken out of it
// ("FB.Pattern.Login.Token"), or with Cancel when it holds none. The program
// never sees the password.
//
// Every sign-in sends a fresh random "state" (the "%state%" placeholder of
// "FB.Login") and a finishing address counts only when the same state comes
// back with it, so a page shown in the window (a link, an ad, a hostile
// redirect) cannot make the user add someone else's account by sending the
// browser to a finishing address of its own. Frames inside a page never end a
// login. The status bar shows the host of the page on show, with a padlock
// for https, so the user can see where they type their password.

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

// The sign-in address from "FB.Login" with "%appid%" replaced by "FB.AppID"
// and "%state%" by aState; an address without the placeholder gets aState as
// its query item "state". Empty when the address needs an application id and
// none (or one that is not a number) is configured; aProblem then says what to
// configure.
QString LoginAddressFromSettings(QString *aProblem = nullptr, const QString &aState = {});

// A fresh state for one sign-in: 32 random hexadecimal digits.
QString NewLoginState();

// Whether the address carries aState as its "state", in the fragment (where a
// sign-in that hands the token to the browser puts it) or the query (where a
// refusal puts it): at least one "state" and none other than aState. An empty
// aState matches nothing.
bool LoginStateMatches(const QUrl &aAddress, const QString &aState);

// What the status bar shows of an address: the host, with the port when the
// address names one; empty for local and blank pages.
QString LoginHostText(const QUrl &aAddress);

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget *parent = nullptr);
    ~TfrmLogin() override;

    // Read by the caller on OK only.
    const QString &Token() const { return FToken; }
    bool Finished() const { return FFinished; }
    // The browser's page (tests drive the sign-in pages through it).
    QWebEngineView *Browser() const { return wb; }
    // The state of the sign-in under way (empty before it starts).
    const QString &State() const { return FState; }

    // Controls (named as the translator knows them).
    QWebEngineView *wb = nullptr;
    QStatusBar *sb = nullptr;
    QLabel *lblLock = nullptr; // the padlock, shown for https pages
    QLabel *lblHost = nullptr; // the host of the page on show
    QLabel *pnlCaption = nullptr;
    QProgressBar *sg = nullptr;
    QTimer *tmr = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

    // The handlers of the browser's events; public so tests can feed addresses.
    // Returns false when the navigation is cancelled. Only a navigation of the
    // page's main frame can end the login.
    bool wbBeforeNavigate2(const QUrl &aURL, bool aMainFrame = true);
    void wbDocumentComplete(const QUrl &aURL);
    void wbUrlChanged(const QUrl &aURL);
    void wbProgressChange(int aProgress, int aProgressMax);

    // Closing the window (or Escape) ends the login with Cancel.
    void reject() override;

private:
    void tmrTimer();
    // What an address means for the login under way.
    enum class TStep {
        Browse, // not a finishing address
        Refuse, // a finishing address without this sign-in's state
        Finish, // the end: FToken and the result are set
    };
    TStep CheckFinished(const QUrl &aURL);
    void ShowHost(const QUrl &aURL);
    void Finish(int aResult);
    void ShowLoggedIn();

    QWebEngineProfile *FProfile = nullptr;
    TLoginPage *FPage = nullptr;
    bool FFinished = false;
    bool FClosing = false;
    QString FToken;
    QString FState;
    QString FSuccessPattern;
    QString FTokenPattern;
};

// The login as the main window runs it: a modal TfrmLogin; the token on OK,
// empty otherwise. Replaceable (tests answer it without a browser).
using TLoginRoutine = std::function<QString(QWidget *parent)>;
TLoginRoutine RqSetLoginRoutine(TLoginRoutine aRoutine);
QString RqRunLogin(QWidget *parent);
