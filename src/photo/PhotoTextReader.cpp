/*
 * One low-priority worker thread takes paths from a shared queue, reads each file's texts outside
 * the lock and gathers them into a batch. The batch is posted to the UI thread at least every 100
 * ms while files are read, and again whenever the queue runs empty. FPending, touched only on the
 * UI thread, is raised by Read, lowered by Clear for paths still queued, and lowered by each batch
 * as it arrives.
 */
#include "photo/PhotoTextReader.h"

#include <QElapsedTimer>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
// Texts are handed over at least this often while files are read, and at the latest
// when the queue runs empty.
constexpr int kBatchMs = 100;
} // namespace

struct TPhotoTextReader::TShared {
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<QString> Paths;
    bool Terminated = false;
};

TPhotoTextReader::TPhotoTextReader(QObject *parent)
    : QObject(parent), FShared(std::make_shared<TShared>()) {
    PhotoMetaInitialize();
    std::shared_ptr<TShared> shared = FShared;
    FThread = QThread::create([shared, this] {
        QList<TPhotoTextsOf> batch;
        QElapsedTimer sinceHandOver;
        sinceHandOver.start();
        // The batch is moved into the posted call, then cleared so the worker starts a new one
        // from a known empty state.
        const auto handOver = [&] {
            if (batch.isEmpty())
                return;
            QMetaObject::invokeMethod(
                this,
                [this, texts = std::move(batch)] {
                    // Lowered even when OnTexts is not set, so Busy still turns false.
                    FPending -= int(texts.size());
                    if (OnTexts)
                        OnTexts(this, texts);
                },
                Qt::QueuedConnection);
            batch.clear();
            sinceHandOver.restart();
        };
        for (;;) {
            QString path;
            {
                std::unique_lock<std::mutex> lock(shared->Mutex);
                // Before sleeping, the partial batch is handed over, so the last texts never wait
                // for more paths; the mutex is dropped meanwhile and the wait below checks the
                // queue again.
                if (shared->Paths.empty() && !shared->Terminated) {
                    lock.unlock();
                    handOver();
                    lock.lock();
                }
                shared->Wake.wait(lock,
                                  [&] { return shared->Terminated || !shared->Paths.empty(); });
                // Texts read but not yet handed over are dropped here.
                if (shared->Terminated)
                    return;
                path = std::move(shared->Paths.front());
                shared->Paths.pop_front();
            }
            batch << TPhotoTextsOf{path, ReadPhotoTexts(path)};
            // A file that takes 30 ms to read gives batches of about 4 files while the queue
            // lasts.
            if (sinceHandOver.elapsed() >= kBatchMs)
                handOver();
        }
    });
    FThread->setObjectName(QStringLiteral("PhotoTextReader"));
    FThread->start(QThread::LowPriority);
}

TPhotoTextReader::~TPhotoTextReader() {
    {
        std::lock_guard<std::mutex> lock(FShared->Mutex);
        FShared->Terminated = true;
        FShared->Paths.clear();
    }
    FShared->Wake.notify_all();
    FThread->wait();
    delete FThread;
}

void TPhotoTextReader::Read(const QStringList &aPaths) {
    if (aPaths.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(FShared->Mutex);
        for (const QString &path : aPaths)
            FShared->Paths.push_back(path);
    }
    FPending += int(aPaths.size());
    FShared->Wake.notify_all();
}

void TPhotoTextReader::Clear() {
    std::lock_guard<std::mutex> lock(FShared->Mutex);
    // Only paths still queued are taken off; the file being read and the batch in hand still come
    // back and lower FPending themselves.
    FPending -= int(FShared->Paths.size());
    FShared->Paths.clear();
}

bool TPhotoTextReader::Busy() const {
    return FPending > 0;
}
