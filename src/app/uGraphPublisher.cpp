/*
 * Adapts a TFacebookGraph client to the upload publisher interface for Facebook Pages. Each
 * request goes through Begin, which records the pending call in FCall and the completion handler
 * in FDone. The client's method-state callback then drives StateChanged, which ignores states and
 * methods that do not match FCall. It chains follow-up calls (profile then Pages list, photo then
 * its link) and hands exactly one TPublishAnswer to Answer. FSerial lets Abort cancel a start
 * still waiting out the busy-quota gap, and FResume lets a transiently failed video continue its
 * session on the next PublishFile of the same unchanged file and Page.
 */
#include "app/uGraphPublisher.h"

#include "app/AppShared.h"
#include "facebook/FacebookGraph.h"

#include <QFileInfo>
#include <QTimer>

using namespace Qt::StringLiterals;

// Maps one to one except TGraphFailure::None, which falls out of the switch to
// TPublishFailure::Other, as would any value the switch does not list.
TPublishFailure PublishFailureOf(TGraphFailure aFailure) {
    switch (aFailure) {
    case TGraphFailure::Transient:
        return TPublishFailure::Transient;
    case TGraphFailure::SlowDown:
        return TPublishFailure::SlowDown;
    case TGraphFailure::StopRun:
        return TPublishFailure::StopRun;
    case TGraphFailure::SignInAgain:
        return TPublishFailure::SignInAgain;
    case TGraphFailure::PermissionMissing:
        return TPublishFailure::PermissionMissing;
    case TGraphFailure::FeatureOff:
        return TPublishFailure::FeatureNotAvailable;
    case TGraphFailure::FileRefused:
        return TPublishFailure::FileRefused;
    case TGraphFailure::AlreadyPosted:
        return TPublishFailure::AlreadyPosted;
    case TGraphFailure::Permanent:
        return TPublishFailure::Permanent;
    case TGraphFailure::None:
        break;
    }
    return TPublishFailure::Other;
}

// Strips only trailing CR and LF, repeatedly, so "text\r\n\n" becomes "text"; inner line breaks
// and trailing spaces stay.
QString TGraphPublisher::CaptionText(const QString &aCaption) {
    QString text = aCaption;
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

// Size and modification time come from the file as it is now, so a file rewritten between runs
// gives a different key and its video starts afresh.
TGraphPublisher::TResumeKey TGraphPublisher::ResumeKey(const QString &path, const QString &page) {
    const QFileInfo info(path);
    return {path, page, info.size(), info.lastModified()};
}

// Replaces whatever handlers the client had; the default delay runs its step on a timer owned by
// the client, so a pending step is dropped if the client is destroyed.
TGraphPublisher::TGraphPublisher(TFacebookGraph *client) : FClient(client) {
    FClient->OnMethodStateChanged = [this](QObject *, const QString &method,
                                           TFacebookConnectionState state) {
        StateChanged(method, state);
    };
    // Upload progress is forwarded only while a photo or video call is pending, never during
    // profile, Pages or link calls.
    FClient->OnProgressEvent = [this](QObject *, qint64 total, qint64 done) {
        if ((FCall == Photo || FCall == Video) && FProgress)
            FProgress(total, done);
    };
    FDelay = [this](int ms, std::function<void()> step) {
        QTimer::singleShot(ms, FClient.data(), std::move(step));
    };
}

// FClient is a QPointer, so a client already destroyed is skipped; otherwise its handlers are
// cleared so they cannot call into a destroyed publisher.
TGraphPublisher::~TGraphPublisher() {
    if (FClient) {
        FClient->Abort();
        FClient->OnMethodStateChanged = nullptr;
        FClient->OnProgressEvent = nullptr;
    }
}

// Any earlier delayed start becomes stale, because FSerial moves on and the go lambda compares its
// captured serial before running.
void TGraphPublisher::Begin(TCall call, TDone done, std::function<void()> start) {
    FCall = call;
    FDone = std::move(done);
    const quint64 serial = ++FSerial;
    auto go = [this, serial, start = std::move(start)] {
        if (serial != FSerial || !FClient)
            return;
        FLastCall.start();
        start();
    };
    // A busy quota leaves a gap between calls, so the Page is not blocked.
    const int percent = FClient->Usage().HighestPercent;
    // Example: usage at 85 % and the last call started 2000 ms ago gives a delay of 5000 - 2000 =
    // 3000 ms; below 80 %, or with no earlier call, it starts at once.
    if (percent >= kBusyPercent && FLastCall.isValid() && FLastCall.elapsed() < kBusyGapMs) {
        FDelay(int(kBusyGapMs - FLastCall.elapsed()), std::move(go));
        return;
    }
    go();
}

// Clears FProgress but deliberately not FResume, and resets the Page name, which the Pages step
// fills in again.
void TGraphPublisher::CheckProfile(const TUploadRequest &request, TDone done) {
    FRequest = request;
    FPageName.clear();
    // A video session that broke off stays open for the next run of this
    // publisher ("Retry failed"), which continues it for the same file and Page.
    FProgress = nullptr;
    Begin(Profile, std::move(done), [this] {
        FClient->SetAccessToken(FRequest.Token);
        FClient->GetMe();
    });
}

// Answers synchronously, before returning, with an empty successful answer.
void TGraphPublisher::FindWallAlbum(const TUploadRequest &, TDone done) {
    // Never asked (NeedsWallAlbum is false): a Page's timeline takes photos as they are.
    TPublishAnswer answer;
    answer.Ok = true;
    done(answer);
}

void TGraphPublisher::PublishFile(const TUploadRequest &request, const TUploadFile &file,
                                  const QString &albumID, TProgress progress, TDone done) {
    FRequest = request;
    FProgress = std::move(progress);
    const QString page = request.Destination.PageID;
    if (request.Kind == TUploadKind::Photo) {
        // A timeline upload passes an empty album id, whatever albumID was given.
        const QString album = request.Destination.Wall ? QString() : albumID;
        Begin(Photo, std::move(done), [this, page, album, file] {
            FClient->UploadPhoto(page, album, file.Path, CaptionText(file.Caption), true,
                                 file.AltText);
        });
        return;
    }
    Begin(Video, std::move(done), [this, page, file] {
        // A video that broke off goes on in its session, never again from the start.
        if (FResume == ResumeKey(file.Path, page) && FClient->ResumeVideo())
            return;
        // Only when resuming was not possible: the old key is dropped and FVideoPath records the
        // file for a later failure's key.
        FResume = {};
        FVideoPath = file.Path;
        FClient->UploadVideo(page, file.Path, CaptionText(file.Caption),
                             CaptionText(file.Description));
    });
}

// Bumping FSerial cancels a delayed start; clearing FDone means a late client state reaches Answer
// with nothing to call, and FCall None makes StateChanged ignore it.
void TGraphPublisher::Abort() {
    ++FSerial;
    FCall = None;
    FDone = nullptr;
    FProgress = nullptr;
    if (FClient)
        FClient->Abort();
}

// Reads the client's last error; the run's failure class decides whether Reason is replaced or
// prefixed with a translated text.
TPublishAnswer TGraphPublisher::Failure() const {
    const TGraphError error = FClient->LastError();
    TPublishAnswer answer;
    answer.Failure = PublishFailureOf(error.Class);
    answer.Reason = error.Reason;
    answer.WaitSeconds = error.WaitSeconds;
    switch (answer.Failure) {
    case TPublishFailure::AlreadyPosted:
        answer.Reason = AppText(u"Progress.AlreadyPosted"_s);
        break;
    case TPublishFailure::PermissionMissing:
        if (!error.Permission.isEmpty())
            answer.Reason =
                AppText(u"Progress.PermissionMissing"_s, {error.Permission}) + u' ' + error.Reason;
        break;
    case TPublishFailure::SignInAgain:
        answer.Reason = AppText(u"Progress.TokenExpired"_s) + u' ' + error.Reason;
        break;
    default:
        break;
    }
    // Falls back to the raw error message when no reason text is left, for example a Permanent
    // failure with an empty Reason.
    if (answer.Reason.trimmed().isEmpty())
        answer.Reason = error.Message;
    return answer;
}

// FDone is moved out and cleared before it is called, so the handler may start the next call,
// which sets a new FDone, without it being overwritten afterwards.
void TGraphPublisher::Answer(TPublishAnswer answer) {
    const TDone done = std::move(FDone);
    FDone = nullptr;
    FProgress = nullptr;
    FCall = None;
    // The quota is used up: the run waits before its next call, as for "slow down".
    const TGraphUsage usage = FClient->Usage();
    // Example: a successful answer at 100 % usage with RegainMinutes 3 waits 180 s; with no regain
    // time it waits kFullWaitSeconds.
    if (answer.Ok && usage.HighestPercent >= 100)
        answer.WaitSeconds = usage.RegainMinutes > 0 ? usage.RegainMinutes * 60 : kFullWaitSeconds;
    if (done)
        done(answer);
}

// Only the final states matter; intermediate states return without touching the pending call.
void TGraphPublisher::StateChanged(const QString &method, int state) {
    if (state != csSuccessed && state != csFailed)
        return;
    const bool ok = state == csSuccessed;
    TPublishAnswer answer = ok ? TPublishAnswer() : Failure();
    answer.Ok = ok;
    switch (FCall) {
    case None:
        return;
    case Profile:
        if (method != TFacebookGraph::kMe)
            return;
        if (!ok)
            break;
        // The profile's answer, with name and id, is held until the Pages list arrives and is then
        // returned as the whole check's answer.
        FHeld = answer;
        FHeld.Name = FClient->Person().Name;
        // The run's record and the ledger name the account by its id, never its token.
        FHeld.ID = FClient->Person().Id;
        // The Page's token comes with the list of Pages and stays in the client.
        FCall = Pages;
        FClient->GetPages();
        return;
    case Pages: {
        if (method != TFacebookGraph::kPages)
            return;
        if (!ok)
            break;
        answer = FHeld;
        const QString id = FRequest.Destination.PageID;
        bool found = false;
        // The loop does not stop at a match; the Page must be both listed and publishable,
        // otherwise the check fails as a missing permission.
        for (const TGraphPage &page : FClient->Pages()) {
            if (page.Id == id && page.CanPublish) {
                found = true;
                FPageName = page.Name;
            }
        }
        if (!found) {
            answer.Ok = false;
            answer.Failure = TPublishFailure::PermissionMissing;
            answer.Reason = AppText(u"Progress.PageGone"_s);
        }
        break;
    }
    case Photo:
        if (method != TFacebookGraph::kPhoto)
            return;
        if (!ok)
            break;
        // The photo's id is held while its link is asked; progress stops here, since the link call
        // reports none.
        FHeld = answer;
        FHeld.ID = FClient->LastPhoto().Id;
        FCall = PhotoLink;
        FProgress = nullptr;
        FClient->GetPhotoLink(FRequest.Destination.PageID, FHeld.ID);
        return;
    case PhotoLink:
        if (method != TFacebookGraph::kPhotoLink)
            return;
        // The link call always succeeds (a fallback address when it cannot be read).
        answer = FHeld;
        answer.Link = FClient->LastPhoto().Link;
        break;
    case Video: {
        if (method != TFacebookGraph::kVideo)
            return;
        const TGraphVideo video = FClient->LastVideo();
        if (ok) {
            FResume = {};
            answer.ID = video.Id;
            answer.Link = video.Link;
            // An empty status counts as ready; any other status than "ready", compared
            // case-insensitively, marks the video as still processing.
            answer.Processing = !video.Status.isEmpty() &&
                                video.Status.compare(u"ready"_s, Qt::CaseInsensitive) != 0;
        } else if (answer.Failure == TPublishFailure::Transient ||
                   answer.Failure == TPublishFailure::SlowDown) {
            // Sent again, it goes on from the bytes Facebook confirmed.
            FResume = ResumeKey(FVideoPath, FRequest.Destination.PageID);
        } else {
            // Any other failure, such as a refused file or missing permission, forgets the session
            // so a retry starts from the beginning.
            FResume = {};
        }
        break;
    }
    }
    Answer(answer);
}
