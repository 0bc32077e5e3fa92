/*
 * Runs Facebook Graph calls for Pages over one shared TKestHttpRequest, one call at a time. Each
 * public call runs Begin, sends a request through SendGet, SendForm or SendBody with a Step to run
 * on the answer, and then calls Connecting. The request's callbacks reach RequestDone, which
 * builds a Reply and runs the stored Step. The Step reads it with ReadReply and ends the call with
 * Succeed or Fail, or sends the next page of a list. FCall is a serial that Begin, Succeed, Fail
 * and Abort each raise, so deferred work of an abandoned call can see that it is stale.
 */
#include "facebook/FacebookGraph.h"

#include "facebook/FacebookGraphJson.h"
#include "facebook/FacebookGraphVideo.h"
#include "framework/RqDebugLog.h"
#include "framework/RqSettings.h"
#include "net/KestHttpRequest.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

using nlohmann::json;

// Labels reported with the states, not request paths: each call builds its real path from the
// Page, album or photo id.
const QString TFacebookGraph::kMe = QStringLiteral("me");
const QString TFacebookGraph::kPermissions = QStringLiteral("me/permissions");
const QString TFacebookGraph::kPages = QStringLiteral("me/accounts");
const QString TFacebookGraph::kAlbums = QStringLiteral("page/albums");
const QString TFacebookGraph::kCreateAlbum = QStringLiteral("page/albums.create");
const QString TFacebookGraph::kPhoto = QStringLiteral("page/photos");
const QString TFacebookGraph::kPhotoLink = QStringLiteral("photo/link");
const QString TFacebookGraph::kVideo = QStringLiteral("page/videos");

namespace {

// Tag under which Log writes to the debug log.
const QString kTag = QStringLiteral("FacebookGraph");
// Guards against a server whose "next" never ends.
const int kMaxListPages = 1000;

// One shared default for the process. The constructor copies it, so SetDefaultEndpoints changes
// only clients created afterwards.
TGraphEndpoints &DefaultEndpointsRef() {
    static TGraphEndpoints endpoints;
    return endpoints;
}

QString WithSlash(QString s) {
    if (!s.isEmpty() && !s.endsWith(u'/'))
        s += u'/';
    return s;
}

// A query value: the text as UTF-8, form-encoded. Used for the access_token put into addresses.
QString Encoded(const QString &aValue) {
    return QString::fromLatin1(HttpFormEncode(aValue.toUtf8()));
}

// A TGraphError with only its class and reason set; its other fields keep their defaults.
TGraphError Problem(TGraphFailure aClass, const QString &aReason) {
    TGraphError e;
    e.Class = aClass;
    e.Reason = aReason;
    return e;
}

} // namespace

// Starts from the built-in defaults and overwrites a field only when its key exists and holds
// non-blank text after trimming.
TGraphEndpoints GraphEndpointsFromSettings(TRqSettings &aSettings) {
    TGraphEndpoints e;
    auto pick = [&aSettings](const QString &key, QString &target) {
        if (!aSettings.GetSettingExists(key))
            return;
        const QString value = aSettings.GetSettingString(key).trimmed();
        if (!value.isEmpty())
            target = value;
    };
    pick(QStringLiteral("FB.Graph.Version"), e.Version);
    pick(QStringLiteral("FB.URL.Graph"), e.Graph);
    pick(QStringLiteral("FB.URL.GraphVideo"), e.GraphVideo);
    // The slash is added after picking, so a configured address without a final "/" still joins
    // correctly with the version.
    e.Graph = WithSlash(e.Graph);
    e.GraphVideo = WithSlash(e.GraphVideo);
    return e;
}

// ---------------------------------------------------------------------------------------

TFacebookGraph::TFacebookGraph(QObject *aOwner)
    : QObject(aOwner), FEndpoints(DefaultEndpointsRef()) {
    // The request has no Qt parent and is deleted in the destructor. Its callbacks capture this,
    // so they must not outlive the client. Both success and error go through RequestDone, which
    // tells them apart by its flag.
    FRequest = new TKestHttpRequest(nullptr);
    FRequest->OnDoneString = [this](QObject *, const QString &text) { RequestDone(true, text); };
    FRequest->OnError = [this](QObject *) { RequestDone(false, QString()); };
    // Forwards only the outgoing body's progress. A report is dropped when there is no sink or no
    // body, when its total differs from the body size (the answer's download), or once the body is
    // fully counted. With a 5000-byte body, reports of total 5000 pass until done reaches 5000.
    FRequest->OnProgress = [this](QObject *, qint64 total, qint64 done) {
        // Only the body going out counts; the answer's own progress follows it.
        if (!FProgress || FUploadTotal <= 0 || total != FUploadTotal || FUploadSent >= total)
            return;
        FUploadSent = done;
        FProgress(total, done);
    };
    // Because the timer takes this as its context object, Qt drops the step if the client is
    // destroyed first.
    FDelay = [this](int ms, std::function<void()> step) {
        QTimer::singleShot(ms, this, std::move(step));
    };
}

// Deleting the request here abandons any running call, and no state is raised for it.
TFacebookGraph::~TFacebookGraph() {
    delete FRequest;
}

// Returns a copy; changing it does not change the shared default.
TGraphEndpoints TFacebookGraph::DefaultEndpoints() {
    return DefaultEndpointsRef();
}

void TFacebookGraph::SetDefaultEndpoints(const TGraphEndpoints &aEndpoints) {
    DefaultEndpointsRef() = aEndpoints;
}

void TFacebookGraph::SetGraphURL(const QString &v) {
    FEndpoints.Graph = WithSlash(v);
}

void TFacebookGraph::SetGraphVideoURL(const QString &v) {
    FEndpoints.GraphVideo = WithSlash(v);
}

// The version is copied as given; only the two addresses get a final slash.
void TFacebookGraph::SetEndpoints(const TGraphEndpoints &v) {
    FEndpoints = v;
    FEndpoints.Graph = WithSlash(v.Graph);
    FEndpoints.GraphVideo = WithSlash(v.GraphVideo);
}

// A second token for the same Page replaces the first. HasPageAccessToken treats an empty token as
// no token.
void TFacebookGraph::SetPageAccessToken(const QString &aPageId, const QString &aToken) {
    FPageTokens.insert(aPageId, aToken);
}

bool TFacebookGraph::HasPageAccessToken(const QString &aPageId) const {
    return !FPageTokens.value(aPageId).isEmpty();
}

// The timeouts live on the shared request, so they apply to every request of every call.
int TFacebookGraph::StallTimeout() const {
    return FRequest->StallTimeout();
}

void TFacebookGraph::SetStallTimeout(int ms) {
    FRequest->SetStallTimeout(ms);
}

int TFacebookGraph::AnswerTimeout() const {
    return FRequest->AnswerTimeout();
}

void TFacebookGraph::SetAnswerTimeout(int ms) {
    FRequest->SetAnswerTimeout(ms);
}

// Returns empty for a Page never listed or set; callers use that to fail before sending anything.
QString TFacebookGraph::PageToken(const QString &aPageId) const {
    return FPageTokens.value(aPageId);
}

// Masks with HttpMaskSecrets first, then replaces each literal occurrence of the person's token
// and of every Page token. Tokens shorter than four characters are skipped, so a tiny token cannot
// mask ordinary text.
QString TFacebookGraph::Mask(const QString &aText) const {
    QString text = HttpMaskSecrets(aText);
    auto hide = [&text](const QString &secret) {
        if (secret.size() >= 4)
            text.replace(secret, QStringLiteral("********"));
    };
    hide(FAccessToken);
    for (const QString &t : FPageTokens)
        hide(t);
    return text;
}

// Masking is done only when the debug log is enabled.
void TFacebookGraph::Log(const QString &aText) const {
    if (RqDebugLog::Enabled())
        RqDebugLog::Log(kTag, Mask(aText));
}

// --- call life cycle -------------------------------------------------------------------

void TFacebookGraph::RaiseState(const QString &aMethod, TFacebookConnectionState aState) {
    // Callers pass FMethod by reference, and a handler may start a new call whose Begin reassigns
    // FMethod. The local copy keeps the reported name stable. Copying the handler keeps it alive
    // even if it reassigns OnMethodStateChanged.
    const QString method = aMethod;
    Log(method + u' ' + FacebookStateName(aState));
    if (const TOnMethodStateChanged handler = OnMethodStateChanged)
        handler(this, method, aState);
}

// Aborts the previous request and raises FCall, so anything the previous call scheduled becomes
// stale. The last error is cleared here, which means LastError of a running call is always empty.
void TFacebookGraph::Begin(const QString &aMethod) {
    FRequest->Abort();
    ++FCall;
    FStep = nullptr;
    FProgress = nullptr;
    FMethod = aMethod;
    FBusy = true;
    FLastError = TGraphError();
    RaiseState(FMethod, csBeforeConnect);
}

// Each call runs this after sending its request or scheduling its failure, so csConnecting comes
// before the starting method returns.
void TFacebookGraph::Connecting() {
    RaiseState(FMethod, csConnecting);
}

// aNote lets a success carry a reason, as GetPhotoLink does when it falls back. The reason is
// masked before it is stored. Raising FCall makes any pending deferred completion of this call do
// nothing.
void TFacebookGraph::Succeed(const TGraphError &aNote) {
    FBusy = false;
    FStep = nullptr;
    FProgress = nullptr;
    FLastError = aNote;
    FLastError.Reason = Mask(aNote.Reason);
    ++FCall;
    RaiseState(FMethod, csSuccessed);
}

// Same bookkeeping as Succeed, and the class and reason are also written to the debug log.
void TFacebookGraph::Fail(const TGraphError &aError) {
    FBusy = false;
    FStep = nullptr;
    FProgress = nullptr;
    FLastError = aError;
    FLastError.Reason = Mask(aError.Reason);
    ++FCall;
    Log(FMethod + QStringLiteral(": ") + GraphFailureName(FLastError.Class) + QStringLiteral(": ") +
        FLastError.Reason);
    RaiseState(FMethod, csFailed);
}

// Captures the serial so that the deferred failure runs only if no newer call, Abort or completion
// has happened since.
void TFacebookGraph::FailLater(const TGraphError &aError) {
    // The final state never comes before the starting operation has returned.
    const quint64 call = FCall;
    QTimer::singleShot(0, this, [this, call, aError] {
        if (FCall == call && FBusy)
            Fail(aError);
    });
}

// Abandons the running call without raising any state. The raised FCall makes its deferred work
// stale.
void TFacebookGraph::Abort() {
    FRequest->Abort();
    ++FCall;
    FStep = nullptr;
    FProgress = nullptr;
    FBusy = false;
}

// --- requests --------------------------------------------------------------------------

QString TFacebookGraph::Address(bool aVideoHost, const QString &aPath, const QString &aQuery,
                                const QString &aToken) const {
    const QString base = aVideoHost && !FVideoHostGone ? FEndpoints.GraphVideo : FEndpoints.Graph;
    QString address = base + FEndpoints.Version + u'/' + aPath + u'?';
    if (!aQuery.isEmpty())
        address += aQuery + u'&';
    return address + QStringLiteral("access_token=") + Encoded(aToken);
}

// Stores the step for RequestDone and records the body size that the progress filter compares
// against.
void TFacebookGraph::Start(const QString &aUrl, Step aStep) {
    FStep = std::move(aStep);
    FUploadTotal = FRequest->PostBody().Size();
    FUploadSent = 0;
    // True only for a real, separate and still usable video host; RequestDone copies this into
    // Reply.OnVideoHost.
    FStepOnVideoHost = !FVideoHostGone && !FEndpoints.GraphVideo.isEmpty() &&
                       aUrl.startsWith(FEndpoints.GraphVideo) &&
                       FEndpoints.GraphVideo != FEndpoints.Graph;
    FRequest->SetURL(aUrl);
    FRequest->GetString();
}

void TFacebookGraph::SendGet(const QString &aUrl, Step aStep) {
    // The request object is reused across calls, so the body and content type of the previous
    // request must be cleared here.
    FRequest->SetPostBody(THttpBody());
    FRequest->SetContentType(QString());
    Start(aUrl, std::move(aStep));
}

// Each entry is split into a name and a value by HttpSplitEntry. Both are UTF-8 form-encoded and
// joined with "&".
void TFacebookGraph::SendForm(const QString &aUrl, const QStringList &aValues, Step aStep) {
    QByteArray body;
    for (const QString &entry : aValues) {
        QString name, value;
        HttpSplitEntry(entry, name, value);
        if (!body.isEmpty())
            body += '&';
        body += HttpFormEncode(name.toUtf8()) + '=' + HttpFormEncode(value.toUtf8());
    }
    FRequest->SetPostBody(THttpBody(body));
    FRequest->SetContentType(QString()); // form-encoded
    Start(aUrl, std::move(aStep));
}

void TFacebookGraph::SendBody(const QString &aUrl, const THttpBody &aBody,
                              const QString &aContentType, Step aStep) {
    FRequest->SetPostBody(aBody);
    FRequest->SetContentType(aContentType);
    Start(aUrl, std::move(aStep));
}

// Builds the Reply from the request's status, body or transport reason, and records the usage and
// served version of every answer, failed or not.
void TFacebookGraph::RequestDone(bool aAnswered, const QString &aText) {
    Reply r;
    r.Answered = aAnswered;
    r.Status = FRequest->StatusCode();
    r.OnVideoHost = FStepOnVideoHost;
    if (aAnswered) {
        // Back to the bytes as sent; the answer is read as UTF-8 JSON whatever its type says.
        r.Body = FRequest->HeaderValue("content-type").contains(QStringLiteral("UTF"))
                     ? aText.toUtf8()
                     : HttpToAnsi(aText);
    } else {
        r.Reason = FRequest->ErrorReason();
    }
    // Overwritten on every answer, so Usage() always describes the latest one.
    FUsage = ReadGraphUsage(FRequest->HeaderLines());
    const QString served = FRequest->HeaderValue("facebook-api-version");
    if (!served.isEmpty()) {
        FServedVersion = served;
        // Logs a mismatch once per change. If v27.0 is requested and v26.0 is served twice, only
        // the first answer logs, because FLoggedVersion then equals v26.0.
        if (served != FEndpoints.Version && served != FLoggedVersion)
            Log(QStringLiteral("Facebook served API version ") + served +
                QStringLiteral(" for a call made with ") + FEndpoints.Version);
        FLoggedVersion = served;
    }
    // Warns on each answer whose highest usage reaches 80 percent or more.
    if (FUsage.HighestPercent >= 80)
        Log(QStringLiteral("usage at ") + QString::number(FUsage.HighestPercent) + u'%');
    // The step runs from a local copy, so it may set a new FStep (the next page) without
    // destroying the closure that is running.
    const Step step = std::move(FStep);
    FStep = nullptr;
    if (step)
        step(r);
}

// Fails without an answer (transport error), on a Graph error, and on a body that is not JSON.
// Otherwise it returns true.
bool TFacebookGraph::ReadReply(const Reply &aReply, json &aObject, TGraphError &aError) const {
    if (!aReply.Answered) {
        aError = GraphTransportError(aReply.Reason, aReply.Status);
        return false;
    }
    switch (ReadGraphError(aReply.Body, aReply.Status, FUsage, aError)) {
    case TGraphAnswerKind::Error:
        return false;
    // The error quotes the HTTP status and, when AnswerExcerpt gives any, a piece of the body.
    case TGraphAnswerKind::NotJson: {
        const QString excerpt = AnswerExcerpt(QString::fromUtf8(aReply.Body));
        aError = GraphTransportError(
            QStringLiteral("HTTP ") + QString::number(aReply.Status) +
                QStringLiteral(" and an answer that is not understood") +
                (excerpt.isEmpty() ? QString() : QStringLiteral(": ") + excerpt),
            aReply.Status);
        return false;
    }
    case TGraphAnswerKind::Object:
        break;
    }
    // If parsing fails here, aObject stays as the caller passed it and the result is still true.
    // The calls then find no id and fail on their own checks.
    if (auto v = GraphJson::Parse(aReply.Body))
        aObject = std::move(*v);
    return true;
}

// Paging: "next" is followed as given, but only on the hosts the settings name: the
// address carries a token. One on another host is taken onto the Graph host.
QString TFacebookGraph::Rebase(const QString &aNext) const {
    // A "next" address is kept only when its scheme, host (compared case-insensitively) and port
    // match the Graph host or the video host.
    const THttpParsedURL next = HttpParseURL(aNext);
    const THttpParsedURL graph = HttpParseURL(FEndpoints.Graph);
    const THttpParsedURL video = HttpParseURL(FEndpoints.GraphVideo);
    auto same = [&next](const THttpParsedURL &u) {
        return u.Valid && next.HttpSSL == u.HttpSSL &&
               next.Host.compare(u.Host, Qt::CaseInsensitive) == 0 && next.Port == u.Port;
    };
    if (next.Valid && (same(graph) || same(video)))
        return aNext;
    const qsizetype slash = FEndpoints.Graph.indexOf(u'/', FEndpoints.Graph.indexOf(u"//") + 2);
    const QString origin = slash < 0 ? FEndpoints.Graph : FEndpoints.Graph.left(slash);
    Log(QStringLiteral("paging address on another host, taken onto ") + origin);
    return origin + (next.Object.isEmpty() ? QStringLiteral("/") : next.Object);
}

// Returns false when there is no paging, no next, a next already followed (a loop), or
// kMaxListPages already followed.
bool TFacebookGraph::FollowNext(const json &aObject, QSet<QString> &aSeen, QString &aNext,
                                const QString &aToken) const {
    const json *paging = GraphJson::Member(aObject, "paging");
    if (!paging)
        return false;
    const QString next = GraphJson::Text(*paging, "next").trimmed();
    if (next.isEmpty() || aSeen.contains(next) || aSeen.size() >= kMaxListPages)
        return false;
    aSeen.insert(next);
    aNext = Rebase(next);
    // The token is appended with "?" or "&" depending on whether the address already has a query.
    if (!aNext.contains(QStringLiteral("access_token=")))
        aNext += (aNext.contains(u'?') ? u'&' : u'?') + QStringLiteral("access_token=") +
                 Encoded(aToken);
    return true;
}

// --- calls -----------------------------------------------------------------------------

void TFacebookGraph::GetMe() {
    // FPerson changes only on success; a failure leaves the previous person.
    Begin(kMe);
    SendGet(Address(false, QStringLiteral("me"), QStringLiteral("fields=id,name,picture"),
                    FAccessToken),
            [this](const Reply &r) {
                json o;
                TGraphError e;
                if (!ReadReply(r, o, e))
                    return Fail(e);
                TGraphPerson p;
                p.Id = GraphJson::Text(o, "id");
                p.Name = GraphJson::Text(o, "name");
                // Accepts both shapes of picture: an object with data.url, or a bare string.
                if (const json *pic = GraphJson::Member(o, "picture")) {
                    if (const json *data = GraphJson::Member(*pic, "data"))
                        p.PictureUrl = GraphJson::Text(*data, "url");
                    else if (pic->is_string())
                        p.PictureUrl = GraphJson::Text(*pic);
                }
                if (p.Id.isEmpty())
                    return Fail(Problem(TGraphFailure::Permanent,
                                        QStringLiteral("the answer names no person")));
                FPerson = p;
                Succeed();
            });
    Connecting();
}

// A missing data array gives empty lists and still succeeds.
void TFacebookGraph::GetPermissions() {
    Begin(kPermissions);
    SendGet(Address(false, QStringLiteral("me/permissions"), QString(), FAccessToken),
            [this](const Reply &r) {
                json o;
                TGraphError e;
                if (!ReadReply(r, o, e))
                    return Fail(e);
                TGraphPermissions p;
                if (const json *data = GraphJson::Member(o, "data"); data && data->is_array()) {
                    for (const json &item : *data) {
                        const QString name = GraphJson::Text(item, "permission");
                        const QString status = GraphJson::Text(item, "status");
                        // Items without a name are skipped; statuses other than granted and
                        // declined are dropped.
                        if (name.isEmpty())
                            continue;
                        if (status == QStringLiteral("granted"))
                            p.Granted << name;
                        else if (status == QStringLiteral("declined"))
                            p.Declined << name;
                    }
                }
                FPermissions = p;
                Succeed();
            });
    Connecting();
}

// Pages collect in FPagesPending across requests. FPages is replaced only when the list ends, so a
// failed listing keeps the previous FPages.
void TFacebookGraph::GetPages() {
    Begin(kPages);
    FPagesPending.clear();
    SendGet(Address(false, QStringLiteral("me/accounts"),
                    QStringLiteral("fields=id,name,access_token,tasks,category,picture&limit=25"),
                    FAccessToken),
            [this](const Reply &r) { ReadPagesPage(r, {}); });
    Connecting();
}

// aSeen is taken by value and carried in the lambda, so each list call has its own record of
// followed addresses.
void TFacebookGraph::ReadPagesPage(const Reply &aReply, QSet<QString> aSeen) {
    json o;
    TGraphError e;
    if (!ReadReply(aReply, o, e))
        return Fail(e);
    if (const json *data = GraphJson::Member(o, "data"); data && data->is_array()) {
        for (const json &item : *data) {
            TGraphPage p;
            p.Id = GraphJson::Text(item, "id");
            if (p.Id.isEmpty())
                continue;
            p.Name = GraphJson::Text(item, "name");
            p.Category = GraphJson::Text(item, "category");
            if (const json *tasks = GraphJson::Member(item, "tasks"); tasks && tasks->is_array())
                for (const json &t : *tasks)
                    p.Tasks << GraphJson::Text(t);
            p.CanPublish = p.Tasks.contains(QStringLiteral("CREATE_CONTENT"));
            if (const json *pic = GraphJson::Member(item, "picture"))
                if (const json *d = GraphJson::Member(*pic, "data"))
                    p.PictureUrl = GraphJson::Text(*d, "url");
            const QString token = GraphJson::Text(item, "access_token");
            // Tokens are stored as each page of the list arrives, so they stay even if a later
            // page fails.
            if (!token.isEmpty())
                FPageTokens.insert(p.Id, token);
            FPagesPending << p;
        }
    }
    QString next;
    if (FollowNext(o, aSeen, next, FAccessToken)) {
        SendGet(next, [this, aSeen](const Reply &r) { ReadPagesPage(r, aSeen); });
        return;
    }
    FPages = FPagesPending;
    FPagesPending.clear();
    Succeed();
}

// Needs a Page token from GetPages or SetPageAccessToken. Connecting is still raised before the
// deferred failure, keeping the state order.
void TFacebookGraph::GetAlbums(const QString &aPageId) {
    Begin(kAlbums);
    FAlbumsPending.clear();
    const QString token = PageToken(aPageId);
    if (token.isEmpty()) {
        Connecting();
        return FailLater(Problem(TGraphFailure::Permanent,
                                 QStringLiteral("no token for this Page; list the Pages first")));
    }
    SendGet(Address(false, aPageId + QStringLiteral("/albums"),
                    QStringLiteral("fields=id,name,count,photo_count,video_count,can_upload,type,"
                                   "link,cover_photo%7Bid%7D,created_time,updated_time&limit=25"),
                    token),
            [this, aPageId](const Reply &r) { ReadAlbumsPage(r, aPageId, {}); });
    Connecting();
}

void TFacebookGraph::ReadAlbumsPage(const Reply &aReply, const QString &aPageId,
                                    QSet<QString> aSeen) {
    json o;
    TGraphError e;
    if (!ReadReply(aReply, o, e))
        return Fail(e);
    if (const json *data = GraphJson::Member(o, "data"); data && data->is_array()) {
        for (const json &item : *data) {
            TGraphAlbum a;
            a.Id = GraphJson::Text(item, "id");
            a.CanUpload = GraphJson::Bool(item, "can_upload");
            // Albums without an id or not open to upload are dropped, so Albums() lists only
            // upload targets.
            if (a.Id.isEmpty() || !a.CanUpload)
                continue;
            a.Name = GraphJson::Text(item, "name");
            a.Type = GraphJson::Text(item, "type");
            a.Link = GraphJson::Text(item, "link");
            a.Count = GraphJson::Int(item, "count");
            a.PhotoCount = GraphJson::Int(item, "photo_count");
            a.VideoCount = GraphJson::Int(item, "video_count");
            a.CreatedTime = GraphJson::Text(item, "created_time");
            a.UpdatedTime = GraphJson::Text(item, "updated_time");
            // An object today; older answers gave the bare id.
            if (const json *cover = GraphJson::Member(item, "cover_photo"))
                a.CoverPhotoId =
                    cover->is_object() ? GraphJson::Text(*cover, "id") : GraphJson::Text(*cover);
            FAlbumsPending << a;
        }
    }
    QString next;
    // Later pages use the Page's token, not the person's.
    if (FollowNext(o, aSeen, next, PageToken(aPageId))) {
        SendGet(next,
                [this, aPageId, aSeen](const Reply &r) { ReadAlbumsPage(r, aPageId, aSeen); });
        return;
    }
    // As with Pages, the previous albums stay until a listing completes.
    FAlbums = FAlbumsPending;
    FAlbumsPending.clear();
    Succeed();
}

void TFacebookGraph::CreateAlbum(const QString &aPageId, const QString &aName,
                                 const QString &aDescription) {
    Begin(kCreateAlbum);
    const QString token = PageToken(aPageId);
    // A missing token takes precedence: it fails as Permanent even for a refused Page, and only a
    // Page with a token fails as FeatureOff.
    if (FAlbumCreationRefused.contains(aPageId) || token.isEmpty()) {
        Connecting();
        return FailLater(Problem(
            token.isEmpty() ? TGraphFailure::Permanent : TGraphFailure::FeatureOff,
            token.isEmpty() ? QStringLiteral("no token for this Page; list the Pages first")
                            : QStringLiteral("album creation is not available for this Page")));
    }
    QStringList values{QStringLiteral("name=") + aName};
    if (!aDescription.isEmpty())
        values << QStringLiteral("description=") + aDescription;
    SendForm(Address(false, aPageId + QStringLiteral("/albums"), QString(), token), values,
             [this, aPageId](const Reply &r) {
                 json o;
                 TGraphError e;
                 const bool ok = ReadReply(r, o, e);
                 const QString id = ok ? GraphJson::Text(o, "id") : QString();
                 // An empty id covers both a failed answer and one without an id. The reason from
                 // ReadReply is kept unless the answer itself was fine, and the class is always
                 // FeatureOff.
                 if (id.isEmpty()) {
                     // Whatever went wrong, the Page does not offer it: not asked again.
                     FAlbumCreationRefused.insert(aPageId);
                     if (ok)
                         e.Reason = QStringLiteral("the answer names no album");
                     e.Class = TGraphFailure::FeatureOff;
                     return Fail(e);
                 }
                 FLastAlbumId = id;
                 Succeed();
             });
    Connecting();
}

void TFacebookGraph::UploadPhoto(const QString &aPageId, const QString &aAlbumId,
                                 const QString &aFileName, const QString &aCaption, bool aPublished,
                                 const QString &aAltText) {
    Begin(kPhoto);
    const QString token = PageToken(aPageId);
    const QFileInfo info(aFileName);
    if (token.isEmpty() || !info.isFile() || !info.isReadable()) {
        Connecting();
        return FailLater(
            token.isEmpty()
                ? Problem(TGraphFailure::Permanent,
                          QStringLiteral("no token for this Page; list the Pages first"))
                : Problem(TGraphFailure::FileRefused,
                          QStringLiteral("the file cannot be read: ") + aFileName));
    }
    // An empty album id posts to the Page itself.
    const QString target = aAlbumId.isEmpty() ? aPageId : aAlbumId;
    TGraphMultipart body;
    body.AddValue("caption", aCaption);
    body.AddValue("published", aPublished ? QStringLiteral("true") : QStringLiteral("false"));
    if (!aAltText.isEmpty())
        body.AddValue("alt_text_custom", aAltText);
    // The whole file, from offset 0 for its size at the time of the check, becomes the "source"
    // part.
    body.AddFile("source", aFileName, 0, info.size());
    body.Finish();
    // Set after Begin, because Begin clears FProgress; the constructor's filter limits it to this
    // request's body.
    FProgress = [this](qint64 total, qint64 sent) {
        if (const TOnProgressEvent handler = OnProgressEvent)
            handler(this, total, sent);
    };
    SendBody(Address(false, target + QStringLiteral("/photos"), QString(), token), body.Body(),
             body.ContentType(), [this](const Reply &r) {
                 json o;
                 TGraphError e;
                 if (!ReadReply(r, o, e))
                     return Fail(e);
                 TGraphPhoto p;
                 p.Id = GraphJson::Text(o, "id");
                 p.PostId = GraphJson::Text(o, "post_id");
                 if (p.Id.isEmpty())
                     return Fail(Problem(TGraphFailure::Permanent,
                                         QStringLiteral("the answer names no photo")));
                 FLastPhoto = p;
                 Succeed();
             });
    Connecting();
}

void TFacebookGraph::GetPhotoLink(const QString &aPageId, const QString &aPhotoId) {
    Begin(kPhotoLink);
    const QString fallback = QStringLiteral("https://www.facebook.com/photo.php?fbid=") + aPhotoId;
    // Resets FLastPhoto when it holds another photo, so another photo's PostId does not stay
    // beside this link.
    auto done = [this, aPhotoId](const QString &link) {
        if (FLastPhoto.Id != aPhotoId) {
            FLastPhoto = TGraphPhoto();
            FLastPhoto.Id = aPhotoId;
        }
        FLastPhoto.Link = link;
    };
    const QString token = PageToken(aPageId);
    // Without a token the call still succeeds with the fallback address, completing on the next
    // event-loop pass when it is not stale.
    if (token.isEmpty()) {
        done(fallback);
        Connecting();
        const quint64 call = FCall;
        QTimer::singleShot(0, this, [this, call] {
            if (FCall == call && FBusy)
                Succeed();
        });
        return;
    }
    SendGet(Address(false, aPhotoId, QStringLiteral("fields=link"), token),
            [this, done, fallback](const Reply &r) {
                json o;
                TGraphError e;
                QString link;
                if (ReadReply(r, o, e))
                    link = GraphJson::Text(o, "link").trimmed();
                // Only an absolute http or https link is accepted; anything else, including an
                // error, gives the fallback.
                const bool http = link.startsWith(QStringLiteral("https://")) ||
                                  link.startsWith(QStringLiteral("http://"));
                done(http ? link : fallback);
                // The fallback served; what went wrong stays readable.
                Succeed(e);
            });
    Connecting();
}
