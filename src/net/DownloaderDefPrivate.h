#pragma once

// What the sources of the HTTP components share among themselves; callers
// include DownloaderDef.h only. The sources are split by job: text helpers
// (DownloaderDefText.cpp), the request body (DownloaderDefBody.cpp), one
// libcurl transfer (DownloaderDefTransfer.cpp), the worker
// (DownloaderDefWorker.cpp) and the component (DownloaderDefRequest.cpp).

#include "net/DownloaderDef.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <curl/curl.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace HttpPrivate {

constexpr qint64 kChunkSize = 4096;      // progress granularity and one-call limit
constexpr long kReadPiece = 16384;       // answer pieces handed to us per call
constexpr long kUploadPiece = 64 * 1024; // body bytes handed to libcurl per call

// libcurl's process-wide set-up, once.
void EnsureCurl();

// The count of running workers. Never destroyed: detached workers may still
// be ending while the process runs its exit handlers.
struct TWorkerCount {
    std::mutex Lock;
    std::condition_variable Cond;
    int Count = 0;
};
TWorkerCount &Workers();

// Bytes that may not appear raw in a request line are percent-encoded; all
// others (including existing escapes and the query) go out as written.
QByteArray EncodeObjectPath(const QString &object);

// The value of the first header line called name (lower case); *found tells
// whether there was one.
QString HeaderValue(const QList<QByteArray> &lines, const QByteArray &name, bool *found);

// A limit in milliseconds as a user reads it: "60 s", "0.5 s".
QString SecondsText(int ms);

} // namespace HttpPrivate

// One transfer: libcurl callbacks and the answer's state (worker thread).
// The first failure a callback meets is kept in Reason; a callback that fails
// ends the transfer.
struct THttpTransfer {
    THttpWorkerBase *w = nullptr;
    CURL *easy = nullptr;
    QString Reason;

    // The request body.
    bool post = false;
    qint64 requestSize = 0; // bytes of the body
    std::unique_ptr<THttpBodyReader> reader;
    qint64 uploadTotal = 0;
    qint64 uploadSent = 0;

    // The answer.
    QList<QByteArray> headerLines;
    qint64 headerBytes = 0;
    int status = 0;
    QByteArray statusText;
    bool headersDone = false;
    bool isUTF = false;
    bool hasLength = false;
    qint64 contentLength = 0;

    QFile tmp;
    QByteArray memory;

    curl_off_t lastMoved = -1;
    QElapsedTimer sinceMove;

    THttpTransfer() = default;
    THttpTransfer(const THttpTransfer &) = delete;
    THttpTransfer &operator=(const THttpTransfer &) = delete;
    ~THttpTransfer() { DropTemp(); }

    // Keeps the first reason; returns false so callers can fail in one step.
    bool Fail(const QString &reason);

    // Steps taken once the answer's headers are known and before any byte of
    // its body is kept: status, charset, length, the BinaryData rule, the
    // temporary file of a to-file request.
    bool ProcessHeaders();
    bool OpenTemp();
    void DropTemp();

    // The reason of a transfer libcurl ended with rc.
    QString CurlReason(int rc, const char *errorText) const;
    // Host and port the transfer was talking to ("example.com:443").
    QString HostPort() const;
    QString Host() const;

    // The end of a successful transfer: the target file replaced, or the
    // answer text decoded. Empty on success, else why it failed.
    QString CommitFile();
    QString DecodeString();

    static size_t HeaderCb(char *data, size_t size, size_t n, void *ud);
    static size_t WriteCb(char *data, size_t size, size_t n, void *ud);
    static size_t ReadCb(char *buffer, size_t size, size_t n, void *ud);
    static int XferCb(void *ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

private:
    size_t HeaderImpl(char *data, size_t len);
    size_t WriteImpl(char *data, size_t len);
    size_t ReadImpl(char *buffer, size_t room);
    int XferImpl(curl_off_t dlnow, curl_off_t ulnow);
};
