#pragma once

// A web banner: an embedded browser strip that shows a page chosen by the
// banner's settings. With a name N the keys are "Banner.N.RemoteURLA",
// "Banner.N.URLA", "Banner.N.RemoteURL" and "Banner.N.URL": a remote key is a
// page on the web, a local key an address or path of a shipped page
// ("%exepath%" stands for the program folder). A remote page is shown from
// its cached copy in the data folder's "Banners" folder; a missing copy is
// fetched in the background for the next start, so the banner never waits
// for the network.
//
// A cached remote page is shown as HTML with its remote address as base, never
// as a local file: a local file page could read other local files (the
// settings with the access tokens among them).
//
// The browser itself is created only when there is something to show, after
// the banner has first been painted, so it never delays the first paint of
// the window. Where no browser may be created (RqWebBrowserAvailable) the
// banner stays empty.

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

#include <functional>

class TRqWebPage;

// The page a banner shows and the download it starts.
struct TRqBannerPage {
    QString Local;           // shown: a shipped page, the cache file, or empty
    QString Remote;          // the remote page feeding the cache; empty when none is set
    QString CacheFile;       // Remote's cache file (empty without Remote)
    bool ShowsCache = false; // Local is the cache file
    bool Download = false;   // no cached copy yet: fetch Remote into CacheFile
    // More of the address of a shipped page ("result=some"), after the
    // language and the skin the program always tells it.
    QString Query;
};

// The address the browser shows for a shipped page or an address in local
// ("about:blank" when empty). A shipped page (a path) learns the program's
// language and skin from its query ("lang=Deutsch&skin=Graphite"), having no
// other way to know them, followed by extraQuery.
QUrl RqBannerPageUrl(const QString &local, const QString &extraQuery = {});

// The data folder's "Banners" folder, with a trailing "/".
QString RqBannerCacheFolder();
// The cache file of a remote address: the folder and the address with each of
// "/", ":", "\", "?", "&" and "=" made "_".
QString RqBannerCacheFile(const QString &remoteURL);
// Chooses from the settings of the banner named bannerName.
TRqBannerPage RqChooseBannerPage(const QString &bannerName);

class TRqWebBanner : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString BannerName READ BannerName WRITE SetBannerName)
    Q_PROPERTY(QString URL READ URL WRITE SetURL)

public:
    explicit TRqWebBanner(QWidget *owner = nullptr);
    ~TRqWebBanner() override;

    // Updates when a name is set; call once the owner has set the properties.
    void Loaded();
    // Chooses the page, shows it and starts the cache download when needed.
    void UpdateBanner();
    // Shows a page chosen by the owner (a shipped page or an address in
    // Local), as UpdateBanner shows a chosen one.
    void ShowPage(const TRqBannerPage &aPage);

    QString BannerName() const { return FBannerName; }
    void SetBannerName(const QString &v) { FBannerName = v; } // does not update
    QString URL() const { return FURL; }
    void SetURL(const QString &v) { FURL = v; } // only stores the text
    // The remote address whose download this banner started last.
    QString UrlString() const { return FUrlString; }
    // The page on show (what UpdateBanner chose last).
    const TRqBannerPage &Page() const { return FPage; }

    // The browser, once created (nullptr before, and where none may be made).
    QWebEngineView *View() const { return FView; }
    // Creates the browser now (normally it waits for the first paint); false
    // when no browser may be created.
    bool EnsureView();

    // After the engine's handling of a navigation, with the cancel flag as
    // the engine left it.
    std::function<void(QObject *Sender, const QString &URL, bool &Cancel)> OnUserBeforeNavigate2;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Navigate();
    // A new skin or language reaches a shipped page through its address.
    void FollowLook();

    QString FBannerName;
    QString FUrlString;
    QString FURL;
    TRqBannerPage FPage;
    bool FPainted = false;
    bool FPending = false; // something to show once the browser exists
    QPointer<QWebEngineView> FView;
    QUrl FShown; // the address of the shipped page on show
};
