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

namespace {

// A local key holds an address ("http://...", "file:///...") or a path; a
// relative path is taken from the program folder.
QUrl LocalPageUrl(const QString &local) {
    if (local.isEmpty())
        return QUrl(QStringLiteral("about:blank"));
    const QUrl asUrl(local);
    if (asUrl.scheme().size() > 1) // a one-letter scheme would be a drive
        return asUrl;
    QUrl url = QUrl::fromLocalFile(
        QDir::isRelativePath(local) ? GlobalSettings()->ConstDataPath() + local : local);
    // The program's own pages speak the program's language: they read it
    // from the address ("?lang=Deutsch"), having no other way to learn it.
    if (TRqEngine *engine = GlobalEngine(); engine && !engine->Language().isEmpty())
        url.setQuery(QStringLiteral("lang=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(engine->Language())));
    return url;
}

} // namespace

TRqWebBanner::TRqWebBanner(QWidget *owner) : QWidget(owner) {
    setObjectName(QStringLiteral("wbBanner"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

TRqWebBanner::~TRqWebBanner() {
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
    if (FPage.Download) {
        if (TRqEngine *engine = GlobalEngine()) {
            if (!FUrlString.isEmpty())
                engine->DownloadtoCacheCancel(FUrlString);
            engine->DownloadtoCache(FPage.Remote, FPage.CacheFile, {});
        }
        FUrlString = FPage.Remote;
    }
}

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
    return true;
}

void TRqWebBanner::Navigate() {
    if (!FView || !FPending)
        return;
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
    FView->setUrl(LocalPageUrl(FPage.ShowsCache ? QString() : FPage.Local));
}

void TRqWebBanner::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    if (FPainted)
        return;
    FPainted = true;
    // Created from the event loop, after the window this banner sits on has
    // been painted and shown.
    if (FPending)
        QTimer::singleShot(0, this, [this] {
            if (EnsureView())
                Navigate();
        });
}
