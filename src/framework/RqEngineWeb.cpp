// Web pages by name, the query that describes this installation, "navcall:"
// links of the program's own pages, and downloads into a cache.

#include "framework/RqEngine.h"

#include "framework/RqDebugLog.h"
#include "framework/RqSettings.h"
#include "net/SingleDownloader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTime>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Tag under which this file writes to the debug log.
const QString kTag = u"RqEngine"_s;

// Letters, digits and !$'()*-.@_ stay; a blank becomes "+"; every other byte
// of the ISO-8859-1 text becomes "%" and two lower-case hex digits.
QString UrlEncode(const QString &text) {
    static const QByteArray keep = "!$'()*-.@_";
    QString out;
    // toLatin1 turns characters outside ISO-8859-1 into "?", which then goes out as "%3f".
    const QByteArray bytes = text.toLatin1();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            keep.contains(c))
            out += QLatin1Char(c);
        else if (b == ' ')
            out += u'+';
        else
            out += u'%' + QString::number(b, 16).rightJustified(2, u'0');
    }
    return out;
}

// -1 marks a character that is not a hex digit, which makes UrlDecode fail.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// "+" is a blank, "%%" a "%", "%" and two hex digits the byte they name
// (bytes read as UTF-8 when they form it, else ISO-8859-1); anything else
// after a "%" cannot be decoded.
std::optional<QString> UrlDecode(const QString &text) {
    // Bytes are collected first and decoded only at the end, so an escaped multi-byte sequence
    // such as "%c3%a9" becomes one character.
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'+') {
            bytes += ' ';
        } else if (c == u'%') {
            // "%%" is checked before the hex form, so it yields "%" even where two hex digits
            // could follow.
            if (i + 1 < text.size() && text.at(i + 1) == u'%') {
                bytes += '%';
                ++i;
                continue;
            }
            // A "%" needs two characters after it: a value ending in "%4" cannot be decoded.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = HexDigit(text.at(i + 1));
            const int lo = HexDigit(text.at(i + 2));
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // The two digits give one byte: "%41" gives 4·16 + 1 = 0x41.
            bytes += char(hi * 16 + lo);
            i += 2;
        } else {
            // Unescaped characters go in as their UTF-8 bytes, so they come out unchanged when the
            // whole is valid UTF-8.
            bytes += QString(c).toUtf8();
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
    // Bytes that are not valid UTF-8 are read one per character: a lone "%e9" becomes "é".
    return QString::fromLatin1(bytes);
}

// Windows language ids of the languages most systems run in; others get
// their primary language's id with the default sub-language, or US English.
int WindowsLanguageId(const QLocale &locale) {
    struct Entry {
        QLocale::Language Language;
        QLocale::Territory Territory; // AnyTerritory: the language's default
        int Id;
    };
    static const Entry table[] = {
        {QLocale::English, QLocale::UnitedKingdom, 2057},
        {QLocale::English, QLocale::AnyTerritory, 1033},
        {QLocale::German, QLocale::Austria, 3079},
        {QLocale::German, QLocale::Switzerland, 2055},
        {QLocale::German, QLocale::AnyTerritory, 1031},
        {QLocale::French, QLocale::Canada, 3084},
        {QLocale::French, QLocale::AnyTerritory, 1036},
        {QLocale::Spanish, QLocale::Mexico, 2058},
        {QLocale::Spanish, QLocale::AnyTerritory, 3082},
        {QLocale::Portuguese, QLocale::Portugal, 2070},
        {QLocale::Portuguese, QLocale::AnyTerritory, 1046},
        {QLocale::Chinese, QLocale::Taiwan, 1028},
        {QLocale::Chinese, QLocale::HongKong, 3076},
        {QLocale::Chinese, QLocale::AnyTerritory, 2052},
        {QLocale::Italian, QLocale::AnyTerritory, 1040},
        {QLocale::Japanese, QLocale::AnyTerritory, 1041},
        {QLocale::Korean, QLocale::AnyTerritory, 1042},
        {QLocale::Dutch, QLocale::AnyTerritory, 1043},
        {QLocale::Polish, QLocale::AnyTerritory, 1045},
        {QLocale::Russian, QLocale::AnyTerritory, 1049},
        {QLocale::Swedish, QLocale::AnyTerritory, 1053},
        {QLocale::Turkish, QLocale::AnyTerritory, 1055},
        {QLocale::Czech, QLocale::AnyTerritory, 1029},
        {QLocale::Danish, QLocale::AnyTerritory, 1030},
        {QLocale::Finnish, QLocale::AnyTerritory, 1035},
        {QLocale::Greek, QLocale::AnyTerritory, 1032},
        {QLocale::Hungarian, QLocale::AnyTerritory, 1038},
        {QLocale::NorwegianBokmal, QLocale::AnyTerritory, 1044},
        {QLocale::Ukrainian, QLocale::AnyTerritory, 1058},
    };
    // The first entry that matches wins, so territory entries precede their language's
    // AnyTerritory entry: German in Austria gives 3079, German elsewhere 1031.
    for (const Entry &e : table) {
        if (e.Language == locale.language() &&
            (e.Territory == QLocale::AnyTerritory || e.Territory == locale.territory()))
            return e.Id;
    }
    // A language missing from the table gives 1033, whatever its territory.
    return 1033;
}

// The channel as the query carries it: quotes removed, only the last path
// component, each character as the two hex digits of its low byte.
QString ChannelHex(QString channel) {
    // "unknow" gives "756E6B6E6F77".
    channel.remove(u'"');
    // Only what follows the last backslash or colon is kept, so "C:\dir\name" keeps "name"; with
    // neither, both searches give -1 and the text stays whole.
    const qsizetype cut = std::max(channel.lastIndexOf(u'\\'), channel.lastIndexOf(u':'));
    if (cut >= 0)
        channel = channel.mid(cut + 1);
    QString hex;
    for (const QChar c : std::as_const(channel))
        hex += QString::number(c.unicode() & 0xFF, 16).toUpper().rightJustified(2, u'0');
    return hex;
}

// "a.b.c.d" (up to the first blank) as a·2^24 + b·2^16 + c·2^8 + d, each part
// kept to 8 bits and non-numbers read as 0; anything else gives 0.
quint32 VersionNumber(const QString &version) {
    const QStringList parts = version.section(u' ', 0, 0).split(u'.');
    if (parts.size() != 4)
        return 0;
    quint32 number = 0;
    for (const QString &p : parts)
        number = (number << 8) | (quint32(RqParseInt(p).value_or(0)) & 0xFF);
    return number;
}

} // namespace

TRqSystemInfo TRqEngine::SystemInfo() {
    TRqSystemInfo info;
    // Kernel "6.8-rc1" gives OSMajor 6 and OSMinor 8; text that is not a number reads as 0.
    const QStringList kernel = QSysInfo::kernelVersion().split(u'.');
    info.OSMajor = kernel.value(0).toInt();
    info.OSMinor = kernel.value(1).section(u'-', 0, 0).toInt();
    info.ServicePack = QSysInfo::prettyProductName();
    info.LanguageId = WindowsLanguageId(QLocale::system());
    // There is no registry to name the installation channel.
    info.Channel = u"unknow"_s;
    return info;
}

// The page's address comes from the "URL." + page setting with "%exepath%" (any letter case)
// replaced by the program folder without its trailing slash; a blank setting falls back to
// "URL.Redirect", where no replacement is made.
QString TRqEngine::GetURL(const QString &strPage, bool bAddParams) const {
    TRqSettings *settings = GlobalSettings();
    QString url = settings->GetSettingString(u"URL."_s + strPage);
    if (!url.trimmed().isEmpty()) {
        QString folder = ProgramFolder();
        if (folder.endsWith(u'/'))
            folder.chop(1);
        url.replace(u"%exepath%"_s, folder, Qt::CaseInsensitive);
    } else {
        url = settings->GetSettingString(u"URL.Redirect"_s);
    }
    // The query goes only onto addresses starting with "http" in any letter case: after "?" when
    // there is none, directly after a trailing "?" or "&", else after "&".
    if (bAddParams && url.startsWith(u"http"_s, Qt::CaseInsensitive)) {
        // The page name may come from a page ("navcall:"): encoded, it stays one value.
        const QString query = u"ACTION="_s + UrlEncode(strPage) + u'&' + GetURLParam();
        if (!url.contains(u'?'))
            url += u'?' + query;
        else if (url.endsWith(u'&') || url.endsWith(u'?'))
            url += query;
        else
            url += u'&' + query;
    }
    return url;
}

// The first piece has no name: the current second and millisecond, so 7 s 42 ms gives "07042",
// which makes each request's address differ.
QString TRqEngine::GetURLParam() const {
    TRqSettings *settings = GlobalSettings();
    const TRqSystemInfo info = SystemInfo();
    const QTime now = QTime::currentTime();
    // App.MagicWord stands in for the PID when App.PID is empty.
    QString pid = settings->GetSettingString(u"App.PID"_s);
    if (pid.isEmpty())
        pid = settings->GetSettingString(u"App.MagicWord"_s);
    QString q = QString::number(now.second()).rightJustified(2, u'0') +
                QString::number(now.msec()).rightJustified(3, u'0');
    q += u"&PID="_s + UrlEncode(pid);
    q += u"&LANG="_s + UrlEncode(settings->GetSettingString(u"Language"_s));
    q += u"&RUNTIME="_s + UrlEncode(QString::number(settings->RunTimes()));
    q += u"&VER="_s +
         UrlEncode(QString::number(VersionNumber(settings->GetSettingString(u"App.Ver"_s)), 16)
                       .toUpper()
                       .rightJustified(8, u'0'));
    q += u"&SVER="_s + UrlEncode(QString::number(settings->GetSettingInteger(u"App.SubVer"_s)));
    // Kernel 6.8 gives "6_8_" plus the system's name, whose blanks become "+".
    q += u"&WVER="_s + UrlEncode(QString::number(info.OSMajor) + u'_' +
                                 QString::number(info.OSMinor) + u'_' + info.ServicePack);
    q += u"&WLANG="_s + UrlEncode(QString::number(info.LanguageId));
    q += u"&CHL="_s + UrlEncode(ChannelHex(info.Channel));
    return q;
}

// Always adds the query, so any http address configured for the page carries ACTION and the system
// values.
void TRqEngine::ShowPage(const QString &strPage) {
    ShowPageByURL(GetURL(strPage, true));
}

// Goes through OpenURL, so only a web address opens anything.
void TRqEngine::ShowPageByURL(const QString &strURL) {
    OpenURL(strURL);
}

// The text after the first "?" (if any), then after the first ":" of what remains, is split at
// "&": "navcall:PAGE=help&X=a+b" gives "PAGE=help" and "X=a b"; names are kept as written.
QStringList TRqEngine::NavCallParams(const QString &URL) {
    QString rest = URL;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0)
        rest = rest.mid(q + 1);
    if (const qsizetype c = rest.indexOf(u':'); c >= 0)
        rest = rest.mid(c + 1);
    QStringList params;
    for (const QString &piece : rest.split(u'&')) {
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            continue;
        const std::optional<QString> value = UrlDecode(piece.mid(eq + 1));
        if (!value || value->isEmpty())
            continue;
        params << piece.left(eq) + u'=' + *value;
    }
    return params;
}

void TRqEngine::WebBeforeNavigate2(QObject *ASender, const QString &URL, bool &Cancel) {
    Q_UNUSED(ASender);
    if (!URL.startsWith(u"navcall:"_s, Qt::CaseInsensitive))
        return;
    // Every "navcall:" link is cancelled, even one naming no page, so the browser never loads it.
    Cancel = true;
    RqDebugLog::Log(kTag, u"navcall : "_s + URL);
    // Only a nonempty PAGE opens a page, through ShowPage, so the settings lookup and the
    // web-address check of OpenURL apply to it.
    if (const std::optional<QString> page = RqListValue(NavCallParams(URL), u"PAGE"_s);
        page && !page->isEmpty())
        ShowPage(*page);
}

void TRqEngine::DownloadtoCache(const QString &strURL, const QString &strCacheFile,
                                TOnDoneFileEvent onDone) {
    // One fetch per address for the engine's lifetime: a second request, even after the first has
    // finished or was cancelled, is ignored and its onDone is never called.
    for (const QString &url : std::as_const(FDownloadCacheList))
        if (url.compare(strURL, Qt::CaseInsensitive) == 0)
            return;
    // The downloader has no Qt parent; it sits in FDownloaderList at the same index as its address
    // in FDownloadCacheList, which DownloadtoCacheCancel relies on.
    auto *downloader = new TSingleDownloader(nullptr);
    FDownloaderList.append(downloader);
    FDownloadCacheList.append(strURL);
    // The cache file's folder is created before the fetch.
    QDir().mkpath(QFileInfo(strCacheFile).absolutePath());
    downloader->SetURL(strURL);
    downloader->SetFileName(strCacheFile);
    downloader->OnDoneFile = std::move(onDone);
    downloader->GetFile();
}

void TRqEngine::DownloadtoCacheCancel(const QString &strURL) {
    // Cancelling only drops the completion callback; the fetch goes on and the address stays
    // listed, so it cannot be requested again.
    for (qsizetype i = 0; i < FDownloaderList.size(); ++i)
        if (FDownloadCacheList.at(i).compare(strURL, Qt::CaseInsensitive) == 0)
            FDownloaderList.at(i)->OnDoneFile = nullptr;
}
