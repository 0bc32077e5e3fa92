// The banner's choice of page and its cache file names.

#include "framework/RqWebBanner.h"

#include "framework/RqSettings.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString Setting(const QString &name) {
    return GlobalSettings()->GetSettingString(name);
}

// The data path's trailing '/' is removed, so "%exepath%/x.html" gets a single slash. The match
// ignores case, so "%ExePath%" is replaced as well.
QString WithExePath(QString local) {
    QString folder = GlobalSettings()->ConstDataPath();
    if (folder.endsWith(u'/'))
        folder.chop(1);
    static const QRegularExpression exePath(QStringLiteral("%exepath%"),
                                            QRegularExpression::CaseInsensitiveOption);
    return local.replace(exePath, folder);
}

} // namespace

QString RqBannerCacheFolder() {
    return GlobalSettings()->UserDataPath() + QStringLiteral("Banners/");
}

QString RqBannerCacheFile(const QString &remoteURL) {
    QString name = remoteURL;
    // Different addresses can give the same name; for example, "a/b" and "a:b" both become "a_b".
    for (const QChar c : {u'/', u':', u'\\', u'?', u'&', u'='})
        name.replace(c, u'_');
    return RqBannerCacheFolder() + name;
}

// Order of preference: the cached copy of RemoteURLA, then URLA, then the cached copy of
// RemoteURL, then URL. RemoteURL is read only while RemoteURLA is unset, so Remote and cache
// always come from the same key.
TRqBannerPage RqChooseBannerPage(const QString &bannerName) {
    const QString key = QStringLiteral("Banner.") + bannerName;
    TRqBannerPage p;
    QString cache;
    p.Remote = Setting(key + QStringLiteral(".RemoteURLA"));
    if (!p.Remote.isEmpty()) {
        cache = RqBannerCacheFile(p.Remote);
        if (QFileInfo::exists(cache))
            p.Local = cache;
    }
    if (p.Local.isEmpty()) {
        p.Local = Setting(key + QStringLiteral(".URLA"));
        if (!p.Local.isEmpty())
            p.Local = WithExePath(p.Local);
    }
    if (p.Remote.isEmpty()) {
        p.Remote = Setting(key + QStringLiteral(".RemoteURL"));
        if (!p.Remote.isEmpty()) {
            cache = RqBannerCacheFile(p.Remote);
            if (QFileInfo::exists(cache))
                p.Local = cache; // the cached remote page wins over the shipped one
        }
    }
    if (p.Local.isEmpty()) {
        p.Local = Setting(key + QStringLiteral(".URL"));
        if (!p.Local.isEmpty())
            p.Local = WithExePath(p.Local);
    }
    p.CacheFile = p.Remote.isEmpty() ? QString() : cache;
    // Compared with the cache path, so a page taken from URLA or URL leaves Download set. The
    // shipped page shows while the remote copy is fetched for a later start.
    p.ShowsCache = !p.Remote.isEmpty() && p.Local == cache;
    p.Download = !p.Remote.isEmpty() && !p.ShowsCache;
    return p;
}
