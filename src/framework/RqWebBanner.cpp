/*
 * Shows one banner page in a browser that is created late. ShowPage records the page and marks it
 * pending; the pending page becomes a navigation once a view exists, either at once or from the
 * event loop after the first paint. A cached remote page is loaded as HTML content, while a
 * shipped page is loaded by its address. When there is no cached copy yet, ShowPage asks the
 * engine to download the remote page, cancelling the previous download this banner started; the
 * destructor cancels the last one. Once the view exists, a look change from the engine reloads a
 * shipped page whose language or skin query has changed.
 */
#include "framework/RqWebBanner.h"

#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqSettings.h"
#include "framework/RqWebBrowser.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

// An empty local gives about:blank, and a string that already carries a scheme of two or more
// letters is returned unchanged, with nothing added to it. Anything else is treated as a path,
// taken from the data path when relative, and gets lang, skin and extraQuery joined by '&'. For
// example, local "res/b.html" with language "Deutsch", an empty skin and extraQuery "result=some"
// gives a file URL ending in "?lang=Deutsch&result=some".
QUrl RqBannerPageUrl(const QString &local, const QString &extraQuery) {
    if (local.isEmpty())
        return QUrl(QStringLiteral("about:blank"));
    // A local key holds an address ("http://...", "file:///...") or a path; a
    // relative path is taken from the program folder.
    const QUrl asUrl(local);
    // For "C:/x.html" the scheme parses as "c", a single letter, so the string falls through and
    // is treated as a path.
    if (asUrl.scheme().size() > 1) // a one-letter scheme would be a drive
        return asUrl;
    QUrl url = QUrl::fromLocalFile(
        QDir::isRelativePath(local) ? GlobalSettings()->ConstDataPath() + local : local);
    QStringList query;
    // Without an engine neither lang nor skin is added. Each value is percent-encoded, so a value
    // containing a space or '&' stays one query item.
    if (TRqEngine *engine = GlobalEngine()) {
        if (!engine->Language().isEmpty())
            query << QStringLiteral("lang=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(engine->Language()));
        if (!engine->Skin().isEmpty())
            query << QStringLiteral("skin=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(engine->Skin()));
    }
    if (!extraQuery.isEmpty())
        query << extraQuery;
    if (!query.isEmpty())
        url.setQuery(query.join(u'&'));
    return url;
}

TRqWebBanner::TRqWebBanner(QWidget *owner) : QWidget(owner) {
    setObjectName(QStringLiteral("wbBanner"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

TRqWebBanner::~TRqWebBanner() {
    // Only the last remote address this banner fetched is known here, so only that download is
    // cancelled.
    if (!FUrlString.isEmpty())
        if (TRqEngine *engine = GlobalEngine())
            engine->DownloadtoCacheCancel(FUrlString);
    delete FView; // the browser goes before the banner's own members
}

void TRqWebBanner::Loaded() {
    if (!FBannerName.isEmpty())
        UpdateBanner();
}

void TRqWebBanner::UpdateBanner() {
    ShowPage(RqChooseBannerPage(FBannerName));
}

// FPending stays set until Navigate runs, so a page given before the view exists is still shown
// later. With a view it navigates at once. After the first paint but without a view, creation is
// deferred to the event loop. Before the first paint nothing is scheduled here, because paintEvent
// does it.
void TRqWebBanner::ShowPage(const TRqBannerPage &aPage) {
    FPage = aPage;
    FURL = FPage.Local;
    FPending = true;
    if (FView)
        Navigate();
    else if (FPainted)
        QTimer::singleShot(0, this, [this] {
            if (EnsureView())
                Navigate();
        });
    // The previous download this banner started is cancelled before the new one is requested.
    // FUrlString is recorded even without an engine, so UrlString and the destructor always refer
    // to the latest remote address.
    if (FPage.Download) {
        if (TRqEngine *engine = GlobalEngine()) {
            if (!FUrlString.isEmpty())
                engine->DownloadtoCacheCancel(FUrlString);
            engine->DownloadtoCache(FPage.Remote, FPage.CacheFile, {});
        }
        FUrlString = FPage.Remote;
    }
}

// Returns true at once when the view exists. When no browser may be created it returns false and
// leaves FView null, so every later call checks again. The page's parent is the banner, so the
// banner is the sender passed to the engine and to OnUserBeforeNavigate2.
bool TRqWebBanner::EnsureView() {
    if (FView)
        return true;
    if (!RqWebBrowserAvailable())
        return false;
    auto *page = new TRqWebPage(nullptr, this);
    page->OnNavigate = [this](QObject *sender, const QString &url, bool &cancel) {
        if (OnUserBeforeNavigate2)
            OnUserBeforeNavigate2(sender, url, cancel);
    };
    FView = new QWebEngineView(this);
    FView->setPage(page);
    FView->setContextMenuPolicy(Qt::NoContextMenu);
    FView->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    FView->setFocusPolicy(Qt::NoFocus);
    layout()->addWidget(FView);
    // Connected only once, because EnsureView returns early once the view exists.
    if (TRqEngine *engine = GlobalEngine())
        connect(engine, &TRqEngine::LookChanged, this, &TRqWebBanner::FollowLook);
    return true;
}

void TRqWebBanner::Navigate() {
    if (!FView || !FPending)
        return;
    // Cleared first, so each page given to ShowPage is navigated at most once.
    FPending = false;
    if (FPage.ShowsCache) {
        // The browser takes at most 2 MB this way; a banner is far smaller.
        constexpr qint64 kMaxContent = 2 * 1024 * 1024 - 1024;
        QFile file(FPage.Local);
        if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxContent) {
            FView->setContent(file.readAll(), QStringLiteral("text/html"), QUrl(FPage.Remote));
            return;
        }
        RqDebugLog::Log(QStringLiteral("RqWebBanner"),
                        QStringLiteral("Cannot show ") + FPage.Local);
    }
    // For a cached page FShown stays empty, so a cache file that could not be shown leaves
    // about:blank rather than opening the file by address. It also keeps FollowLook away from such
    // a page.
    FShown = FPage.ShowsCache ? QUrl() : RqBannerPageUrl(FPage.Local, FPage.Query);
    FView->setUrl(FShown.isEmpty() ? QUrl(QStringLiteral("about:blank")) : FShown);
}

// Only a shipped page shown by file address is rebuilt; a web address, a cached page or a
// navigation still pending is left alone. The address is built again with the current language and
// skin and reloaded only when it differs. For example, a skin change alters the "skin=" part of
// the query, so the URL is reloaded.
void TRqWebBanner::FollowLook() {
    if (!FView || FPending || FShown.isEmpty() || !FShown.isLocalFile())
        return;
    const QUrl now = RqBannerPageUrl(FPage.Local, FPage.Query);
    if (now == FShown)
        return;
    FShown = now;
    FView->setUrl(now);
}

void TRqWebBanner::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    if (FPainted)
        return;
    // Set on the first paint only; a page given later goes through ShowPage's own deferred path
    // instead.
    FPainted = true;
    // Created from the event loop, after the window this banner sits on has
    // been painted and shown.
    if (FPending)
        QTimer::singleShot(0, this, [this] {
            if (EnsureView())
                Navigate();
        });
}
