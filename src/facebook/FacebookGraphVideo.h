#pragma once

// Pieces of the Graph client's uploads: multipart bodies whose file bytes stay on disk, and
// the state of one chunked video session.

#include "facebook/FacebookGraph.h"
#include "net/DownloaderDef.h"

#include <QByteArray>
#include <QString>

// A multipart/form-data body: value parts, then file parts read from disk while sent.
class TGraphMultipart {
public:
    void AddValue(const QByteArray &aName, const QString &aValue);
    // aLength bytes of aPath from aOffset, sent under the file's own name.
    void AddFile(const QByteArray &aName, const QString &aPath, qint64 aOffset, qint64 aLength,
                 const QByteArray &aContentType = QByteArray());
    void Finish();
    const THttpBody &Body() const { return FBody; }
    QString ContentType() const;
    // Where the first file's bytes begin inside the body (-1: no file).
    qint64 FileStart() const { return FFileStart; }

private:
    THttpBody FBody;
    qint64 FFileStart = -1;
};

// The chunked upload of one video: the session the server opened and what it confirmed.
struct TFacebookGraph::VideoState {
    enum Phase { Start, Transfer, Finish, Link };
    QString PageId;
    QString Token;
    QString FileName;
    QString Title;
    QString Description;
    bool Published = true;
    qint64 Size = 0;

    Phase Step = Start;
    QString VideoId;
    QString SessionId;
    qint64 StartOffset = 0; // confirmed by the server: the next window begins here
    qint64 EndOffset = 0;
    qint64 ChunkHead = 0; // bytes of the running request's body before the chunk's bytes
    qint64 ChunkLength = 0;
    int Retries = 0; // of the running request
    int Resumes = 0; // offset corrections of the whole session
    int MaxResumes = 2;
    bool MovedHost = false;
    bool Failed = false; // ended with a failure: ResumeVideo may continue it
};

// Offset corrections allowed for a file: one per 10 MiB, at least two.
int GraphVideoMaxResumes(qint64 aSize);
// The delays before the first and second retry of a request, in milliseconds.
inline constexpr int kGraphRetryDelaysMs[2] = {5000, 15000};
