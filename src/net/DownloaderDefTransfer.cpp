// One request's transfer through libcurl, from the address to the outcome.

#include "net/DownloaderDefPrivate.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>

using namespace HttpPrivate;

namespace {

// The reason returned whenever the worker was told to stop; RecordFailure does not log it, because
// Terminated is true by then.
const QString kAborted = QStringLiteral("stopped");

} // namespace

// ---------------------------------------------------------------------------
// THttpTransfer

bool THttpTransfer::Fail(const QString &reason) {
    // A later Fail, such as the one that follows a failed write, cannot overwrite the cause.
    if (Reason.isEmpty())
        Reason = reason;
    return false;
}

// Prefers the address libcurl ended on, which after redirects may name another host than FTURL. It
// falls back to FTURL when there is no handle or no such address.
QString THttpTransfer::Host() const {
    const char *url = nullptr;
    if (easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        return HttpParseURL(QString::fromUtf8(url)).Host;
    return HttpParseURL(w->FTURL).Host;
}

QString THttpTransfer::HostPort() const {
    const char *url = nullptr;
    THttpParsedURL u;
    if (easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        u = HttpParseURL(QString::fromUtf8(url));
    else
        u = HttpParseURL(w->FTURL);
    // The port is always present: the scheme's default when the address has none, so https gives
    // "example.com:443".
    return u.Host + u':' + QString::number(u.Port);
}

// errorText is libcurl's error buffer for this transfer; when it is empty, the generic message for
// rc is used as the detail.
QString THttpTransfer::CurlReason(int code, const char *errorText) const {
    const auto rc = static_cast<CURLcode>(code);
    const QString detail =
        QString::fromUtf8(errorText && errorText[0] ? errorText : curl_easy_strerror(rc));
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("host not found: ") + Host();
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("proxy not found: ") + detail;
    // The operating system's error, when libcurl recorded one, says more than libcurl's text, for
    // example that the connection was refused.
    case CURLE_COULDNT_CONNECT: {
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        return QStringLiteral("could not connect to ") + HostPort() + QStringLiteral(": ") +
               (osErrno ? QString::fromLocal8Bit(std::strerror(int(osErrno))) : detail);
    }
    // A connect time of 0 means no connection was ever made, so the connect limit is named;
    // otherwise the transfer timed out later.
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        if (connected == 0)
            return QStringLiteral("could not connect to ") + HostPort() +
                   QStringLiteral(" within ") + SecondsText(w->FTConnectTimeout);
        return QStringLiteral("timed out: ") + detail;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
        // A trusted certificate made out for another host is told apart: the cure differs.
        if (detail.contains(QStringLiteral("subject name")) ||
            detail.contains(QStringLiteral("does not match")))
            return QStringLiteral("certificate not made out for ") + Host();
        return QStringLiteral("certificate not trusted for ") + Host();
    // Names the configured file, since that file is what must be made readable.
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("the trusted certificates cannot be read: ") + w->FTCACertFile;
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("secure connection to ") + HostPort() + QStringLiteral(" failed: ") +
               detail;
    case CURLE_GOT_NOTHING:
        return QStringLiteral("connection closed without an answer");
    // headerBytes tells an answer that was cut short apart from one that never began.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
        return headerBytes > 0 ? QStringLiteral("connection closed before the whole answer")
                               : QStringLiteral("connection closed without an answer");
    case CURLE_SEND_ERROR:
        return QStringLiteral("connection closed while the request was sent");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("too many redirects");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("redirected to an address that is not http or https");
    default:
        return QStringLiteral("request failed: ") + detail;
    }
}

// libcurl calls this once per header line, including the status line and the blank line that ends
// each header block. Returning len accepts the line; any other value ends the transfer.
size_t THttpTransfer::HeaderImpl(char *data, size_t len) {
    QByteArray line(data, qsizetype(len));
    headerBytes += qint64(len);
    // CR and LF are stripped so lines compare and log without them; the blank line ending a block
    // becomes empty and is not kept.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new answer (after a redirect): keep only the last.
        headerLines.clear();
        w->FTHeaderLines.clear();
        // "HTTP/1.1 404 Not Found" gives status 404 and statusText "404 Not Found"; a status line
        // without a second word gives status 0.
        const QList<QByteArray> words = line.split(' ');
        status = words.size() > 1 ? words[1].toInt() : 0;
        statusText = line.mid(line.indexOf(' ') + 1).trimmed();
        w->FTStatusCode = status;
        const char *url = nullptr;
        if (easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            w->FTEffectiveURL = QString::fromUtf8(url);
    } else if (!line.isEmpty()) {
        headerLines.append(line);
        w->FTHeaderLines.append(line);
    }
    return len;
}

// Runs once: at the first body byte, or after the transfer when the answer had no body. Because
// the checks run here, a refused answer never writes a byte.
bool THttpTransfer::ProcessHeaders() {
    headersDone = true;
    // An error page is never what a to-file request asked for: the target
    // (an account picture, a cover) keeps what it holds.
    if (w->FTToFile && status >= 400)
        return Fail(QStringLiteral("HTTP ") + QString::fromLatin1(statusText));
    bool found = false;
    const QString type = HeaderValue(headerLines, "content-type", &found);
    isUTF = found && type.contains(QStringLiteral("UTF")); // case-sensitive on purpose
    // A length that does not parse or is negative counts as absent, for example "abc" or "-1".
    const QString length = HeaderValue(headerLines, "content-length", &hasLength);
    if (hasLength) {
        bool ok = false;
        contentLength = length.toLongLong(&ok);
        if (!ok || contentLength < 0)
            hasLength = false;
    }
    // With BinaryData set, the answer must state its length, because that length is what later
    // proves the answer complete.
    if (!hasLength && w->FTBinaryData)
        return Fail(QStringLiteral("the answer has no length, so it cannot be checked"));
    if (hasLength)
        w->FTFileSize = contentLength;
    // From here on BytesReaded counts the answer's body; during a streamed upload it counted the
    // body bytes sent.
    w->BytesReaded = 0;
    if (w->FTToFile && !OpenTemp())
        return false;
    return true;
}

// Names take the form dir/sg<hex>.tmp, with up to five hex digits, and up to 1000 names are tried.
// NewOnly makes the open fail if the name was taken in between, and the loop then tries another
// name.
bool THttpTransfer::OpenTemp() {
    const QString dir = QDir::tempPath();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const quint32 r = QRandomGenerator::global()->bounded(quint32(1048575));
        const QString name =
            dir + QStringLiteral("/sg") + QString::number(r, 16).toUpper() + QStringLiteral(".tmp");
        if (QFile::exists(name))
            continue;
        tmp.setFileName(name);
        // The answer may be a picture of an account: the user's alone from the start.
        if (tmp.open(QIODevice::ReadWrite | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return true;
        if (!QFile::exists(name))
            break; // the folder is not writable
    }
    return Fail(QStringLiteral("cannot create a temporary file in ") + dir);
}

// Runs from the destructor, so the temporary file is removed whether the transfer succeeded or
// not; CommitFile has copied it before that. If no file was ever opened, the name is empty and
// nothing is removed.
void THttpTransfer::DropTemp() {
    if (tmp.isOpen())
        tmp.close();
    if (!tmp.fileName().isEmpty())
        tmp.remove();
}

// The answer's headers are checked before the first body byte is kept. Returning 0, or anything
// but len, makes libcurl end the transfer, and Reason or Terminated then says why.
size_t THttpTransfer::WriteImpl(char *data, size_t len) {
    if (w->Terminated())
        return 0;
    if (!headersDone && !ProcessHeaders())
        return 0;
    if (w->FTToFile) {
        if (tmp.write(data, qint64(len)) != qint64(len)) {
            Fail(QStringLiteral("cannot write the temporary file ") + tmp.fileName() +
                 QStringLiteral(": ") + tmp.errorString());
            return 0;
        }
    } else {
        memory.append(data, qsizetype(len));
    }
    // BytesToRead holds the size of the last piece and BytesReaded the running total that
    // CommitFile compares with the stated length.
    w->BytesToRead = qint64(len);
    w->BytesReaded += qint64(len);
    // A stop requested while the piece was being stored ends the transfer before any progress is
    // reported.
    if (w->Terminated())
        return 0;
    w->ReportAnswerProgress();
    return len;
}

// Hands libcurl at most room bytes, never more than what is left of the body. Returning 0 tells
// libcurl the body is complete; CURL_READFUNC_ABORT ends the transfer.
size_t THttpTransfer::ReadImpl(char *buffer, size_t room) {
    if (w->Terminated())
        return CURL_READFUNC_ABORT;
    const qint64 want = std::min(qint64(room), uploadTotal - uploadSent);
    if (want <= 0)
        return 0;
    const qint64 got = reader->Read(buffer, want);
    // A short read means the body can no longer deliver the size announced with
    // CURLOPT_POSTFIELDSIZE_LARGE, so the transfer ends.
    if (got != want) {
        Fail(reader->Error().isEmpty()
                 ? QStringLiteral("a file to upload could not be read to its end")
                 : reader->Error());
        return CURL_READFUNC_ABORT;
    }
    const qint64 before = uploadSent;
    uploadSent += got;
    w->BytesReaded = uploadSent;
    // One notification per chunk of the body, as if it went out 4096 bytes
    // at a time; libcurl gets larger pieces because that is much faster.
    for (qint64 edge = (before / kChunkSize + 1) * kChunkSize; edge <= uploadSent;
         edge += kChunkSize)
        w->ReportUploadProgress(edge);
    // The last partial chunk is reported once the body is done. With uploadTotal 9000 the reports
    // come at 4096, then 8192, then 9000. A total of 8192 needs no report here, because the loop
    // already made it.
    if (uploadSent == uploadTotal && uploadTotal % kChunkSize != 0)
        w->ReportUploadProgress(uploadTotal);
    return size_t(got);
}

// Called repeatedly while the transfer runs; this is where the stall and answer limits are
// measured. A nonzero return ends the transfer.
int THttpTransfer::XferImpl(curl_off_t dlnow, curl_off_t ulnow) {
    if (w->Terminated())
        return 1;
    w->FlushUploadProgress(); // a value held back by the interval goes out now
    // Connecting has its own limit; the clock starts once the connection stands.
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    // moved adds up every kind of progress, so a change in any of them restarts the clock, for
    // example header bytes going from 0 to 512.
    const curl_off_t moved = dlnow + ulnow + headerBytes;
    if (connected == 0 || moved != lastMoved || !sinceMove.isValid()) {
        lastMoved = moved;
        sinceMove.restart();
        return 0;
    }
    // Once a body has gone out whole, the server may work on it for a long
    // time before the first byte of its answer: that wait has its own limit.
    const bool sentAll = post && ulnow >= requestSize;
    const bool answering = headerBytes > 0 || dlnow > 0;
    // While the server works on a fully sent body, only FTAnswerTimeout applies; a value of 0
    // leaves that wait unlimited.
    if (sentAll && !answering) {
        if (w->FTAnswerTimeout > 0 && sinceMove.elapsed() > w->FTAnswerTimeout) {
            Fail(QStringLiteral("no answer for ") + SecondsText(w->FTAnswerTimeout) +
                 QStringLiteral(" after the whole request was sent"));
            return 1;
        }
        return 0;
    }
    // Any other stall longer than FTStallTimeout ends the transfer, and the reason says whether it
    // happened while sending or receiving; a value of 0 turns this limit off.
    if (w->FTStallTimeout > 0 && sinceMove.elapsed() > w->FTStallTimeout) {
        Fail((post && !sentAll ? QStringLiteral("nothing could be sent for ")
                               : QStringLiteral("nothing received for ")) +
             SecondsText(w->FTStallTimeout));
        return 1;
    }
    return 0;
}

// The callbacks run inside libcurl: nothing may be thrown through it, so a
// failure in our part ends the transfer instead.
size_t THttpTransfer::HeaderCb(char *data, size_t size, size_t n, void *ud) {
    try {
        return static_cast<THttpTransfer *>(ud)->HeaderImpl(data, size * n);
    } catch (...) {
        return 0;
    }
}

size_t THttpTransfer::WriteCb(char *data, size_t size, size_t n, void *ud) {
    try {
        return static_cast<THttpTransfer *>(ud)->WriteImpl(data, size * n);
    } catch (...) {
        return 0;
    }
}

// For the read callback, ending the transfer means CURL_READFUNC_ABORT, because 0 would only mean
// the end of the body.
size_t THttpTransfer::ReadCb(char *buffer, size_t size, size_t n, void *ud) {
    try {
        return static_cast<THttpTransfer *>(ud)->ReadImpl(buffer, size * n);
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
}

// For the progress callback, any nonzero value ends the transfer.
int THttpTransfer::XferCb(void *ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    try {
        return static_cast<THttpTransfer *>(ud)->XferImpl(dlnow, ulnow);
    } catch (...) {
        return 1;
    }
}

// Runs after libcurl reported success and copies the temporary file to the target through
// QSaveFile. The target is replaced only when commit succeeds and otherwise keeps its old content.
QString THttpTransfer::CommitFile() {
    tmp.flush();
    // An answer known to be cut short never replaces what the destination holds.
    if (hasLength && contentLength != w->BytesReaded)
        return QStringLiteral("connection closed before the whole answer");
    const QString &target = w->FTFileName;
    if (target.isEmpty())
        return QStringLiteral("no file to save the answer in");
    // The target's folder is created first; mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return QStringLiteral("cannot create the folder of ") + target;
    QSaveFile out(target);
    // Cached pictures are the user's alone, whatever the mode of the folder they land in
    // or of the file they replace (the saved file would keep that one's).
    bool ok = out.open(QIODevice::WriteOnly) &&
              out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && tmp.seek(0);
    // Copies in kUploadPiece blocks; an empty block before atEnd means a read error and stops the
    // copy.
    while (ok && !tmp.atEnd()) {
        const QByteArray block = tmp.read(kUploadPiece);
        ok = !block.isEmpty() && out.write(block) == block.size();
    }
    ok = ok && out.commit();
    if (!ok) {
        const QString why = out.errorString();
        // cancelWriting discards the partial copy, leaving the target as it was.
        out.cancelWriting();
        return QStringLiteral("cannot write ") + target + QStringLiteral(": ") + why;
    }
    // Without a length the answer is kept, but nothing proves it whole.
    if (w->FTFileSize != w->BytesReaded)
        return QStringLiteral("the answer has no length, so it cannot be checked");
    return QString();
}

// With FDecodeByContentType set, the text is read as UTF-8 only when Content-Type contains "UTF"
// and as Latin-1 otherwise; without it, FHttpCharset decides.
QString THttpTransfer::DecodeString() {
    const QByteArray &bytes = memory;
    if (w->FDecodeByContentType) {
        w->FTStringResult = isUTF ? QString::fromUtf8(bytes) : HttpFromAnsi(bytes);
    } else {
        switch (w->FHttpCharset) {
        case KUnicode: {
            // UTF-16 little-endian, two bytes per unit: 6 bytes give 3 units, and an odd last byte
            // is dropped.
            const qsizetype units = bytes.size() / 2;
            QString text(units, Qt::Uninitialized);
            for (qsizetype i = 0; i < units; ++i)
                text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
            w->FTStringResult = text;
            break;
        }
        case KUTF8:
            w->FTStringResult = QString::fromUtf8(bytes);
            break;
        case KAnsi:
        default:
            w->FTStringResult = HttpFromAnsi(bytes);
            break;
        }
    }
    // An empty answer still leaves FTStringResult set, to an empty string, but counts as a
    // failure; a body-less 204 is reported here.
    if (w->BytesReaded == 0)
        return QStringLiteral("empty answer (HTTP ") + QString::number(status) + u')';
    return QString();
}

// ---------------------------------------------------------------------------
// THttpWorkerBase: the transfer

int THttpWorkerBase::Perform(void *easy) {
    // Runs the easy handle through a private multi handle so the loop can check Terminated between
    // polls. FMulti is set under FMultiLock while the loop runs and cleared before the handle is
    // freed. Without a multi handle the code falls back to curl_easy_perform, which only the
    // callbacks can stop.
    CURL *h = static_cast<CURL *>(easy);
    CURLM *multi = curl_multi_init();
    if (!multi)
        return curl_easy_perform(h);
    curl_multi_add_handle(multi, h);
    {
        std::lock_guard<std::mutex> lk(FMultiLock);
        FMulti = multi;
    }
    // A stop before the transfer ends leaves CURLE_ABORTED_BY_CALLBACK here; Transfer then returns
    // its stop reason either way.
    CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (!Terminated()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // If no done message for this handle is found, the transfer counts as a receive error.
            rc = CURLE_RECV_ERROR;
            while (CURLMsg *msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
                    rc = msg->data.result;
            break;
        }
        // Wakes for the network, for Terminate, and at least once a second.
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lk(FMultiLock);
        FMulti = nullptr;
    }
    curl_multi_remove_handle(multi, h);
    curl_multi_cleanup(multi);
    return rc;
}

// The result fields are reset first, so nothing from an earlier call survives into this one.
void THttpWorkerBase::Execute() {
    FTResult = false;
    FTErrorReason.clear();
    FTStatusCode = 0;
    FTEffectiveURL.clear();
    FTHeaderLines.clear();
    const QString reason = Transfer();
    if (reason.isEmpty())
        FTResult = true;
    else
        RecordFailure(reason);
}

void THttpWorkerBase::RecordFailure(const QString &reason) {
    FTResult = false;
    if (!FTErrorReason.isEmpty())
        return; // the first reason is the cause; what follows is its consequence
    // Secrets in FSecrets are masked before the reason is stored or logged; the reason of a
    // stopped transfer is not logged.
    FTErrorReason = HttpMaskSecrets(reason, FSecrets);
    if (!Terminated())
        DoLog(QStringLiteral("Request failed: ") + FTErrorReason);
}

// Builds the request from the settings the component copied in and runs it. Returns an empty
// string on success, or the reason it failed.
QString THttpWorkerBase::Transfer() {
    const THttpParsedURL u = HttpParseURL(FTURL);
    FHttpSSL = u.HttpSSL;
    DoLog(QStringLiteral("ParseURL: ") + FTURL);
    DoLog(QStringLiteral("ParseURL: ") + u.Host +
          (u.ExplicitPort ? u':' + QString::number(u.Port) : QString()));
    DoLog(QStringLiteral("ParseURL: ") + u.Object);
    if (Terminated())
        return kAborted;

    // A body that failed to build still counts as a POST, so its error is returned below instead
    // of the request going out as a GET.
    const bool post = !FTPostBody.IsEmpty() || !FTPostBody.Error().isEmpty();
    DoLog(post ? QStringLiteral("POST") : QStringLiteral("GET"));
    QString accept = FTAcceptTypes;
    if (accept.isEmpty() && FStarWhenNoAccept)
        accept = QStringLiteral("*");
    if (FLogAcceptType)
        DoLog(FTAcceptTypes);

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    bool opened = curl && u.Valid;
    const QByteArray scheme = u.HttpSSL ? "https://" : "http://";
    const QByteArray address =
        scheme + u.Host.toUtf8() + ':' + QByteArray::number(u.Port) + EncodeObjectPath(u.Object);
    if (opened)
        opened = curl_easy_setopt(curl.get(), CURLOPT_URL, address.constData()) == CURLE_OK;
    DoLog(opened ? QStringLiteral("HttpOpenRequest ok!")
                 : QStringLiteral("HttpOpenRequest failed!"));
    if (!curl)
        return QStringLiteral("the transfer library could not start a request");
    if (!opened)
        return QStringLiteral("not a valid address: ") + FTURL;
    if (!FTPostBody.Error().isEmpty())
        return FTPostBody.Error();

    CURL *h = curl.get();
    THttpTransfer t;
    t.w = this;
    t.easy = h;
    t.post = post;
    t.requestSize = FTPostBody.Size();
    // errorText must outlive the transfer, because libcurl writes into it through
    // CURLOPT_ERRORBUFFER.
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    // Redirects are followed up to 10 times, and only to http or https; a redirect elsewhere ends
    // with CURLE_UNSUPPORTED_PROTOCOL, which CurlReason names.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    const QByteArray agent = FTAgent.toUtf8();
    if (!agent.isEmpty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    const QByteArray referer = FTReferer.toUtf8();
    if (!referer.isEmpty())
        curl_easy_setopt(h, CURLOPT_REFERER, referer.constData());
    const QByteArray user = FTUserName.toUtf8();
    const QByteArray password = FTPassword.toUtf8();
    if (!user.isEmpty())
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    if (!password.isEmpty())
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    if (FTConnectTimeout > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(FTConnectTimeout));
    // Certificates and their host names are always checked: the address
    // carries the account's access token.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = QFile::encodeName(FTCACertFile);
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    // Every callback gets &t, which lives in this stack frame until Perform returns.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadPiece);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadPiece);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &THttpTransfer::HeaderCb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &THttpTransfer::WriteCb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &THttpTransfer::XferCb);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        &curl_slist_free_all);
    // curl_slist_append returns null on failure and leaves the list unchanged, so the old head is
    // kept and only that one header is missing.
    auto addHeader = [&headers](const QByteArray &line) {
        curl_slist *head = headers.release();
        curl_slist *grown = curl_slist_append(head, line.constData());
        headers.reset(grown ? grown : head);
    };
    // "Accept:" with no value tells libcurl to send no Accept header at all.
    addHeader(accept.isEmpty() ? QByteArray("Accept:") : "Accept: " + accept.toUtf8());
    QByteArray smallBody;
    if (post) {
        addHeader(FTContentType.isEmpty()
                      ? QByteArray("Content-Type: application/x-www-form-urlencoded")
                      : FTContentType.toUtf8());
        if (FSendAcceptCharset) {
            FTCharset = QStringLiteral("Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7");
            addHeader(FTCharset.toUtf8());
        }
        // "Expect:" removes the Expect: 100-continue header libcurl would otherwise add to larger
        // bodies, so the body follows without waiting for the server.
        addHeader("Expect:");
        const qint64 size = FTPostBody.Size();
        // The body is streamed only with FStreamLargeBody set and more than kChunkSize bytes: a
        // 4096-byte body goes out in one piece, a 4097-byte one through ReadCb with progress.
        if (!FStreamLargeBody || size <= kChunkSize) {
            // Small bodies go out in the same call as the request, no progress.
            // Read as a streamed body is, so a file that changed since the
            // body was built fails here too.
            THttpBodyReader reader(FTPostBody);
            smallBody.resize(qsizetype(size));
            if (size > 0 && reader.Read(smallBody.data(), size) != size)
                return reader.Error().isEmpty()
                           ? QStringLiteral("a file to upload could not be read to its end")
                           : reader.Error();
            // smallBody stays in scope until Perform returns, as CURLOPT_POSTFIELDS keeps only the
            // pointer.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(smallBody.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, smallBody.constData());
        } else {
            // FTFileSize holds the body size during the upload; ProcessHeaders replaces it with
            // the answer's length when the answer states one.
            FTFileSize = size;
            FUploadTotal = size;
            BytesReaded = 0;
            t.uploadTotal = size;
            t.reader = std::make_unique<THttpBodyReader>(FTPostBody);
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &THttpTransfer::ReadCb);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(size));
        }
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // The order of the checks reports the cause: a stop first, then a reason a callback recorded
    // (libcurl itself then only says aborted or write error), then libcurl's own code.
    const int rc = Perform(h);
    if (Terminated())
        return kAborted;
    if (!t.Reason.isEmpty())
        return t.Reason;
    if (rc != CURLE_OK)
        return t.CurlReason(rc, errorText);
    // An answer without a body never reached WriteCb, so its headers are checked here.
    if (!t.headersDone && !t.ProcessHeaders())
        return t.Reason;
    return FTToFile ? t.CommitFile() : t.DecodeString();
}
