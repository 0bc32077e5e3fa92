/*
 * Decides whether an embedded browser may exist and where its pages may go. The root and sandbox
 * rule is evaluated once per process, and an override can replace the result. TRqWebPage passes
 * each navigation first to the engine, then to OnNavigate, and only then to
 * RqWebNavigationAllowed. That function permits web hosts, files under the program's res folder,
 * and blank or data pages the program opens itself. The navcall handler installed on each profile
 * fails every request for that scheme that reaches it.
 */
#include "framework/RqWebBrowser.h"

#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <unistd.h>

namespace {

// Navigations to "navcall:" never get here (the page cancels them); what does
// (a picture or script address on a page) is refused.
class TRqNavcallSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

} // namespace

bool RqWebBrowserAllowed(bool runningAsRoot, const QString &disableSandbox,
                         const QString &chromiumFlags) {
    // Not running as root is always allowed. As root, any non-empty QTWEBENGINE_DISABLE_SANDBOX
    // counts, or "--no-sandbox" as one whole space-separated flag; a flag such as "--no-sandbox=1"
    // does not match.
    if (!runningAsRoot)
        return true;
    return !disableSandbox.isEmpty() ||
           chromiumFlags.split(u' ', Qt::SkipEmptyParts).contains(u"--no-sandbox"_qs);
}

namespace {
std::optional<bool> g_availableOverride;
} // namespace

bool RqWebBrowserAvailable() {
    // The static captures the effective user id and the environment at the first call; later
    // changes to either are not seen.
    static const bool available =
        RqWebBrowserAllowed(::geteuid() == 0, qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX"),
                            qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"));
    // When the override is set, it wins over the cached rule.
    return g_availableOverride.value_or(available);
}

void RqSetWebBrowserAvailable(std::optional<bool> available) {
    g_availableOverride = available;
}

QString RqWebBrowserUnavailableReason() {
    if (RqWebBrowserAvailable())
        return {};
    return QStringLiteral(
        "The built-in web browser cannot run as the administrator (root) unless its "
        "sandbox is switched off. Start the program as a normal user, or set "
        "QTWEBENGINE_DISABLE_SANDBOX=1 if you really must run it as root.");
}

QString RqProgramResFolder() {
    // Before the settings exist, the executable's folder is used. In either case a '/' is ensured
    // before "res/".
    QString folder = GlobalSettings() ? GlobalSettings()->ConstDataPath()
                                      : QCoreApplication::applicationDirPath() + u'/';
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + QStringLiteral("res/");
}

bool RqWebNavigationAllowed(const QUrl &aURL, bool aNavcallAllowed, bool aProgramInitiated) {
    const QString scheme = aURL.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !aURL.host().isEmpty();
    if (scheme == u"navcall")
        return aNavcallAllowed;
    if (scheme == u"file") {
        // Links resolved and "..", so only what really lies in the folder.
        const QString file = QFileInfo(aURL.toLocalFile()).canonicalFilePath();
        // canonicalFilePath is empty for a path that does not exist, so a missing file or a
        // missing res folder refuses the navigation. The '/' appended to res stops a sibling
        // folder such as "res2" from matching.
        const QString res = QFileInfo(RqProgramResFolder()).canonicalFilePath();
        return !file.isEmpty() && !res.isEmpty() && file.startsWith(res + u'/');
    }
    if (aProgramInitiated)
        return aURL.toString() == u"about:blank" || scheme == u"data";
    return false;
}

void RqPrepareWebProfile(QWebEngineProfile *profile) {
    // A profile that already has a navcall handler is left as it is, so pages sharing the default
    // profile install it once. The profile is the handler's parent.
    if (!profile || profile->urlSchemeHandler("navcall"))
        return;
    profile->installUrlSchemeHandler("navcall", new TRqNavcallSchemeHandler(profile));
}

TRqWebPage::TRqWebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile ? profile : QWebEngineProfile::defaultProfile(), parent),
      FSender(parent) {
    RqPrepareWebProfile(this->profile());
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

// The engine sees the fully encoded address first and may set cancel. OnNavigate then sees the
// flag as the engine left it and may change it. Only a typed navigation counts as the program's
// own, so a link from page content to about:blank or data: is refused. navcall is passed as not
// allowed because the engine has already had its chance to handle and cancel it.
bool TRqWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
    bool cancel = false;
    const QString target = url.toString(QUrl::FullyEncoded);
    if (TRqEngine *engine = GlobalEngine())
        engine->WebBeforeNavigate2(FSender, target, cancel);
    if (OnNavigate)
        OnNavigate(FSender, target, cancel);
    if (cancel)
        return false;
    if (!RqWebNavigationAllowed(url, false, type == NavigationTypeTyped)) {
        // Only the scheme is logged, not the whole address.
        RqDebugLog::Log(QStringLiteral("RqWebBrowser"),
                        QStringLiteral("Navigation refused: ") + url.scheme() + u':');
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
