// The worker of a request: its thread, its log and its hand-overs to the
// component's thread.

#include "net/DownloaderDefPrivate.h"

#include "framework/RqDebugLog.h"

#include <QPointer>

#include <csignal>
#include <signal.h>
#include <thread>

namespace HttpPrivate {

static std::once_flag g_curlOnce;
void EnsureCurl() {
    std::call_once(g_curlOnce, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Workers tell libcurl not to touch signals (it runs on many threads),
        // so a TLS write to a peer that went away must not end the process.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    });
}

TWorkerCount &Workers() {
    static TWorkerCount *count = new TWorkerCount;
    return *count;
}

} // namespace HttpPrivate

using namespace HttpPrivate;

// ---------------------------------------------------------------------------
// THttpWorkerBase

THttpWorkerBase::THttpWorkerBase(THttpRequestBase *owner, bool bToFile) : FOwner(owner) {
    FTToFile = bToFile;
    if (owner) {
        FTConnectTimeout = owner->FConnectTimeout;
        FTStallTimeout = owner->FStallTimeout;
        FTAnswerTimeout = owner->FAnswerTimeout;
        FTProgressInterval = owner->FProgressInterval;
        FTCACertFile = owner->FCACertFile.isEmpty() ? THttpRequestBase::DefaultCACertFile()
                                                    : owner->FCACertFile;
    }
}

THttpWorkerBase::~THttpWorkerBase() = default;

void THttpWorkerBase::Terminate() {
    FTerminated.store(true);
    { std::lock_guard<std::mutex> lk(FWaitLock); }
    FWaitCond.notify_all();
    // A worker waiting for the network notices the stop at once.
    std::lock_guard<std::mutex> lk(FMultiLock);
    if (FMulti)
        curl_multi_wakeup(static_cast<CURLM *>(FMulti));
}

void THttpWorkerBase::DoLog(const QString &aLog) {
    std::lock_guard<std::mutex> lk(FLogLock);
    if (FLogDetached)
        return; // an abandoned request logs nothing more
    // Every line is masked here, whatever it names: an address, a file (a
    // picture cache may be named after an account), a server's words.
    const QString line = HttpMaskSecrets(aLog, FSecrets);
    if (FOnLog)
        FOnLog(line);
    else
        RqDebugLog::Log(FLogTag, line);
}

void THttpWorkerBase::DetachOwner() {
    {
        std::lock_guard<std::mutex> lk(FOwnerLock);
        FOwner = nullptr;
    }
    // Waits for a log line under way; the handler may belong to a component
    // that is being destroyed.
    std::lock_guard<std::mutex> lk(FLogLock);
    FLogDetached = true;
    FOnLog = nullptr;
}

bool THttpWorkerBase::PostToOwner(std::function<void(THttpRequestBase *)> fn) {
    std::lock_guard<std::mutex> lk(FOwnerLock);
    THttpRequestBase *owner = FOwner;
    if (!owner)
        return false;
    // The component is the context: if it is destroyed before the call runs,
    // Qt drops the call, and the component cannot be destroyed while we hold
    // the lock because its destructor detaches us under the same lock first.
    return QMetaObject::invokeMethod(
        owner, [owner, fn = std::move(fn)] { fn(owner); }, Qt::QueuedConnection);
}

void THttpWorkerBase::ReportUploadProgress(qint64 done) {
    if (!FHasProgress.load())
        return;
    FUploadLatest.store(done);
    // Waking the UI thread for every 4096 bytes of a fast link costs more than
    // sending them; notifications closer together than the interval merge (the
    // last one and any value left over are always delivered, see below).
    if (done != FUploadTotal && FTProgressInterval > 0 && FLastUploadPost.isValid() &&
        FLastUploadPost.nsecsElapsed() < qint64(FTProgressInterval) * 1000000) {
        FUploadUnposted = true;
        return;
    }
    FUploadUnposted = false;
    if (FUploadPending.exchange(true))
        return; // a call is on its way and will read the latest value
    FLastUploadPost.start();
    auto self = shared_from_this();
    const qint64 total = FUploadTotal;
    if (!PostToOwner([self, total](THttpRequestBase *owner) {
            self->FUploadPending.store(false);
            const qint64 v = self->FUploadLatest.load();
            const qint64 from = self->FUploadDelivered;
            if (v <= from)
                return;
            // libcurl takes the body in pieces of many chunks, so the chunks of
            // one piece are reported in a burst that a single call carries.
            // While the UI thread keeps up (at most one piece behind) each
            // chunk still gets its own notification; further behind, only the
            // latest value counts.
            std::vector<qint64> values;
            if (self->FTProgressInterval <= 0 && v - from <= kUploadPiece)
                for (qint64 edge = (from / kChunkSize + 1) * kChunkSize; edge < v;
                     edge += kChunkSize)
                    values.push_back(edge);
            values.push_back(v);
            // A copy: a handler that aborts or destroys the component clears
            // FTProgress, which must not destroy the handler while it runs.
            const TOnProgressEvent handler = self->FTProgress;
            const QPointer<THttpRequestBase> alive(owner);
            for (const qint64 value : values) {
                if (!alive || owner->FThread != self || !handler)
                    return;
                self->FUploadDelivered = value;
                handler(self.get(), total, value);
            }
        }))
        FUploadPending.store(false);
}

void THttpWorkerBase::FlushUploadProgress() {
    if (FUploadUnposted)
        ReportUploadProgress(FUploadLatest.load());
}

void THttpWorkerBase::ReportAnswerProgress() {
    if (!FHasProgress.load())
        return;
    std::uint64_t seq;
    {
        std::lock_guard<std::mutex> lk(FWaitLock);
        seq = ++FAnswerPosted;
    }
    auto self = shared_from_this();
    const qint64 total = FTFileSize;
    const qint64 done = BytesReaded;
    const bool posted = PostToOwner([self, seq, total, done](THttpRequestBase *owner) {
        const TOnProgressEvent handler = self->FTProgress; // see ReportUploadProgress
        if (owner->FThread == self && handler)
            handler(self.get(), total, done);
        {
            std::lock_guard<std::mutex> lk(self->FWaitLock);
            self->FAnswerDone = std::max(self->FAnswerDone, seq);
        }
        self->FWaitCond.notify_all();
    });
    if (!posted)
        return;
    // Wait for the handler, but never past a stop request: Abort and the
    // component's destructor wake us, so a busy component can always go away.
    std::unique_lock<std::mutex> lk(FWaitLock);
    FWaitCond.wait(lk, [&] { return FAnswerDone >= seq || FTerminated.load(); });
}

void THttpWorkerBase::Start() {
    EnsureCurl();
    FSecrets = HttpFindSecrets(FTURL, FTPostBody, FTPassword);
    {
        std::lock_guard<std::mutex> lk(Workers().Lock);
        ++Workers().Count;
    }
    auto self = shared_from_this();
    try {
        std::thread([self]() mutable {
            self->Run();
            self.reset();
            std::lock_guard<std::mutex> lk(Workers().Lock);
            --Workers().Count;
            Workers().Cond.notify_all();
        }).detach();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lk(Workers().Lock);
            --Workers().Count;
        }
        RecordFailure(QStringLiteral("the request could not be started"));
        PostToOwner([self](THttpRequestBase *owner) { owner->ThreadDone(self); });
    }
}

void THttpWorkerBase::Run() {
    try {
        Execute();
    } catch (...) {
        RecordFailure(QStringLiteral("the request failed inside the program"));
    }
    auto self = shared_from_this();
    PostToOwner([self](THttpRequestBase *owner) { owner->ThreadDone(self); });
}
