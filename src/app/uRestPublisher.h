#pragma once

// The REST interface as an upload run's publisher, through a TFacebook client:
// "me" checks the profile, "photos.getAlbums" finds the "Wall Photos" album,
// "photos.upload" and "video.upload" publish; after a video the client posts it
// to the wall ("me/feed"), and the file's answer waits for that post to end.

#include "app/uUploadPublisher.h"

#include <QPointer>

class TFacebook;

// The failure class of a REST error answer's code.
TPublishFailure RestFailureClass(int errorCode);

class TRestPublisher : public TUploadPublisher {
public:
    // The client is not owned; its state and progress handlers become the
    // publisher's.
    explicit TRestPublisher(TFacebook *client);
    ~TRestPublisher() override;

    void CheckProfile(const TUploadRequest &request, TDone done) override;
    bool NeedsWallAlbum() const override { return true; }
    void FindWallAlbum(const TUploadRequest &request, TDone done) override;
    void PublishFile(const TUploadRequest &request, const TUploadFile &file, const QString &albumID,
                     TProgress progress, TDone done) override;
    void Abort() override;

    TFacebook *Client() const { return FClient; }

private:
    enum TCall { None, Profile, WallAlbum, Photo, Video, VideoWallPost };
    void Begin(TCall call, const TUploadRequest &request, TDone done);
    void StateChanged(const QString &method, int state);
    void Answer(const TPublishAnswer &answer);
    TPublishAnswer Failure() const;

    QPointer<TFacebook> FClient;
    TCall FCall = None;
    TDone FDone;
    TProgress FProgress;
    TPublishAnswer FHeld; // a video's answer while its wall post runs
};
