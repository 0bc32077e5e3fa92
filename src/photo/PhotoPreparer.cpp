/*
 * Runs one worker thread that turns queued photo jobs into prepared files and removes the folders
 * of finished runs, handing each result back to the UI thread. The worker sees only a queue of
 * jobs, a queue of cleanups and the current run number, all under one mutex. The UI side keeps the
 * bookkeeping of a run: indexes queued, ready, released while being made, and callbacks waiting.
 * Start claims a new run folder by locking its lock file before creating the folder; Finish raises
 * the run number, drops queued jobs and hands the folder, with its lock, to the worker for
 * removal.
 */
#include "photo/PhotoPreparer.h"

#include "framework/RqOwnership.h"
#include "photo/PhotoMeta.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Run folders and their lock files share this prefix, so ClearLeftovers finds both with one
// pattern: folder "run-abc" has the lock file "run-abc.lock" beside it.
const QString kRunPrefix = u"run-"_s;
const QString kLockSuffix = u".lock"_s;

// A copy of everything the worker needs for one photo, so it never reads UI state; Run lets the
// worker skip jobs of a run that has since ended.
struct TJob {
    quint64 Run = 0;
    int Index = 0;
    QString Source;
    TPhotoPrepOptions Options;
    QString Folder; // the run's folder
};

// A run's folder to remove, with the lock that marks it as in use until then.
struct TCleanup {
    QString Folder;
    // Held until the folder is gone, so another start never takes a folder that is still being
    // removed for a leftover.
    std::unique_ptr<QLockFile> Lock;
};

// Makes aPath a folder of this user alone (0700), refusing one another user could
// change or replace.
QString MakePrivateFolder(const QString &aPath) {
    // The result of mkpath is not checked: the isDir test below returns the reason both for a
    // folder that could not be made and for a path that exists as something else. An empty return
    // means success.
    QDir().mkpath(aPath);
    const QFileInfo info(aPath);
    if (!info.isDir() || info.isSymLink())
        return u"cannot make the folder "_s + aPath;
    if (info.ownerId() != uint(::getuid()))
        return aPath + u" belongs to another user"_s;
    // The mode is set only once the folder is known to be this user's; S_IRWXU is 0700.
    if (::chmod(QFile::encodeName(aPath).constData(), S_IRWXU) != 0)
        return u"cannot make "_s + aPath + u" private"_s;
    if (const auto reason = RqOwnership::OtherUserCanChange(aPath))
        return *reason;
    return {};
}

} // namespace

struct TPhotoPreparer::TState {
    // Shared with the worker, under Mutex.
    struct TShared {
        std::mutex Mutex;
        std::condition_variable Wake;
        std::deque<TJob> Jobs;
        std::deque<TCleanup> Cleanups;
        quint64 CurrentRun = 0;
        bool Terminated = false;
    };
    // Captured by the worker's lambda as well, so the mutex, queues and run number are owned by
    // both sides.
    std::shared_ptr<TShared> Shared = std::make_shared<TShared>();
    QThread *Thread = nullptr;

    // UI thread only.
    QString Folder;
    QString Problem;
    quint64 Run = 0; // changes with every Start and Finish: answers of older runs are dropped
    bool Running = false;
    QString RunFolder;
    std::unique_ptr<QLockFile> Lock;
    QStringList Sources;
    TPhotoPrepOptions Options;
    // Queued holds indexes sent to the worker whose answer has not come; Ready holds results until
    // Release; Waiting holds the callbacks of Take, one per index.
    QSet<int> Queued;
    QSet<int> Released; // released while still being made
    QHash<int, TPreparedPhoto> Ready;
    QHash<int, TDone> Waiting;
};

TPhotoPreparer::TPhotoPreparer(QObject *parent) : QObject(parent), d(std::make_unique<TState>()) {
    PhotoMetaInitialize();
    d->Folder = DefaultFolder();
    std::shared_ptr<TState::TShared> shared = d->Shared;
    d->Thread = QThread::create([shared, this] {
        for (;;) {
            std::unique_lock<std::mutex> lock(shared->Mutex);
            shared->Wake.wait(lock, [&] {
                return shared->Terminated || !shared->Jobs.empty() || !shared->Cleanups.empty();
            });
            // Cleanups are done before the Terminated check, so a folder that Finish handed over
            // is still removed when the preparer is being destroyed.
            if (!shared->Cleanups.empty()) {
                TCleanup cleanup = std::move(shared->Cleanups.front());
                shared->Cleanups.pop_front();
                // The disk work happens without the mutex, so the UI thread is never held up by a
                // removal.
                lock.unlock();
                QDir(cleanup.Folder).removeRecursively();
                cleanup.Lock.reset(); // the lock file goes last
                continue;
            }
            if (shared->Terminated)
                return;
            TJob job = std::move(shared->Jobs.front());
            shared->Jobs.pop_front();
            // A job of an ended run is skipped; leaving the loop body also releases the mutex.
            if (job.Run != shared->CurrentRun)
                continue;
            lock.unlock();

            // Each photo has a folder of its own, so the file sent keeps the photo's name.
            const QString folder = job.Folder + u'/' + QString::number(job.Index);
            TPreparedPhoto result;
            // When mkdir fails, for example because the folder already exists, the photo is sent
            // as it is, with a Prep.NoFolder note naming that folder.
            if (QDir().mkdir(folder)) {
                result = PreparePhoto(job.Source, job.Options, folder);
                // A photo sent as it is leaves its folder empty, so the folder is removed at once.
                if (!result.Temporary)
                    QDir().rmdir(folder);
            } else {
                result.Source = result.Path = job.Source;
                result.Size = QFileInfo(job.Source).size();
                result.Notes << TPrepNote{u"Prep.NoFolder"_s,
                                          {QFileInfo(job.Source).fileName(), folder}};
            }
            QMetaObject::invokeMethod(
                this,
                [this, run = job.Run, index = job.Index, result = std::move(result)] {
                    if (run != d->Run)
                        return; // the run's folder is removed with everything in it
                    d->Queued.remove(index);
                    // Release came while this photo was being made: its file and folder are
                    // removed here instead of being kept.
                    if (d->Released.remove(index)) {
                        if (result.Temporary) {
                            QFile::remove(result.Path);
                            QDir().rmdir(QFileInfo(result.Path).absolutePath());
                        }
                        return;
                    }
                    d->Ready.insert(index, result);
                    // take() removes the callback, so each Take is answered at most once; an empty
                    // std::function converts to false.
                    if (TDone done = d->Waiting.take(index))
                        done(result);
                },
                Qt::QueuedConnection);
        }
    });
    d->Thread->setObjectName(u"PhotoPreparer"_s);
    d->Thread->start();
}

TPhotoPreparer::~TPhotoPreparer() {
    // Finish first, so the run folder is already queued as a cleanup when Terminated is set; the
    // worker then removes it before returning.
    Finish();
    {
        std::lock_guard<std::mutex> lock(d->Shared->Mutex);
        d->Shared->Terminated = true;
        // Dropping the queued jobs leaves the worker only the cleanups before it returns.
        d->Shared->Jobs.clear();
    }
    d->Shared->Wake.notify_all();
    // At most the photo being made, then the run folders still to remove.
    d->Thread->wait();
    delete d->Thread;
}

QString TPhotoPreparer::Folder() const {
    return d->Folder;
}

void TPhotoPreparer::SetFolder(const QString &aFolder) {
    d->Folder = aFolder.isEmpty() ? DefaultFolder() : aFolder;
}

QString TPhotoPreparer::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           u"/lumafinch-prepared"_s;
}

QString TPhotoPreparer::Problem() const {
    return d->Problem;
}

bool TPhotoPreparer::Running() const {
    return d->Running;
}

QString TPhotoPreparer::RunFolder() const {
    return d->RunFolder;
}

bool TPhotoPreparer::Start(const QStringList &aSources, const TPhotoPrepOptions &aOptions) {
    // Finish and Start each raise Run: with run 4 going, Finish makes it 5 and Start makes it 6,
    // so late answers of run 4 fail the check against d->Run and are dropped.
    Finish();
    d->Running = true;
    d->Run++;
    d->Sources = aSources;
    d->Options = aOptions;
    d->Problem = MakePrivateFolder(d->Folder);
    if (d->Problem.isEmpty()) {
        // Done before this run's lock exists, so it can only remove folders of other runs.
        ClearLeftovers(d->Folder);
        // The lock first: a folder without a held lock is a leftover to any other start.
        for (int attempt = 0; attempt < 16 && d->RunFolder.isEmpty(); ++attempt) {
            const QString name =
                kRunPrefix + QString::number(QRandomGenerator::global()->generate64(), 36);
            const QString folder = QDir(d->Folder).filePath(name);
            auto lock = std::make_unique<QLockFile>(folder + kLockSuffix);
            lock->setStaleLockTime(0);
            if (!lock->tryLock(0))
                continue;
            // mkdir fails on an existing name, so a folder is never reused; the unique_ptr then
            // drops the lock and the next name is tried.
            if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0)
                continue;
            d->RunFolder = folder;
            d->Lock = std::move(lock);
        }
        // After 16 failed names the run has no folder, and Prepare hands every photo back
        // unchanged.
        if (d->RunFolder.isEmpty())
            d->Problem = u"cannot make a folder in "_s + d->Folder;
    }
    {
        std::lock_guard<std::mutex> lock(d->Shared->Mutex);
        d->Shared->CurrentRun = d->Run;
    }
    // Called even when Start failed, so photo 0 then goes straight into Ready with its
    // Prep.NoFolder note.
    Prepare(0);
    return d->Problem.isEmpty();
}

void TPhotoPreparer::Prepare(int aIndex) {
    // Repeated calls for an index already queued or ready do nothing, so Take may call this
    // freely.
    if (!d->Running || aIndex < 0 || aIndex >= d->Sources.size() || d->Queued.contains(aIndex) ||
        d->Ready.contains(aIndex))
        return;
    d->Released.remove(aIndex);
    if (d->RunFolder.isEmpty()) {
        // Without a private folder nothing can be made: the photo goes as it is.
        TPreparedPhoto photo;
        photo.Source = photo.Path = d->Sources.at(aIndex);
        photo.Size = QFileInfo(photo.Path).size();
        photo.Notes << TPrepNote{u"Prep.NoFolder"_s,
                                 {QFileInfo(photo.Path).fileName(), d->Problem}};
        d->Ready.insert(aIndex, photo);
        return;
    }
    d->Queued.insert(aIndex);
    {
        std::lock_guard<std::mutex> lock(d->Shared->Mutex);
        d->Shared->Jobs.push_back(
            TJob{d->Run, aIndex, d->Sources.at(aIndex), d->Options, d->RunFolder});
    }
    d->Shared->Wake.notify_all();
}

void TPhotoPreparer::Take(int aIndex, TDone aDone) {
    if (!d->Running || aIndex < 0 || aIndex >= d->Sources.size())
        return;
    d->Waiting.insert(aIndex, std::move(aDone));
    Prepare(aIndex);
    // Ready now, either from an earlier Prepare or from the no-folder path; the answer still waits
    // for a later turn of the event loop and checks run and Ready again, since Finish or Release
    // may come first.
    if (d->Ready.contains(aIndex)) {
        QMetaObject::invokeMethod(
            this,
            [this, run = d->Run, aIndex] {
                if (run != d->Run || !d->Ready.contains(aIndex))
                    return;
                if (TDone done = d->Waiting.take(aIndex))
                    done(d->Ready.value(aIndex));
            },
            Qt::QueuedConnection);
    }
    // Keeps the worker one photo ahead of the sending.
    Prepare(aIndex + 1);
}

void TPhotoPreparer::Release(int aIndex) {
    d->Waiting.remove(aIndex);
    // Its file does not exist yet; the worker's answer removes it on arrival.
    if (d->Queued.contains(aIndex)) {
        d->Released.insert(aIndex);
        return;
    }
    // take() gives a default photo, with Temporary false, for an index not ready, so releasing an
    // unknown index removes nothing.
    const TPreparedPhoto photo = d->Ready.take(aIndex);
    if (photo.Temporary) {
        QFile::remove(photo.Path);
        // rmdir removes only an empty folder, here the photo's own.
        QDir().rmdir(QFileInfo(photo.Path).absolutePath());
    }
}

void TPhotoPreparer::Finish() {
    if (!d->Running)
        return;
    d->Running = false;
    d->Run++;
    {
        std::lock_guard<std::mutex> lock(d->Shared->Mutex);
        d->Shared->CurrentRun = d->Run;
        d->Shared->Jobs.clear();
        if (!d->RunFolder.isEmpty())
            d->Shared->Cleanups.push_back(TCleanup{d->RunFolder, std::move(d->Lock)});
    }
    d->Shared->Wake.notify_all();
    d->Lock.reset();
    d->RunFolder.clear();
    d->Sources.clear();
    d->Queued.clear();
    d->Released.clear();
    d->Ready.clear();
    // Callbacks are dropped unanswered; answers of this run arriving later fail the run check.
    d->Waiting.clear();
}

void TPhotoPreparer::ClearLeftovers(const QString &aFolder) {
    const QDir root(aFolder.isEmpty() ? DefaultFolder() : aFolder);
    if (!root.exists())
        return;
    QStringList names =
        root.entryList({kRunPrefix + u'*'}, QDir::Dirs | QDir::Files | QDir::Hidden |
                                                QDir::NoDotAndDotDot | QDir::System);
    QSet<QString> runs;
    for (const QString &name : names)
        runs.insert(name.endsWith(kLockSuffix) ? name.chopped(kLockSuffix.size()) : name);
    for (const QString &run : std::as_const(runs)) {
        // A lock held by a running program keeps its folder; a lock of a program that
        // died is taken over, which also tells that the folder is free.
        QLockFile lock(root.filePath(run + kLockSuffix));
        lock.setStaleLockTime(0);
        // A lock that cannot be taken belongs to a run still going; its folder is kept.
        if (!lock.tryLock(0))
            continue;
        const QFileInfo folder(root.filePath(run));
        // A symbolic link or a plain file is removed itself rather than followed.
        if (folder.isSymLink() || !folder.isDir())
            QFile::remove(folder.filePath());
        else
            QDir(folder.filePath()).removeRecursively();
        // Unlocking removes the lock file, after the folder.
        lock.unlock();
    }
}
