/*
 * Talks to Facebook's REST and Graph endpoints through a single HTTP request object. Each call
 * first aborts the one before it, records the method name, then builds a GET address or a POST
 * form. The answer is parsed as JSON into TFacebookRecords, and the call is reported through
 * OnMethodStateChanged: before connect, connecting, then succeeded or failed. Failures keep a kind
 * and a reason with secrets masked. A video upload that succeeds first posts a wall entry
 * announcing the video. Album helpers match albums by name, by aid or gid, and by link.
 */
#include "facebook/Facebook.h"

#include "framework/RqDebugLog.h"
#include "framework/RqSettings.h"
#include "net/KestHttpRequest.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

using nlohmann::json;

namespace {

const QString kMe = QStringLiteral("me");
const QString kMeAlbums = QStringLiteral("me/albums");
const QString kMeFeed = QStringLiteral("me/feed");
const QString kGetAlbums = QStringLiteral("photos.getAlbums");
const QString kCreateAlbum = QStringLiteral("photos.createAlbum");
const QString kUploadPhoto = QStringLiteral("photos.upload");
const QString kUploadVideo = QStringLiteral("video.upload");
const QString kPostLink = QStringLiteral("links.post");

// This is the deepest nesting a parsed answer may have. Beyond it, ParseAnswer refuses the text.
const int kMaxAnswerDepth = 512;

TFacebookEndpoints &DefaultEndpointsRef() {
    // This holds the endpoints for clients built later. SetDefaultEndpoints overwrites it, and
    // each new TFacebook starts from it.
    static TFacebookEndpoints endpoints;
    return endpoints;
}

bool SameText(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString FromUtf8(const std::string &s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Member reads follow one rule set: a missing member is empty text, 0 or false; a member
// read as text is the string itself or, for any other value, its JSON text. Integers are
// kept as 64-bit values by the parser, so an id read as text keeps every digit.
const json *Member(const json &obj, const char *name) {
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

QString AsText(const json &obj, const char *name) {
    const json *v = Member(obj, name);
    // Null and missing both give empty text. A number of either sign keeps all its digits, and any
    // other value (float, bool, array, object) comes back as its JSON text.
    if (!v || v->is_null())
        return QString();
    if (v->is_string())
        return FromUtf8(v->get_ref<const std::string &>());
    if (v->is_number_unsigned())
        return QString::number(v->get<quint64>());
    if (v->is_number_integer())
        return QString::number(v->get<qint64>());
    return FromUtf8(v->dump());
}

qint32 ClampInt(double d) {
    // NaN gives 0, and anything outside qint32 is pinned to the nearest limit. For example, 3e9
    // gives 2147483647 and -3e9 gives -2147483648. Otherwise the value is truncated toward zero.
    if (std::isnan(d))
        return 0;
    if (d >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (d <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(d);
}

qint32 AsInt(const json &obj, const char *name) {
    const json *v = Member(obj, name);
    if (!v)
        return 0;
    if (v->is_number_unsigned())
        return ClampInt(double(v->get<quint64>()));
    if (v->is_number_integer())
        return ClampInt(double(v->get<qint64>()));
    if (v->is_number_float())
        return ClampInt(v->get<double>());
    if (v->is_boolean())
        return v->get<bool>() ? 1 : 0;
    // A numeric string is accepted after trimming. For example, " 42 " gives 42, while "4.2" or
    // "abc" gives 0.
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = FromUtf8(v->get_ref<const std::string &>()).trimmed().toLongLong(&ok);
        return ok ? ClampInt(double(n)) : 0;
    }
    return 0;
}

bool AsBool(const json &obj, const char *name) {
    const json *v = Member(obj, name);
    if (!v)
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    // Any non-zero number is true, including 0.5.
    if (v->is_number())
        return v->get<double>() != 0;
    if (v->is_string()) {
        const QString s = FromUtf8(v->get_ref<const std::string &>()).trimmed();
        // Strings compare after trimming. "TRUE" and "1" are true, and "yes" or "0" are false.
        return SameText(s, QStringLiteral("true")) || s == QStringLiteral("1");
    }
    return false;
}

const json *AsArray(const json &obj, const char *name) {
    const json *v = Member(obj, name);
    return v && v->is_array() ? v : nullptr;
}

std::optional<json> ParseAnswer(const QString &aAnswer) {
    // Answers that are not an object (an array, a bare number) become the member "data"
    // of one. Leading blanks are skipped first so an error object behind a line break is
    // still recognised as the error it is.
    QString text = aAnswer;
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' ||
                               text[i] == u'\n' || text[i] == QChar(0xFEFF)))
        ++i;
    // For example, "[1,2]" becomes {"data": [1,2]}, while "\n{...}" is kept as an object. Empty or
    // blank text is wrapped too and then fails to parse.
    if (i >= text.size() || text[i] != u'{')
        text = QStringLiteral("{\"data\": ") + aAnswer + QStringLiteral("}");
    // Facebook's answers nest a few levels; a text nested thousands of levels deep is no
    // answer, and showing one of its members as JSON text would recurse once per level
    // until the stack runs out.
    bool tooDeep = false;
    // The callback always lets parsing go on and only raises the flag. The whole text is parsed
    // before the depth is judged.
    const json::parser_callback_t depthCheck = [&tooDeep](int depth, json::parse_event_t, json &) {
        if (depth > kMaxAnswerDepth)
            tooDeep = true;
        return true;
    };
    const QByteArray utf8 = text.toUtf8();
    // With exceptions turned off, malformed text gives a discarded value rather than throwing.
    json value = json::parse(utf8.constData(), utf8.constData() + utf8.size(), depthCheck, false);
    if (tooDeep || value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

TFacebookAlbum ReadAlbum(const json &e) {
    TFacebookAlbum a;
    a.aid = AsText(e, "aid");
    a.name = AsText(e, "name");
    a.cover_pid = AsText(e, "cover_pid");
    a.description = AsText(e, "description");
    a.link = AsText(e, "link");
    a.visible = AsText(e, "visible");
    a.can_upload = AsBool(e, "can_upload");
    a.size = AsInt(e, "size");
    return a;
}

void ReadRecords(const QString &method, const json &o, TFacebookRecords &r) {
    if (SameText(method, kGetAlbums)) {
        const json *a = AsArray(o, "data");
        // The list is emptied first, so an answer without a "data" array leaves no albums.
        r.Albums.clear();
        if (!a)
            return;
        // Slots are made first so each element keeps its position even when reading it throws.
        r.Albums.resize(qsizetype(a->size()));
        for (size_t i = 0; i < a->size(); ++i) {
            try {
                r.Albums[qsizetype(i)] = ReadAlbum((*a)[i]);
            } catch (const std::exception &) {
                // An element that cannot be read stays an empty record.
            }
        }
    } else if (SameText(method, kMe)) {
        TFacebookUserInfo u;
        u.id = AsText(o, "id");
        u.name = AsText(o, "name");
        u.first_name = AsText(o, "first_name");
        u.last_name = AsText(o, "last_name");
        u.link = AsText(o, "link");
        u.gender = AsText(o, "gender");
        u.timezone = AsInt(o, "timezone");
        u.locale = AsText(o, "locale");
        u.verified = AsBool(o, "verified");
        u.updated_time = AsText(o, "updated_time");
        u.bio = AsText(o, "bio");
        r.UserInfo = u;
    } else if (SameText(method, kCreateAlbum)) {
        TFacebookAlbum a;
        a.aid = AsText(o, "aid");
        a.name = AsText(o, "name");
        a.description = AsText(o, "description");
        a.link = AsText(o, "link");
        a.visible = AsText(o, "visible");
        // A newly created album is taken as one the account can upload to, and it is appended to
        // any albums already read.
        a.can_upload = true;
        r.Albums.append(a);
    } else if (SameText(method, kUploadPhoto)) {
        TFacebookPicture p;
        p.pid = AsText(o, "pid");
        p.aid = AsText(o, "aid");
        p.src = AsText(o, "src");
        p.src_big = AsText(o, "src_big");
        p.src_small = AsText(o, "src_small");
        p.link = AsText(o, "link");
        p.caption = AsText(o, "caption");
        r.LastUploadedPicture = p;
    } else if (SameText(method, kUploadVideo)) {
        TFacebookVideo v;
        v.vid = AsText(o, "vid");
        v.title = AsText(o, "title");
        v.description = AsText(o, "description");
        v.link = AsText(o, "link");
        r.LastUploadedVideo = v;
    } else if (SameText(method, kMeAlbums)) {
        // Graph albums only add gids to albums already in the list. An album Graph names that is
        // not in the list is ignored.
        if (const json *a = AsArray(o, "data")) {
            for (const json &e : *a)
                MatchAlbumGID(r.Albums, AsText(e, "name"), AsText(e, "link"), AsText(e, "id"));
        }
    }
    // "links.post", "me/feed" and anything else: nothing to read.
}

// The value of the query item "aid" of an address; empty when absent.
QString AidOf(const QString &address) {
    const qsizetype q = address.indexOf(u'?');
    // With no "?", the whole address is scanned as a query. For example, "album.php?aid=5&id=7"
    // gives "5", and an item "aid" with no "=" gives empty text.
    const QString query = q < 0 ? address : address.mid(q + 1);
    const QStringList items = query.split(u'&');
    for (const QString &item : items) {
        const qsizetype eq = item.indexOf(u'=');
        const QString name = eq < 0 ? item : item.left(eq);
        if (name == QStringLiteral("aid"))
            return eq < 0 ? QString() : item.mid(eq + 1);
    }
    return QString();
}

} // namespace

TFacebookAnswer ReadFacebookAnswer(const QString &aMethod, const QString &aAnswer,
                                   TFacebookRecords &aRecords) {
    std::optional<json> parsed = ParseAnswer(aAnswer);
    if (!parsed)
        return TFacebookAnswer::NotJson;
    const json &o = *parsed;
    // The mere presence of "error_code", even as null, makes the answer an error. The previous
    // error info is overwritten only in this branch and the next one.
    if (Member(o, "error_code")) {
        aRecords.LastErrorInfo.error_code = AsInt(o, "error_code");
        aRecords.LastErrorInfo.error_msg = AsText(o, "error_msg");
        return TFacebookAnswer::Error;
    }
    // Graph answers its errors (an expired token, a missing object) as an object "error",
    // usually with HTTP 400. Read as a record it would blank UserInfo and pass as success.
    if (const json *error = Member(o, "error");
        error && error->is_object() && (Member(*error, "message") || Member(*error, "code"))) {
        aRecords.LastErrorInfo.error_code = AsInt(*error, "code");
        aRecords.LastErrorInfo.error_msg = AsText(*error, "message");
        return TFacebookAnswer::Error;
    }
    try {
        ReadRecords(aMethod, o, aRecords);
    } catch (const std::exception &) {
        // What was read before stays; the call still counts as answered.
    }
    return TFacebookAnswer::Read;
}

QString AnswerExcerpt(const QString &aAnswer, int aMax) {
    static const QRegularExpression hidden(
        QStringLiteral("<(style|script|title)\\b[^>]*>.*?</\\1\\s*>|<!--.*?-->"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Only the first 64 KiB is examined, so a huge page costs no more than that.
    QString text = aAnswer.left(64 * 1024);
    // Tags are stripped only when the text starts with "<" after blanks. Style, script and title
    // blocks and HTML comments are dropped whole, and other tags become spaces before whitespace
    // is collapsed.
    if (text.trimmed().startsWith(u'<')) {
        text.remove(hidden);
        text.replace(tag, QStringLiteral(" "));
    }
    text = text.simplified();
    if (text.size() > aMax)
        text = text.left(aMax - 3).trimmed() + QStringLiteral("...");
    return text;
}

QString AlbumVisibleText(int aVisible) {
    switch (aVisible) {
    case avFriends:
        return QStringLiteral("friends");
    case avFriendsOfFriends:
        return QStringLiteral("friends of friends");
    case avNetwork:
        return QStringLiteral("networks");
    default:
        // Any value not listed, including an unknown one, is sent as "everyone".
        return QStringLiteral("everyone");
    }
}

bool SameAlbumLink(const QString &a, const QString &b) {
    // Links match when they are equal ignoring case or when their "aid" query values are equal.
    if (SameText(a, b))
        return true;
    return AidOf(a) == AidOf(b);
}

void MatchAlbumGID(TFacebookAlbums &aAlbums, const QString &aName, const QString &aLink,
                   const QString &aID) {
    for (TFacebookAlbum &album : aAlbums) {
        // Every album whose name and link match gets the id. The match does not stop at the first
        // album.
        if (SameText(album.name, aName) && SameAlbumLink(album.link, aLink))
            album.gid = aID;
    }
}

TFacebookEndpoints FacebookEndpointsFromSettings(TRqSettings &aSettings) {
    TFacebookEndpoints e;
    // A setting that is missing or blank after trimming leaves the compiled-in address unchanged.
    auto pick = [&aSettings](const QString &key, QString &target) {
        if (!aSettings.GetSettingExists(key))
            return;
        const QString value = aSettings.GetSettingString(key).trimmed();
        if (!value.isEmpty())
            target = value;
    };
    pick(QStringLiteral("FB.URL.Graph"), e.Graph);
    // Graph paths are appended to the base: "http://host/graph" must not become
    // "http://host/graphme".
    if (!e.Graph.endsWith(u'/'))
        e.Graph += u'/';
    // Unlike Graph, the REST and video addresses are used exactly as set, with no "/" added.
    pick(QStringLiteral("FB.URL.Rest"), e.Rest);
    pick(QStringLiteral("FB.URL.RestVideo"), e.Video);
    return e;
}

QString FacebookStateName(TFacebookConnectionState aState) {
    switch (aState) {
    case csBeforeConnect:
        return QStringLiteral("csBeforeConnect");
    case csConnecting:
        return QStringLiteral("csConnecting");
    case csUploading:
        return QStringLiteral("csUploading");
    case csFailed:
        return QStringLiteral("csFailed");
    case csSuccessed:
        return QStringLiteral("csSuccessed");
    }
    return QString();
}

// ---------------------------------------------------------------------------------------

TFacebook::TFacebook(QObject *aOwner) : QObject(aOwner), FEndpoints(DefaultEndpointsRef()) {
    // The request has no Qt parent. The client owns it and frees it in the destructor.
    FDownloader = new TKestHttpRequest(nullptr);
    // These callbacks are the only way answers and failures reach this client.
    FDownloader->OnDoneString = [this](QObject *sender, const QString &text) {
        DownloaderDoneString(sender, text);
    };
    FDownloader->OnError = [this](QObject *sender) { DownloaderError(sender); };
    // The default format is JSON. ffXml only changes the "format" field sent with POST requests.
    FFormat = ffJSON;
}

TFacebook::~TFacebook() {
    // Freeing the request abandons a running call without any event.
    delete FDownloader;
}

TFacebookEndpoints TFacebook::DefaultEndpoints() {
    return DefaultEndpointsRef();
}

void TFacebook::SetDefaultEndpoints(const TFacebookEndpoints &aEndpoints) {
    DefaultEndpointsRef() = aEndpoints;
}

int TFacebook::StallTimeout() const {
    return FDownloader->StallTimeout();
}

void TFacebook::SetStallTimeout(int ms) {
    FDownloader->SetStallTimeout(ms);
}

int TFacebook::AnswerTimeout() const {
    return FDownloader->AnswerTimeout();
}

void TFacebook::SetAnswerTimeout(int ms) {
    FDownloader->SetAnswerTimeout(ms);
}

TOnProgressEvent TFacebook::OnProgressEvent() const {
    return FDownloader->OnProgress;
}

void TFacebook::SetOnProgressEvent(TOnProgressEvent aHandler) {
    FDownloader->OnProgress = std::move(aHandler);
}

void TFacebook::RaiseState(const QString &aMethod, TFacebookConnectionState aState) {
    // The handler and the name are copies: a handler may destroy this client, and with it
    // the handler's own captures and a name held in a member.
    const QString method = aMethod;
    if (RqDebugLog::Enabled())
        RqDebugLog::Log(QStringLiteral("Facebook"), method + u' ' + FacebookStateName(aState));
    if (const TOnMethodStateChanged handler = OnMethodStateChanged)
        handler(this, method, aState);
}

void TFacebook::SendRequest(const QString &aURL, const QString &aMethod, bool aPost,
                            const QStringList &Args, const QString &aFileField,
                            const QString &aFileName) {
    // A handler that clears Default takes over the call completely. Nothing is aborted, no state
    // is raised and the request object is not touched.
    if (OnBeforeHTMLRequest) {
        bool Default = true;
        OnBeforeHTMLRequest(aURL, aMethod, aPost, Args, aFileField, aFileName, Default);
        if (!Default)
            return;
    }
    // The previous call is abandoned before anything else changes, so its answer cannot arrive
    // labelled with the new method.
    FDownloader->Abort();
    FCurrentMethod = aMethod;
    FLastErrorReason.clear();
    FLastFailure = TFacebookFailure::None;
    RaiseState(FCurrentMethod, csBeforeConnect);

    QString address;
    if (!aPost) {
        // For GET requests the token and arguments go into the address in the order given, and any
        // earlier POST body is cleared.
        address = aURL + aMethod + QStringLiteral("?access_token=") + FAccessToken;
        for (const QString &arg : Args)
            address += u'&' + arg;
        FDownloader->SetPostQuery(QByteArray());
    } else {
        QStringList values;
        // Graph POSTs go to base plus method. REST and video POSTs go to one address and name the
        // method in a "method" field. The base is compared ignoring case.
        if (SameText(aURL, FEndpoints.Graph)) {
            address = aURL + aMethod;
        } else {
            address = aURL;
            values << QStringLiteral("method=") + aMethod;
        }
        values << QStringLiteral("access_token=") + FAccessToken;
        values << (FFormat == ffXml ? QStringLiteral("format=xml") : QStringLiteral("format=json"));
        values << Args;
        QStringList files;
        // The file is attached only when both names are given and the file exists. Otherwise the
        // form is sent without a file part.
        if (!aFileField.isEmpty() && !aFileName.isEmpty() && QFileInfo::exists(aFileName))
            files << aFileField + u'=' + aFileName;
        FDownloader->SetUploadFiles(values, files);
    }
    FDownloader->SetURL(address);
    FDownloader->GetString();
    // This state is raised only after GetString has been started, so a handler sees csConnecting
    // once the request is under way.
    RaiseState(FCurrentMethod, csConnecting);
}

void TFacebook::GetUserInfo() {
    SendRequest(FEndpoints.Graph, kMe, false, {});
}

void TFacebook::GetAlbumsGraph() {
    SendRequest(FEndpoints.Graph, kMeAlbums, false, {});
}

void TFacebook::GetAlbums() {
    // Albums are cleared before the request. A failed call therefore leaves the list empty rather
    // than stale.
    FData.Albums.clear();
    SendRequest(FEndpoints.Rest, kGetAlbums, true, {});
}

void TFacebook::CreateAlbum(const QString &aAlbumCaption, const QString &aLocation,
                            const QString &aDescription, TAlbumVisible aVisible) {
    SendRequest(FEndpoints.Rest, kCreateAlbum, true,
                {QStringLiteral("name=") + aAlbumCaption, QStringLiteral("location=") + aLocation,
                 QStringLiteral("description=") + aDescription,
                 QStringLiteral("visible=") + AlbumVisibleText(aVisible)});
}

void TFacebook::UploadPicture(const QString &aFileName, const QString &aAlbumID,
                              const QString &aCaption) {
    SendRequest(FEndpoints.Rest, kUploadPhoto, true,
                {QStringLiteral("aid=") + aAlbumID, QStringLiteral("caption=") + aCaption},
                QStringLiteral("filename"), aFileName);
}

void TFacebook::UploadVideo(const QString &aFileName, const QString &aTitle,
                            const QString &aDescription) {
    SendRequest(FEndpoints.Video, kUploadVideo, true,
                {QStringLiteral("title=") + aTitle, QStringLiteral("description=") + aDescription},
                QStringLiteral("filename"), aFileName);
}

void TFacebook::PostLink(const QString &aURL, const QString &aComment, const QString &aImageURL) {
    SendRequest(FEndpoints.Rest, kPostLink, true,
                {QStringLiteral("url=") + aURL, QStringLiteral("comment=") + aComment,
                 QStringLiteral("image=") + aImageURL});
}

void TFacebook::PostFeed(const TFacebookFeed &aFeed) {
    SendRequest(FEndpoints.Graph, kMeFeed, true,
                {QStringLiteral("message=") + aFeed.message, QStringLiteral("link=") + aFeed.link,
                 QStringLiteral("picture=") + aFeed.picture, QStringLiteral("name=") + aFeed.name,
                 QStringLiteral("caption=") + aFeed.caption,
                 QStringLiteral("description=") + aFeed.description,
                 QStringLiteral("actions=") + aFeed.actions,
                 QStringLiteral("privacy=") + aFeed.privacy,
                 QStringLiteral("targeting=") + aFeed.targeting});
}

QString TFacebook::GetUserPicture() const {
    return FEndpoints.Graph + QStringLiteral("me/picture?access_token=") + FAccessToken;
}

QString TFacebook::GetAlbumPicture(const QString &aAlbumID) const {
    return FEndpoints.Graph + aAlbumID + QStringLiteral("/picture?access_token=") + FAccessToken;
}

void TFacebook::Abort() {
    FDownloader->Abort();
}

QString TFacebook::GetAlbumIDFromName(const QString &aAlbumName) const {
    // This returns the first album whose name matches ignoring case, or empty text when none does.
    for (const TFacebookAlbum &a : FData.Albums) {
        if (SameText(a.name, aAlbumName))
            return a.aid;
    }
    return QString();
}

int TFacebook::GetAlbumIndexFromID(const QString &aAlbumID) const {
    // The index is of the first match ignoring case. -1 means no album has that aid, and the next
    // method does the same for gid.
    for (qsizetype i = 0; i < FData.Albums.size(); ++i) {
        if (SameText(FData.Albums[i].aid, aAlbumID))
            return int(i);
    }
    return -1;
}

int TFacebook::GetAlbumIndexFromGID(const QString &aAlbumID) const {
    for (qsizetype i = 0; i < FData.Albums.size(); ++i) {
        if (SameText(FData.Albums[i].gid, aAlbumID))
            return int(i);
    }
    return -1;
}

void TFacebook::MatchAlbumGID(const QString &aName, const QString &aLink, const QString &aID) {
    ::MatchAlbumGID(FData.Albums, aName, aLink, aID);
}

void TFacebook::DownloaderDoneString(QObject *Sender, const QString &strResult) {
    // The method is copied because a handler, or the wall post below, replaces FCurrentMethod.
    const QString method = FCurrentMethod;
    // Any handler called from here may destroy this client; nothing more is done then.
    const QPointer<TFacebook> alive(this);
    // The raw text goes to the handler before it is parsed. If the handler destroys the client,
    // nothing is parsed or reported.
    if (const TOnDoneStringEvent handler = OnDoneStringEvent) {
        handler(this, strResult);
        if (!alive)
            return;
    }
    switch (ReadFacebookAnswer(method, strResult, FData)) {
    case TFacebookAnswer::NotJson: {
        FLastFailure = TFacebookFailure::NotUnderstood;
        const QString excerpt = AnswerExcerpt(strResult);
        // For example, a proxy's HTML page with status 502 gives "HTTP 502 and an answer that is
        // not understood: " followed by the page's visible text.
        Failed(method, QStringLiteral("HTTP ") + QString::number(FDownloader->StatusCode()) +
                           QStringLiteral(" and an answer that is not understood") +
                           (excerpt.isEmpty() ? QString() : QStringLiteral(": ") + excerpt));
        return;
    }
    case TFacebookAnswer::Error: {
        FLastFailure = TFacebookFailure::ErrorAnswer;
        const TFacebookErrorInfo &e = FData.LastErrorInfo;
        // A blank message falls back to the code. For example, code 190 with no message gives
        // "Facebook error 190".
        Failed(method, !e.error_msg.trimmed().isEmpty()
                           ? e.error_msg.trimmed()
                           : QStringLiteral("Facebook error ") + QString::number(e.error_code));
        return;
    }
    case TFacebookAnswer::Read:
        break;
    }
    if (SameText(method, kUploadVideo)) {
        // Announce the new video on the wall; its first states come before the upload's
        // own success, its final state later.
        TFacebookFeed feed;
        feed.message = FData.LastUploadedVideo.title;
        feed.link = FData.LastUploadedVideo.link;
        feed.description = FData.LastUploadedVideo.description;
        // PostFeed starts a new request that aborts nothing still running, because the video's
        // answer has already arrived. From here on, FCurrentMethod is "me/feed", and its own
        // success or failure is reported when its answer comes.
        PostFeed(feed);
        if (!alive)
            return;
    }
    // The success is reported under the method that was answered, not the one that is now current.
    RaiseState(method, csSuccessed);
}

int TFacebook::LastStatusCode() const {
    return FDownloader->StatusCode();
}

bool TFacebook::LastBodySent() const {
    return FDownloader->BodySent();
}

void TFacebook::DownloaderError(QObject *Sender) {
    // Transfer failures come from the request object. An empty reason gets a generic text so
    // FLastErrorReason is never blank after a failure.
    FLastFailure = TFacebookFailure::Transfer;
    const QString reason = FDownloader->ErrorReason();
    Failed(FCurrentMethod, reason.isEmpty() ? QStringLiteral("the request failed") : reason);
}

void TFacebook::Failed(const QString &aMethod, const QString &aReason) {
    // A server may echo what it was sent; the token never goes further than the wire.
    QString reason = HttpMaskSecrets(aReason);
    // The access token is replaced only when it has at least 4 characters.
    if (FAccessToken.size() >= 4)
        reason.replace(FAccessToken, QStringLiteral("********"));
    FLastErrorReason = reason;
    if (RqDebugLog::Enabled())
        RqDebugLog::Log(QStringLiteral("Facebook"), aMethod + QStringLiteral(": ") + reason);
    // Failed is the single place that records the reason and raises csFailed, whether the failure
    // came from a transfer, an unreadable answer or an error answer.
    RaiseState(aMethod, csFailed);
}
