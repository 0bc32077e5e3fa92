#pragma once

// What every embedded browser of the program shares: whether one may be
// created at all, the page class that hands "navcall:" links and other
// navigations to the engine, and the preparation of a browser profile.
//
// The browser engine ends the whole process when it starts as root with its
// sandbox on, so as root without the sandbox switch no browser is created:
// banners stay empty, and windows that need a browser (sign-in) say why with
// RqWebBrowserUnavailableReason().

#include <QString>
#include <QWebEnginePage>

#include <functional>
#include <optional>

class QWebEngineProfile;

// Whether an embedded browser may be created in this process.
bool RqWebBrowserAvailable();
// Replaces the answer of RqWebBrowserAvailable (nullopt: the rule again), so
// the behaviour without a browser can be checked in a process that has one.
void RqSetWebBrowserAvailable(std::optional<bool> available);
// Why not, as a sentence for the user; empty when it is available.
QString RqWebBrowserUnavailableReason();

// The rule itself: running as root needs QTWEBENGINE_DISABLE_SANDBOX set
// (non-empty) or "--no-sandbox" among the browser engine's flags.
bool RqWebBrowserAllowed(bool runningAsRoot, const QString &disableSandbox,
                         const QString &chromiumFlags);

// Where a page of the program may go. A page may show anything on the web
// (http, https) and the program's own shipped pages (a file inside the "res"
// folder beside the program, links resolved); "navcall:" only where
// aNavcallAllowed; a blank or inline page only when the program itself opens
// it (aProgramInitiated). Every other address, a file elsewhere on the disk or
// a scheme the desktop would hand to another program ("apt:", "ssh:", ...), is
// refused, so a page cannot read local files or start programs.
bool RqWebNavigationAllowed(const QUrl &aURL, bool aNavcallAllowed, bool aProgramInitiated);
// The folder of the program's shipped pages, with a trailing "/".
QString RqProgramResFolder();

// Installs the program's handler for "navcall:" on the profile (once). Only
// with a handler installed does every "navcall:" navigation, clicked or
// started by a script, reach acceptNavigationRequest, where it is cancelled.
void RqPrepareWebProfile(QWebEngineProfile *profile);

// A page that asks the engine about every navigation before it starts
// ("navcall:" links are carried out and cancelled there), then OnNavigate
// with the cancel flag as the engine left it; whatever is left goes ahead only
// where RqWebNavigationAllowed says so. Addresses of unknown schemes are never
// handed to the desktop.
class TRqWebPage : public QWebEnginePage {
    Q_OBJECT

public:
    // profile: nullptr for the default profile. The profile is prepared.
    explicit TRqWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Sender (the page's owner given here), target address, cancel flag.
    std::function<void(QObject *Sender, const QString &URL, bool &Cancel)> OnNavigate;
    void SetSender(QObject *sender) { FSender = sender; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    QObject *FSender = nullptr;
};
