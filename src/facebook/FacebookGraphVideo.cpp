// The chunked video upload of the Graph client: start, transfer of the windows the server
// names, finish, then the video's address.

#include "facebook/FacebookGraphVideo.h"

#include "facebook/FacebookGraphJson.h"
#include "net/KestHttpRequest.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>

using nlohmann::json;

namespace {

// Line break used between the headers and the parts of a multipart body.
const QByteArray kCRLF("\r\n");

// A name as it may stand inside a quoted header parameter.
QByteArray QuotedName(const QString &aName) {
    // Works on UTF-8 bytes; multibyte sequences never contain these ASCII bytes, so other
    // characters stay intact.
    QByteArray name = aName.toUtf8();
    for (char &c : name)
        if (c == '"' || c == '\r' || c == '\n' || c == '\\')
            c = '_';
    return name;
}

} // namespace

int GraphVideoMaxResumes(qint64 aSize) {
    // One resume allowed per 10 MiB, at least 2 and at most 100000: 5 MiB gives 2, and 500 MiB
    // gives 50.
    const qint64 n = aSize / (10LL * 1024 * 1024);
    return int(std::clamp<qint64>(n, 2, 100000));
}

void TGraphMultipart::AddValue(const QByteArray &aName, const QString &aValue) {
    // Each part is a boundary line, a Content-Disposition header, a blank line, the value, then
    // CRLF.
    FBody.AppendBytes("--" + QByteArray(KestMultipartBoundary) + kCRLF +
                      "Content-Disposition: form-data; name=\"" + aName + "\"" + kCRLF + kCRLF +
                      aValue.toUtf8() + kCRLF);
}

void TGraphMultipart::AddFile(const QByteArray &aName, const QString &aPath, qint64 aOffset,
                              qint64 aLength, const QByteArray &aContentType) {
    QByteArray type = aContentType;
    // Without a given type, the type comes from ContentTypeLineFor's header line, keeping the
    // trimmed text after its first colon; an empty line falls back to application/octet-stream.
    if (type.isEmpty()) {
        const QByteArray line = TKestHttpRequest::ContentTypeLineFor(aPath);
        type = line.isEmpty() ? QByteArray("application/octet-stream")
                              : line.mid(line.indexOf(':') + 1).trimmed();
    }
    FBody.AppendBytes("--" + QByteArray(KestMultipartBoundary) + kCRLF +
                      "Content-Disposition: form-data; name=\"" + aName + "\"; filename=\"" +
                      QuotedName(QFileInfo(aPath).fileName()) + "\"" + kCRLF +
                      "Content-Type: " + type + kCRLF + kCRLF);
    // Only the first file part sets FFileStart: the offset where its bytes begin, which
    // VideoProgress uses to leave out the part headers.
    if (FFileStart < 0)
        FFileStart = FBody.Size();
    FBody.AppendFileRange(aPath, aOffset, aLength);
    FBody.AppendBytes(kCRLF);
}

void TGraphMultipart::Finish() {
    // Closing boundary, called once after the last part.
    FBody.AppendBytes("--" + QByteArray(KestMultipartBoundary) + "--" + kCRLF);
}

QString TGraphMultipart::ContentType() const {
    // Returns the whole header line, not the bare value.
    return QStringLiteral("Content-Type: multipart/form-data; boundary=") +
           QString::fromLatin1(KestMultipartBoundary);
}

// ---------------------------------------------------------------------------------------

void TFacebookGraph::UploadVideo(const QString &aPageId, const QString &aFileName,
                                 const QString &aTitle, const QString &aDescription,
                                 bool aPublished) {
    // Sets up a fresh VideoState at the Start step; a missing token or an unreadable, non-file or
    // empty file ends the call through FailLater without any request.
    Begin(kVideo);
    FVideo = std::make_unique<VideoState>();
    VideoState &v = *FVideo;
    v.PageId = aPageId;
    v.Token = PageToken(aPageId);
    v.FileName = aFileName;
    v.Title = aTitle;
    v.Description = aDescription;
    v.Published = aPublished;
    const QFileInfo info(aFileName);
    v.Size = info.size();
    // Fixed once from the size; ResumeVideo keeps it.
    v.MaxResumes = GraphVideoMaxResumes(v.Size);
    // Cleared so an earlier upload's id and link do not carry over; Size is set even when the call
    // fails at once.
    FLastVideo = TGraphVideo();
    FLastVideo.Size = v.Size;
    if (v.Token.isEmpty() || !info.isFile() || !info.isReadable() || v.Size <= 0) {
        Connecting();
        TGraphError e;
        e.Class = v.Token.isEmpty() ? TGraphFailure::Permanent : TGraphFailure::FileRefused;
        e.Reason = v.Token.isEmpty()
                       ? QStringLiteral("no token for this Page; list the Pages first")
                       : QStringLiteral("the file cannot be read: ") + aFileName;
        FVideo.reset();
        return FailLater(e);
    }
    VideoSend();
    Connecting();
}

bool TFacebookGraph::ResumeVideo() {
    // Only a failed upload that has a session and is past Start can go on.
    if (!FVideo || !FVideo->Failed || FVideo->SessionId.isEmpty() ||
        FVideo->Step == VideoState::Start)
        return false;
    // The session goes on: a fresh allowance of retries, the same resume limit.
    std::unique_ptr<VideoState> v = std::move(FVideo);
    Begin(kVideo);
    FVideo = std::move(v);
    FVideo->Failed = false;
    FVideo->Retries = 0;
    VideoSend();
    Connecting();
    return true;
}

void TFacebookGraph::VideoSend() {
    // One request per step, each answered in VideoReply; only the transfer step sets FProgress.
    VideoState &v = *FVideo;
    const QString path = v.PageId + QStringLiteral("/videos");
    FProgress = nullptr;
    auto step = [this](const Reply &r) { VideoReply(r); };
    switch (v.Step) {
    case VideoState::Start:
        SendForm(Address(true, path, QString(), v.Token),
                 {QStringLiteral("upload_phase=start"),
                  QStringLiteral("file_size=") + QString::number(v.Size)},
                 step);
        break;
    case VideoState::Transfer: {
        // The chunk is [StartOffset, min(EndOffset, Size)): start 0, end 1048576 and size 600000
        // give 600000 bytes.
        v.ChunkLength = std::min(v.EndOffset, v.Size) - v.StartOffset;
        TGraphMultipart body;
        body.AddValue("upload_phase", QStringLiteral("transfer"));
        body.AddValue("upload_session_id", v.SessionId);
        body.AddValue("start_offset", QString::number(v.StartOffset));
        body.AddFile("video_file_chunk", v.FileName, v.StartOffset, v.ChunkLength,
                     "application/octet-stream");
        body.Finish();
        // Number of multipart bytes before the file data, used by VideoProgress.
        v.ChunkHead = body.FileStart();
        FProgress = [this](qint64, qint64 sent) { VideoProgress(sent); };
        VideoProgress(0);
        SendBody(Address(true, path, QString(), v.Token), body.Body(), body.ContentType(), step);
        break;
    }
    case VideoState::Finish:
        SendForm(Address(true, path, QString(), v.Token),
                 {QStringLiteral("upload_phase=finish"),
                  QStringLiteral("upload_session_id=") + v.SessionId,
                  QStringLiteral("title=") + v.Title,
                  QStringLiteral("description=") + v.Description,
                  QStringLiteral("published=") +
                      (v.Published ? QStringLiteral("true") : QStringLiteral("false"))},
                 step);
        break;
    case VideoState::Link:
        SendGet(Address(false, v.VideoId, QStringLiteral("fields=status,permalink_url"), v.Token),
                step);
        break;
    }
}

// Turns the request bytes sent into a file position. With ChunkHead 300, ChunkLength 1000 and
// StartOffset 5000: sent 800 reports 5500, sent 100 reports 5000, and sent 1500 is clamped to
// 6000.
void TFacebookGraph::VideoProgress(qint64 aSent) {
    const VideoState &v = *FVideo;
    const qint64 chunk = std::clamp<qint64>(aSent - v.ChunkHead, 0, v.ChunkLength);
    if (const TOnProgressEvent handler = OnProgressEvent)
        handler(this, v.Size, v.StartOffset + chunk);
}

void TFacebookGraph::VideoReply(const Reply &aReply) {
    VideoState &v = *FVideo;
    if (v.Step == VideoState::Link) {
        // The upload is done; the address is a nicety with a fallback.
        json o;
        TGraphError e;
        QString link;
        // A failed read leaves link empty and still counts as success; "/x/videos/1" gains the
        // site prefix, and an empty or non-http text becomes the watch address of VideoId.
        if (ReadReply(aReply, o, e)) {
            link = GraphJson::Text(o, "permalink_url").trimmed();
            if (const json *status = GraphJson::Member(o, "status"))
                FLastVideo.Status = GraphJson::Text(*status, "video_status");
        }
        if (link.startsWith(u'/'))
            link = QStringLiteral("https://www.facebook.com") + link;
        else if (!link.startsWith(QStringLiteral("https://")) &&
                 !link.startsWith(QStringLiteral("http://")))
            link = QStringLiteral("https://www.facebook.com/watch/?v=") + v.VideoId;
        FLastVideo.Link = link;
        FVideo.reset();
        return Succeed(e);
    }

    // The video host may be gone (it is deprecated): the same session moves to the Graph
    // host once. A dropped connection or a time-out is no sign of that.
    const bool hostGone =
        aReply.OnVideoHost && ((!aReply.Answered && IsHostOrTlsFailure(aReply.Reason)) ||
                               aReply.Status == 404 || aReply.Status == 410);
    // Happens once per upload through MovedHost; the same step is sent again without spending a
    // retry.
    if (hostGone && !v.MovedHost) {
        v.MovedHost = true;
        FVideoHostGone = true;
        Log(QStringLiteral("video host unusable (") +
            (aReply.Answered ? QStringLiteral("HTTP ") + QString::number(aReply.Status)
                             : aReply.Reason) +
            QStringLiteral("), going on through the Graph host"));
        return VideoSend();
    }

    json o;
    TGraphError e;
    if (!ReadReply(aReply, o, e)) {
        // Offset mismatch: the server's error_data names the window. Each one spends a resume;
        // with size 1000, start 400, no end and a previous chunk of 300, the new window is [400,
        // 700).
        if (e.Code == 6001 && e.Subcode == 1363037 && v.Step == VideoState::Transfer &&
            e.DataStartOffset >= 0) {
            // The server names the window it expects.
            if (++v.Resumes > v.MaxResumes) {
                e.Class = TGraphFailure::Permanent;
                e.Reason += QStringLiteral(" (the upload kept losing its place)");
                v.Failed = true;
                return Fail(e);
            }
            Log(QStringLiteral("resuming at ") + QString::number(e.DataStartOffset));
            v.StartOffset = std::min(e.DataStartOffset, v.Size);
            v.EndOffset =
                e.DataEndOffset > v.StartOffset
                    ? e.DataEndOffset
                    : std::min(v.Size, v.StartOffset + std::max<qint64>(v.ChunkLength, 1));
            v.Retries = 0;
            // A start at or past the end means every byte has arrived.
            if (v.StartOffset >= v.Size) {
                v.Step = VideoState::Finish;
            }
            return VideoSend();
        }
        // A reply that never came counts as a dropped connection.
        return VideoRetryOrFail(e, !aReply.Answered);
    }

    v.Retries = 0;
    switch (v.Step) {
    case VideoState::Start: {
        // Without a session or a valid window the upload fails here; Failed stays false, so
        // ResumeVideo refuses it.
        v.VideoId = GraphJson::Text(o, "video_id");
        v.SessionId = GraphJson::Text(o, "upload_session_id");
        v.StartOffset = GraphJson::Int(o, "start_offset", -1);
        v.EndOffset = GraphJson::Int(o, "end_offset", -1);
        if (v.SessionId.isEmpty() || v.StartOffset < 0 || v.EndOffset < v.StartOffset) {
            TGraphError bad;
            bad.Class = TGraphFailure::Permanent;
            bad.Reason = QStringLiteral("the server opened no upload session");
            return Fail(bad);
        }
        FLastVideo.Id = v.VideoId;
        v.Step = VideoState::Transfer;
        break;
    }
    case VideoState::Transfer: {
        // Each transfer reply names the next window; a start past Size fails the upload.
        const qint64 start = GraphJson::Int(o, "start_offset", -1);
        const qint64 end = GraphJson::Int(o, "end_offset", -1);
        if (start < 0 || end < start || start > v.Size) {
            TGraphError bad;
            bad.Class = TGraphFailure::Permanent;
            bad.Reason = QStringLiteral("the server named no valid window");
            v.Failed = true;
            return Fail(bad);
        }
        v.StartOffset = start;
        v.EndOffset = end;
        if (const TOnProgressEvent handler = OnProgressEvent)
            handler(this, v.Size, v.StartOffset);
        break;
    }
    case VideoState::Finish:
        // GraphJson::Bool also takes "true", "1" or a non-zero number.
        if (!GraphJson::Bool(o, "success")) {
            TGraphError bad;
            bad.Class = TGraphFailure::Permanent;
            bad.Reason = QStringLiteral("Facebook did not confirm the video");
            v.Failed = true;
            return Fail(bad);
        }
        v.Step = VideoState::Link;
        break;
    case VideoState::Link:
        break;
    }
    // Equal offsets: the server has every byte. A window past the end is cut at the end.
    if (v.Step == VideoState::Transfer && (v.StartOffset >= v.EndOffset || v.StartOffset >= v.Size))
        v.Step = VideoState::Finish;
    VideoSend();
}

void TFacebookGraph::VideoRetryOrFail(const TGraphError &aError, bool aTransportDrop) {
    // Only dropped connections and Transient errors are retried, at most twice, with delays from
    // kGraphRetryDelaysMs by Retries. Failed is set only past Start, so that ResumeVideo can take
    // over.
    VideoState &v = *FVideo;
    // Retried: the upload subcodes the servers call passing, a transient answer, and a
    // connection that broke off; twice, after about 5 s and 15 s.
    const bool retryable = aTransportDrop || aError.Class == TGraphFailure::Transient;
    if (!retryable || v.Retries >= 2) {
        v.Failed = v.Step != VideoState::Start;
        return Fail(aError);
    }
    const int delay = kGraphRetryDelaysMs[v.Retries];
    ++v.Retries;
    Log(QStringLiteral("retrying in ") + QString::number(delay / 1000) + QStringLiteral(" s: ") +
        aError.Reason);
    // The delayed send runs only if the object still exists, the same call is current and busy,
    // and the state is still there, so a stale timer never acts on a later call.
    const quint64 call = FCall;
    const QPointer<TFacebookGraph> alive(this);
    FDelay(delay, [this, alive, call] {
        if (alive && FCall == call && FBusy && FVideo)
            VideoSend();
    });
}
