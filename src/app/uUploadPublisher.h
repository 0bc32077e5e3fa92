#pragma once

// What an upload run is asked to do (the request), what it reports back (the
// outcome), and the calls it makes of a publishing interface. Values only:
// no widgets, no window, no client of its own.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

enum class TUploadKind { Photo, Video };

// Where the files go. AlbumID is the chosen album's id, or the wall marker
// when Wall is set (the REST interface takes the marker as an album id when
// the account has no "Wall Photos" album). PageID names a Facebook Page for a
// publisher that posts to Pages; empty otherwise.
struct TUploadDestination {
    QString AlbumID;
    bool Wall = false;
    QString PageID;
    bool operator==(const TUploadDestination &) const = default;
};

// One chosen file. Videos send the caption as their title.
struct TUploadFile {
    QString Path;
    QString Caption;
    QString Description;
    // A photo's text for people who cannot see it (sent by publishers that can).
    QString AltText;
    bool operator==(const TUploadFile &) const = default;
};

// A run's input, built by the main window when the upload step begins.
struct TUploadRequest {
    QString Token;
    // The account's profile id (never its token), when known: the run's record
    // and the ledger of files sent name the account by it.
    QString AccountID;
    TUploadKind Kind = TUploadKind::Photo;
    TUploadDestination Destination;
    QList<TUploadFile> Files;
    bool operator==(const TUploadRequest &) const = default;
};

// Why a call failed, as far as the publisher can tell. The REST interface
// reports Transient for a failure on the way and for Facebook's "try again"
// codes, AlreadyPosted, SignInAgain, and Other for the rest; a publisher that classifies its
// answers says more, and a run may act on it (try again, pause, stop).
enum class TPublishFailure {
    Other,
    Transient,           // try again
    SlowDown,            // wait TPublishAnswer::WaitSeconds before the next call
    StopRun,             // the account is blocked for now: no further file
    SignInAgain,         // the token is no longer good
    PermissionMissing,   // Reason names the permission
    FeatureNotAvailable, // e.g. album creation on this Page
    FileRefused,         // this file only (too large, unreadable, wrong format)
    AlreadyPosted,
    Permanent,
};

// The answer of one publisher call.
struct TPublishAnswer {
    bool Ok = false;
    // When not Ok: the class and a reason fit to show (never a token).
    TPublishFailure Failure = TPublishFailure::Other;
    QString Reason;
    int WaitSeconds = 0;
    // The call failed on the way (no connection, dropped, stalled, HTTP 5xx,
    // an answer that is not understood), not by an answer of Facebook's.
    bool Transfer = false;
    // PublishFile: the file's body went out whole before the call failed, so
    // Facebook may have it although no answer said so.
    bool BodySent = false;
    // CheckProfile: the person's name as the log shows it, and the account's
    // id in ID.
    QString Name;
    // FindWallAlbum: the wall album's id (empty: none found).
    // PublishFile: the new item's id and the address a person can open.
    QString ID;
    QString Link;
    // PublishFile of a video: Facebook still processes it (the link works later).
    bool Processing = false;
};

// What became of one file of the request.
struct TUploadFileResult {
    // Skipped: left out of this run (already sent to this destination, and
    // the person said not to send it again).
    enum TState { Waiting, Sent, Failed, Skipped };
    TState State = Waiting;
    // The file's request was on the wire when an earlier run stopped: sending
    // it again may put it on Facebook twice, and the log says so.
    bool WasOnWire = false;
    QString ID;
    QString Link;
    TPublishFailure Failure = TPublishFailure::Other;
    QString Reason;
    bool Processing = false; // a video Facebook still processes
};

// A run's result, taken by the results page and the failure details.
struct TUploadOutcome {
    int Started = 0;   // files begun (the one in flight included)
    int Succeeded = 0; // files that went up
    int Failed = 0;    // files that failed
    // Two lines per failed file, as the log shows them.
    QStringList FailureLines;
    // The address of the last file that went up in this run.
    QString LastLink;
    bool LastProcessing = false; // the last file sent is a video still being processed
    // A failure ended the run before every file was tried (sign in again, a
    // permission missing, the account blocked for now): the files not yet
    // tried failed with EndReason.
    bool EndedEarly = false;
    TPublishFailure EndedBy = TPublishFailure::Other;
    QString EndReason;
    bool Stopped = false;           // ended by Stop
    bool Finished = false;          // every file was tried
    QList<TUploadFileResult> Files; // one per file of the request, in order
    // The request the files belong to: "Retry failed" sends its failed files
    // again, to the same place, with the same texts.
    TUploadRequest Request;
    bool HasFailed() const { return Failed > 0; }
    // The indexes of the files whose state is s.
    QList<int> FilesIn(TUploadFileResult::TState s) const {
        QList<int> out;
        for (int i = 0; i < Files.size(); ++i)
            if (Files[i].State == s)
                out << i;
        return out;
    }
};

// The publishing calls of a run. A call starts its requests and returns; it
// answers exactly once through done, later, on the UI thread, and only after
// every request that belongs to it ended (a video's wall post included), so
// the run never starts a call while another is in flight. After Abort nothing
// is answered. Progress reports the bytes of the file being published (total
// 0: not known yet), as often as the publisher likes.
class TUploadPublisher {
public:
    using TDone = std::function<void(const TPublishAnswer &)>;
    using TProgress = std::function<void(qint64 total, qint64 done)>;

    virtual ~TUploadPublisher() = default;

    // The account behind the request's token; the answer carries its name.
    virtual void CheckProfile(const TUploadRequest &request, TDone done) = 0;
    // Whether photos for the wall need the id of the account's wall album.
    virtual bool NeedsWallAlbum() const { return false; }
    // That album's id, or an empty id when the account has none.
    virtual void FindWallAlbum(const TUploadRequest &request, TDone done) = 0;
    // One file to albumID (the wall album's id, the chosen album's, or the
    // wall marker; empty for videos).
    virtual void PublishFile(const TUploadRequest &request, const TUploadFile &file,
                             const QString &albumID, TProgress progress, TDone done) = 0;
    // Ends the call in flight; nothing of it is answered.
    virtual void Abort() = 0;
};
