/*
 * Runs one request at a time on a client. Each public call notes which call is pending, keeps its
 * done callback, sets the token and starts a client method. The client's state handler,
 * StateChanged, matches the finished method against the pending call and builds an answer: details
 * come from the client on success and from Failure otherwise. Answer clears the pending state
 * before handing the result back. A video whose client follows the upload with a wall post keeps
 * its answer in FHeld until that post ends, and Abort and the destructor drop the callbacks and
 * stop the client.
 */
#include "app/uRestPublisher.h"

#include "facebook/Facebook.h"
#include "framework/RqDebugLog.h"

using namespace Qt::StringLiterals;

TRestPublisher::TRestPublisher(TFacebook *client) : FClient(client) {
    // Assigning the client's handlers replaces any it had before. Both lambdas capture this, which
    // is why the destructor clears them again.
    FClient->OnMethodStateChanged = [this](QObject *, const QString &method,
                                           TFacebookConnectionState state) {
        StateChanged(method, state);
    };
    FClient->SetOnProgressEvent([this](QObject *, qint64 total, qint64 done) {
        // Only an upload moves the gauges; the other calls report their
        // answers' progress too.
        if ((FCall == Photo || FCall == Video) && FProgress)
            FProgress(total, done);
    });
}

TRestPublisher::~TRestPublisher() {
    if (FClient) {
        // Aborting first and then clearing the handlers keeps late state or progress reports from
        // reaching a destroyed publisher. The QPointer skips all of this when the client is
        // already gone.
        FClient->Abort();
        FClient->OnMethodStateChanged = nullptr;
        FClient->SetOnProgressEvent(nullptr);
    }
}

// Resets the progress callback, so PublishFile must set its gauge callback after this call. The
// token is set again for each call because each request carries its own.
void TRestPublisher::Begin(TCall call, const TUploadRequest &request, TDone done) {
    FCall = call;
    FDone = std::move(done);
    FProgress = nullptr;
    FClient->SetAccessToken(request.Token);
}

void TRestPublisher::CheckProfile(const TUploadRequest &request, TDone done) {
    Begin(Profile, request, std::move(done));
    FClient->GetUserInfo();
}

void TRestPublisher::FindWallAlbum(const TUploadRequest &request, TDone done) {
    Begin(WallAlbum, request, std::move(done));
    FClient->GetAlbums();
}

void TRestPublisher::PublishFile(const TUploadRequest &request, const TUploadFile &file,
                                 const QString &albumID, TProgress progress, TDone done) {
    const bool photo = request.Kind == TUploadKind::Photo;
    Begin(photo ? Photo : Video, request, std::move(done));
    FProgress = std::move(progress);
    if (photo)
        FClient->UploadPicture(file.Path, albumID, file.Caption);
    else
        FClient->UploadVideo(file.Path, file.Caption, file.Description);
}

void TRestPublisher::Abort() {
    FCall = None;
    FDone = nullptr;
    FProgress = nullptr;
    if (FClient)
        FClient->Abort();
}

// Maps an error answer's code to how the run should react; any code not listed here, for instance
// 100, falls to Other.
TPublishFailure RestFailureClass(int errorCode) {
    switch (errorCode) {
    case 1: // an unknown error
    case 2: // the service is unavailable for now
        return TPublishFailure::Transient;
    case 4: // request limits of the application, the user, the Page
    case 9:
    case 17:
    case 32:
    case 341:
    case 613:
        return TPublishFailure::SlowDown;
    case 368: // blocked for a while
        return TPublishFailure::StopRun;
    case 102: // the session or token is no longer good
    case 190:
        return TPublishFailure::SignInAgain;
    case 506: // the same post again
    case 1366051:
        return TPublishFailure::AlreadyPosted;
    default:
        return TPublishFailure::Other;
    }
}

// The reason prefers the client's own last error text and falls back to the error answer's
// message. An error answer's code picks the class, while a transfer or unreadable answer counts as
// transient with Transfer set. BodySent is reported only for uploads, and LastFailure None leaves
// Failure at its default.
TPublishAnswer TRestPublisher::Failure() const {
    // A transport failure leaves the error record of an earlier answer: the
    // reason of this call comes first.
    TPublishAnswer answer;
    answer.Reason = FClient->LastErrorReason();
    if (answer.Reason.isEmpty())
        answer.Reason = FClient->LastErrorInfo().error_msg;
    switch (FClient->LastFailure()) {
    case TFacebookFailure::ErrorAnswer:
        answer.Failure = RestFailureClass(FClient->LastErrorInfo().error_code);
        break;
    case TFacebookFailure::Transfer:
    case TFacebookFailure::NotUnderstood:
        // Nothing Facebook decided: the same call may well go through. An
        // upload whose body went out whole may have arrived all the same.
        answer.Transfer = true;
        answer.BodySent = (FCall == Photo || FCall == Video) && FClient->LastBodySent();
        answer.Failure = TPublishFailure::Transient;
        break;
    case TFacebookFailure::None:
        break;
    }
    return answer;
}

void TRestPublisher::Answer(const TPublishAnswer &answer) {
    // FDone is moved out and all state is cleared before it is called. That way the callback can
    // start the next call through Begin without that new call's callback being wiped afterwards.
    const TDone done = std::move(FDone);
    FDone = nullptr;
    FProgress = nullptr;
    FCall = None;
    if (done)
        done(answer);
}

void TRestPublisher::StateChanged(const QString &aMethod, int state) {
    // Intermediate states are ignored; only success or failure ends a call.
    if (state != csSuccessed && state != csFailed)
        return;
    const bool ok = state == csSuccessed;
    // Lowercased so that, for example, photos.getAlbums matches the photos.getalbums case below.
    const QString method = aMethod.toLower();
    TPublishAnswer answer = ok ? TPublishAnswer() : Failure();
    answer.Ok = ok;
    // The end of any method other than the pending call's own is ignored, as is any end while no
    // call is pending.
    switch (FCall) {
    case None:
        return;
    case Profile:
        if (method != u"me"_s)
            return;
        if (ok) {
            const TFacebookUserInfo user = FClient->UserInfo();
            answer.ID = user.id;
            // First and last name are joined and trimmed, so first Ann with an empty last name
            // gives Ann. When both are empty, the full name field is used instead.
            answer.Name = QString(user.first_name + u' ' + user.last_name).trimmed();
            if (answer.Name.isEmpty())
                answer.Name = user.name;
        }
        break;
    case WallAlbum:
        if (method != u"photos.getalbums"_s)
            return;
        // The first album named Wall Photos, in any letter case, wins. When none matches, or the
        // call failed, the answer carries no ID.
        for (const TFacebookAlbum &album : FClient->Albums()) {
            if (ok && album.name.compare(u"Wall Photos"_s, Qt::CaseInsensitive) == 0) {
                answer.ID = album.aid;
                break;
            }
        }
        break;
    case Photo:
        if (method != u"photos.upload"_s)
            return;
        if (ok) {
            answer.ID = FClient->LastUploadedPicture().pid;
            answer.Link = FClient->LastUploadedPicture().link;
        }
        break;
    case Video:
        if (method != u"video.upload"_s)
            return;
        if (ok) {
            answer.ID = FClient->LastUploadedVideo().vid;
            answer.Link = FClient->LastUploadedVideo().link;
            if (FClient->CurrentMethod().compare(u"me/feed"_s, Qt::CaseInsensitive) == 0) {
                // The client posts the new video to the wall: the file is done
                // when that post ends, whichever way.
                FHeld = answer;
                FCall = VideoWallPost;
                FProgress = nullptr;
                return;
            }
        }
        break;
    case VideoWallPost:
        if (method != u"me/feed"_s)
            return;
        if (!ok && RqDebugLog::Enabled())
            RqDebugLog::Log(u"Upload"_s, u"wall post failed: "_s + answer.Reason);
        // The held video answer is delivered whether or not the wall post succeeded; a failed post
        // is only logged.
        answer = FHeld;
        break;
    }
    Answer(answer);
}
