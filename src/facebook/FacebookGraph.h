#pragma once

// The Graph client for Facebook Pages: the person, the permissions, the Pages a person
// manages (each with its own token, kept in memory only), their albums, photos and
// chunked video uploads. A component beside TFacebook, reporting its calls the same way.

#include "facebook/Facebook.h"
#include "facebook/FacebookGraphErrors.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>

class TKestHttpRequest;
class TRqSettings;
class THttpBody;

// Where the Graph client sends its calls: the version is part of every path.
struct TGraphEndpoints {
    QString Version = QStringLiteral("v27.0");
    QString Graph = QStringLiteral("https://graph.facebook.com/");
    QString GraphVideo = QStringLiteral("https://graph-video.facebook.com/");
};

// "FB.Graph.Version", "FB.URL.Graph" and "FB.URL.GraphVideo"; a key that is absent or empty
// keeps the default; the addresses get a final "/".
TGraphEndpoints GraphEndpointsFromSettings(TRqSettings &aSettings);

struct TGraphPerson {
    QString Id;
    QString Name;
    QString PictureUrl; // picture.data.url; expires, fetch again rather than keep
    bool operator==(const TGraphPerson &) const = default;
};

struct TGraphPermissions {
    QStringList Granted;
    QStringList Declined;
    bool operator==(const TGraphPermissions &) const = default;
};

// A Page the person manages. Its token stays inside the client.
struct TGraphPage {
    QString Id;
    QString Name;
    QString Category;
    QString PictureUrl;
    QStringList Tasks;
    bool CanPublish = false; // the person has the task CREATE_CONTENT on it
    bool operator==(const TGraphPage &) const = default;
};

struct TGraphAlbum {
    QString Id;
    QString Name;
    QString Type;
    QString Link; // opaque
    QString CoverPhotoId;
    QString CreatedTime;
    QString UpdatedTime;
    qint64 Count = 0;
    qint64 PhotoCount = 0;
    qint64 VideoCount = 0;
    bool CanUpload = false;
    bool operator==(const TGraphAlbum &) const = default;
};

struct TGraphPhoto {
    QString Id;
    QString PostId; // empty when the answer had none
    QString Link;   // filled by GetPhotoLink
};

struct TGraphVideo {
    QString Id;
    QString Link;   // permalink_url made absolute, or the watch address
    QString Status; // status.video_status when the link was read ("processing", "ready")
    qint64 Size = 0;
};

// One call at a time: csBeforeConnect and csConnecting before the starting operation
// returns, then exactly one of csSuccessed or csFailed; a newer call, Abort or the
// client's destruction abandons the running call and nothing more is raised for it.
// A call may take several requests (pages of a list, the phases of a video).
class TFacebookGraph : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString AccessToken READ AccessToken WRITE SetAccessToken)
    Q_PROPERTY(QString Version READ Version WRITE SetVersion)
    Q_PROPERTY(QString GraphURL READ GraphURL WRITE SetGraphURL)
    Q_PROPERTY(QString GraphVideoURL READ GraphVideoURL WRITE SetGraphVideoURL)

public:
    // Method names reported with the states.
    static const QString kMe;          // "me"
    static const QString kPermissions; // "me/permissions"
    static const QString kPages;       // "me/accounts"
    static const QString kAlbums;      // "page/albums"
    static const QString kCreateAlbum; // "page/albums.create"
    static const QString kPhoto;       // "page/photos"
    static const QString kPhotoLink;   // "photo/link"
    static const QString kVideo;       // "page/videos"

    using TOnMethodStateChanged = TFacebook::TOnMethodStateChanged;
    // Runs aStep after about aMs milliseconds (retries of a video chunk); tests replace it.
    using TDelayFunction = std::function<void(int aMs, std::function<void()> aStep)>;

    explicit TFacebookGraph(QObject *aOwner = nullptr);
    ~TFacebookGraph() override;

    static TGraphEndpoints DefaultEndpoints();
    static void SetDefaultEndpoints(const TGraphEndpoints &aEndpoints);

    // The person's token (for me, permissions, accounts).
    QString AccessToken() const { return FAccessToken; }
    void SetAccessToken(const QString &v) { FAccessToken = v; }
    QString Version() const { return FEndpoints.Version; }
    void SetVersion(const QString &v) { FEndpoints.Version = v; }
    QString GraphURL() const { return FEndpoints.Graph; }
    void SetGraphURL(const QString &v);
    QString GraphVideoURL() const { return FEndpoints.GraphVideo; }
    void SetGraphVideoURL(const QString &v);
    TGraphEndpoints Endpoints() const { return FEndpoints; }
    void SetEndpoints(const TGraphEndpoints &v);

    // A Page's token, as GetPages found it (or set by hand, e.g. by a test). Never written
    // to a file or a log.
    void SetPageAccessToken(const QString &aPageId, const QString &aToken);
    bool HasPageAccessToken(const QString &aPageId) const;

    // Limits of each request (see THttpRequestBase).
    int StallTimeout() const;
    void SetStallTimeout(int ms);
    int AnswerTimeout() const;
    void SetAnswerTimeout(int ms);

    // Retries wait through this; the default is a single-shot timer.
    void SetDelayFunction(TDelayFunction aDelay) { FDelay = std::move(aDelay); }

    // Calls: each starts at once and reports through OnMethodStateChanged.
    void GetMe();
    void GetPermissions();
    // Every page of me/accounts. Pages() holds them all, publishable or not.
    void GetPages();
    // Every page of the Page's albums; Albums() holds those one may upload to.
    void GetAlbums(const QString &aPageId);
    // Tried once per Page in this client's life: after any error it fails at once with
    // FeatureOff, without asking again. On success LastAlbumId() holds the new id.
    void CreateAlbum(const QString &aPageId, const QString &aName,
                     const QString &aDescription = QString());
    // A photo to the Page (aAlbumId empty) or to one of its albums.
    void UploadPhoto(const QString &aPageId, const QString &aAlbumId, const QString &aFileName,
                     const QString &aCaption, bool aPublished = true,
                     const QString &aAltText = QString());
    // The address a person can open for a photo; on any error the photo.php address (the
    // call still succeeds; LastError() tells what happened).
    void GetPhotoLink(const QString &aPageId, const QString &aPhotoId);
    // A video to the Page, in the windows the server names. One call, however many
    // requests; chunks are read from disk as they are sent.
    void UploadVideo(const QString &aPageId, const QString &aFileName, const QString &aTitle,
                     const QString &aDescription, bool aPublished = true);
    // Continues the last video that failed, in its session, from the bytes the server
    // confirmed. False (and nothing started) when there is none to resume.
    bool ResumeVideo();
    void Abort();

    // Results.
    TGraphPerson Person() const { return FPerson; }
    TGraphPermissions Permissions() const { return FPermissions; }
    const QList<TGraphPage> &Pages() const { return FPages; }
    const QList<TGraphAlbum> &Albums() const { return FAlbums; }
    QString LastAlbumId() const { return FLastAlbumId; }
    TGraphPhoto LastPhoto() const { return FLastPhoto; }
    TGraphVideo LastVideo() const { return FLastVideo; }
    bool AlbumCreationAvailable(const QString &aPageId) const {
        return !FAlbumCreationRefused.contains(aPageId);
    }
    // The failure of the last call that failed (Class None after a success).
    TGraphError LastError() const { return FLastError; }
    QString LastErrorReason() const { return FLastError.Reason; }
    // The usage headers of the latest answer (HighestPercent -1 when it had none).
    TGraphUsage Usage() const { return FUsage; }
    // The version the server said it served (facebook-api-version), empty when not said.
    QString ServedVersion() const { return FServedVersion; }
    QString CurrentMethod() const { return FMethod; }
    bool Busy() const { return FBusy; }

    TOnMethodStateChanged OnMethodStateChanged;
    // Progress of the running upload: photo: body bytes sent of the total; video: bytes
    // the server confirmed plus those of the running chunk, of the file's size.
    TOnProgressEvent OnProgressEvent;

private:
    struct Reply {
        bool Answered = false; // an answer with a body came
        int Status = 0;
        QByteArray Body;
        QString Reason; // the transport's reason when not answered
        bool OnVideoHost = false;
    };
    using Step = std::function<void(const Reply &)>;
    struct VideoState;

    void Begin(const QString &aMethod);
    void Connecting();
    void Succeed(const TGraphError &aNote = TGraphError());
    void Fail(const TGraphError &aError);
    void FailLater(const TGraphError &aError);
    void RaiseState(const QString &aMethod, TFacebookConnectionState aState);
    QString PageToken(const QString &aPageId) const;
    QString Address(bool aVideoHost, const QString &aPath, const QString &aQuery,
                    const QString &aToken) const;
    QString Rebase(const QString &aNext) const;

    void SendGet(const QString &aUrl, Step aStep);
    void SendForm(const QString &aUrl, const QStringList &aValues, Step aStep);
    void SendBody(const QString &aUrl, const THttpBody &aBody, const QString &aContentType,
                  Step aStep);
    void Start(const QString &aUrl, Step aStep);
    void RequestDone(bool aAnswered, const QString &aText);
    void Log(const QString &aText) const;
    QString Mask(const QString &aText) const;
    // Reads an answer: an error or not understood -> false with aError; else the object.
    bool ReadReply(const Reply &aReply, nlohmann::json &aObject, TGraphError &aError) const;

    void ReadPagesPage(const Reply &aReply, QSet<QString> aSeen);
    void ReadAlbumsPage(const Reply &aReply, const QString &aPageId, QSet<QString> aSeen);
    bool FollowNext(const nlohmann::json &aObject, QSet<QString> &aSeen, QString &aNext,
                    const QString &aToken) const;

    // Video (FacebookGraphVideo.cpp).
    void VideoSend();
    void VideoReply(const Reply &aReply);
    void VideoRetryOrFail(const TGraphError &aError, bool aTransportDrop);
    void VideoProgress(qint64 aSent);

    QString FAccessToken;
    TGraphEndpoints FEndpoints;
    TKestHttpRequest *FRequest = nullptr;
    TDelayFunction FDelay;
    QHash<QString, QString> FPageTokens;
    QSet<QString> FAlbumCreationRefused;

    QString FMethod;
    bool FBusy = false;
    quint64 FCall = 0; // serial of the running call; stale steps compare it
    Step FStep;
    bool FStepOnVideoHost = false;
    std::function<void(qint64 aTotal, qint64 aSent)> FProgress;
    qint64 FUploadTotal = 0; // body of the running request
    qint64 FUploadSent = 0;

    TGraphPerson FPerson;
    TGraphPermissions FPermissions;
    QList<TGraphPage> FPages;
    QList<TGraphPage> FPagesPending;
    QList<TGraphAlbum> FAlbums;
    QList<TGraphAlbum> FAlbumsPending;
    QString FLastAlbumId;
    TGraphPhoto FLastPhoto;
    TGraphVideo FLastVideo;
    TGraphError FLastError;
    TGraphUsage FUsage;
    QString FServedVersion;
    QString FLoggedVersion;

    std::unique_ptr<VideoState> FVideo;
    bool FVideoHostGone = false; // the video host failed (DNS, TLS, 404/410): use Graph's
};
