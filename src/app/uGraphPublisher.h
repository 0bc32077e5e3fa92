#pragma once

// The Graph interface for Facebook Pages as an upload run's publisher, through a
// TFacebookGraph client: "me" checks the profile and "me/accounts" gives the
// chosen Page's token (kept in the client's memory only); photos go to the
// Page's album or its timeline, videos in the chunks the server names. The
// client's classes of failure become the run's.

#include "app/uUploadPublisher.h"
#include "facebook/FacebookGraphErrors.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>

#include <functional>

class TFacebookGraph;

// The run's class of a Graph failure.
TPublishFailure PublishFailureOf(TGraphFailure aFailure);

class TGraphPublisher : public TUploadPublisher {
public:
    // Runs aStep after aMs milliseconds; tests replace it with a short clock.
    using TDelayFunction = std::function<void(int aMs, std::function<void()> aStep)>;

    // Calls made while the latest answer's usage is at or above this share of
    // the quota leave kBusyGapMs between them; at 100 % the run pauses.
    static constexpr int kBusyPercent = 80;
    static constexpr int kBusyGapMs = 5000;
    // The pause when the quota is used up and Facebook names no time.
    static constexpr int kFullWaitSeconds = 60;

    // The client is not owned; its state and progress handlers become the
    // publisher's.
    explicit TGraphPublisher(TFacebookGraph *client);
    ~TGraphPublisher() override;

    void CheckProfile(const TUploadRequest &request, TDone done) override;
    void FindWallAlbum(const TUploadRequest &request, TDone done) override;
    void PublishFile(const TUploadRequest &request, const TUploadFile &file, const QString &albumID,
                     TProgress progress, TDone done) override;
    void Abort() override;

    void SetDelayFunction(TDelayFunction aDelay) { FDelay = std::move(aDelay); }
    TFacebookGraph *Client() const { return FClient; }

    // The caption as Facebook gets it: without the line break the caption
    // editor ends it with.
    static QString CaptionText(const QString &aCaption);

private:
    enum TCall { None, Profile, Pages, Photo, PhotoLink, Video };
    void Begin(TCall call, TDone done, std::function<void()> start);
    void StateChanged(const QString &method, int state);
    void Answer(TPublishAnswer answer);
    TPublishAnswer Failure() const;

    QPointer<TFacebookGraph> FClient;
    TCall FCall = None;
    quint64 FSerial = 0; // guards a delayed start against Abort
    TDone FDone;
    TProgress FProgress;
    TUploadRequest FRequest;
    QString FPageName;
    TPublishAnswer FHeld; // a photo's answer while its link is read
    // The video whose session can be continued: its file as it was then, and
    // the Page it goes to (a changed file or another Page starts afresh).
    struct TResumeKey {
        QString Path;
        QString Page;
        qint64 Size = -1;
        QDateTime Modified;
        bool operator==(const TResumeKey &) const = default;
    };
    static TResumeKey ResumeKey(const QString &path, const QString &page);
    TResumeKey FResume;
    QString FVideoPath; // the video of the running session
    QElapsedTimer FLastCall;
    TDelayFunction FDelay;
};
