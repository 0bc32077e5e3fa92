// The component side of a request: properties, start, abort, completion.

#include "net/DownloaderDefPrivate.h"

#include <QCoreApplication>
#include <QPointer>

using namespace HttpPrivate;

namespace {

// Serialises every read and write of g_defaultCA done by the two static accessors below, so they
// can be called from any thread.
std::mutex g_defaultCALock;
QString g_defaultCA;

} // namespace

// ---------------------------------------------------------------------------
// THttpRequestBase

THttpRequestBase::THttpRequestBase(QObject *aOwner) : QObject(aOwner) {
    // Every component makes sure libcurl's process-wide set-up has run before any worker of its
    // own can start a transfer.
    EnsureCurl();
}

THttpRequestBase::~THttpRequestBase() {
    // Destroying a busy component abandons its request: Abort clears FThread, so ThreadDone for
    // that worker finds nothing to report to.
    Abort();
}

QString THttpRequestBase::DefaultCACertFile() {
    std::lock_guard<std::mutex> lk(g_defaultCALock);
    return g_defaultCA;
}

void THttpRequestBase::SetDefaultCACertFile(const QString &path) {
    std::lock_guard<std::mutex> lk(g_defaultCALock);
    g_defaultCA = path;
}

// Copies the component's properties into the worker before it starts, so later changes to the
// component do not reach a running request; FHasProgress is an atomic flag the worker can test
// without touching the handler itself.
void THttpRequestBase::CopySettingsTo(THttpWorkerBase &w) const {
    w.FTAcceptTypes = FAcceptTypes;
    w.FTAgent = FAgent;
    w.FTURL = FURL;
    w.FTFileName = FFileName;
    w.FTUserName = FUserName;
    w.FTPassword = FPassword;
    w.FTContentType = FContentType;
    w.FTReferer = FReferer;
    w.FTBinaryData = FBinaryData;
    w.FTUseCache = FUseCache;
    w.FTProgress = OnProgress;
    w.FHasProgress.store(bool(OnProgress));
    w.FOnLog = OnLog;
}

void THttpRequestBase::GetFile() {
    StartRequest(true);
}

void THttpRequestBase::GetString() {
    StartRequest(false);
}

// With FWaitThread set the call blocks, pumping the event loop until FThread no longer holds this
// worker (ThreadDone or Abort cleared it) or the component is gone; otherwise it returns at once
// and the outcome arrives through ThreadDone.
void THttpRequestBase::StartRequest(bool bToFile) {
    if (FThread)
        return; // one request at a time; a start while busy is ignored
    // The previous request's results are cleared before the worker starts, so nothing stale can be
    // read while it runs.
    FAbort = false;
    FErrorReason.clear();
    FStatusCode = 0;
    FBodySent = false;
    FEffectiveURL.clear();
    FHeaderLines.clear();
    std::shared_ptr<THttpWorkerBase> worker = CreateWorker(bToFile);
    FThread = worker;
    worker->Start();
    if (!FWaitThread)
        return;
    // The QPointer turns null if a handler run from processEvents destroys the component, so the
    // loop never reads a member of a dead object.
    QPointer<THttpRequestBase> alive(this);
    while (alive && FThread == worker)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void THttpRequestBase::Abort() {
    if (!FThread)
        return;
    // The worker loses its progress handler and its owner before it is told to stop, so a worker
    // that is still ending has no one to report to.
    std::shared_ptr<THttpWorkerBase> worker = std::move(FThread);
    FThread.reset();
    worker->FTProgress = nullptr;
    worker->FHasProgress.store(false);
    worker->DetachOwner();
    worker->Terminate();
    FAbort = true;
}

void THttpRequestBase::ThreadDone(const std::shared_ptr<THttpWorkerBase> &worker) {
    // Only the worker held in FThread is reported; one left behind by Abort ends silently.
    if (!FThread || FThread != worker)
        return; // abandoned request: nothing to report
    // This local copy keeps the worker alive after FThread is reset on the next line.
    std::shared_ptr<THttpWorkerBase> w = worker;
    FThread.reset();
    FResult = w->FTResult;
    FStatusCode = w->FTStatusCode;
    FBodySent = w->FTBodySent;
    FEffectiveURL = w->FTEffectiveURL;
    FHeaderLines = w->FTHeaderLines;
    // The error reason is kept only for a failure; after a success it is empty.
    FErrorReason = FResult ? QString() : w->FTErrorReason;
    // Handlers are called through copies: one that destroys the component
    // destroys the members, and its own captures must live until it returns.
    if (FResult) {
        if (w->FTToFile) {
            if (const TOnDoneFileEvent handler = OnDoneFile)
                handler(this, w->FTFileName, w->FTFileSize);
        } else if (const TOnDoneStringEvent handler = OnDoneString) {
            handler(this, w->FTStringResult);
        }
    } else if (!FAbort) {
        if (const TNotifyEvent handler = OnError)
            handler(this);
    }
}

// Names are compared in lower case, so the lookup ignores case. A missing header and a header with
// an empty value both give an empty string.
QString THttpRequestBase::HeaderValue(const QByteArray &aName) const {
    bool found = false;
    return HttpPrivate::HeaderValue(FHeaderLines, aName.toLower(), &found);
}

// Waits up to msecs for every worker in the process to end, not only this component's. It returns
// false if some are still running when the time runs out.
bool THttpRequestBase::WaitForWorkers(int msecs) {
    std::unique_lock<std::mutex> lk(Workers().Lock);
    return Workers().Cond.wait_for(lk, std::chrono::milliseconds(msecs),
                                   [] { return Workers().Count == 0; });
}

int THttpRequestBase::RunningWorkers() {
    std::lock_guard<std::mutex> lk(Workers().Lock);
    return Workers().Count;
}
