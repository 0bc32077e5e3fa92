#pragma once

// Prepares the photos of an upload run one ahead of the sending, on a worker thread of
// its own, so that re-encoding never holds the upload up: while photo n is sent, photo
// n + 1 is made. Prepared files go into a private folder per run (mode 0700) that is
// removed when the run finishes, and, if the program died during a run, by the next
// run or the next start (ClearLeftovers).
//
// The object lives on the UI thread; every call is made there and every answer comes
// back there, through QMetaObject::invokeMethod with the preparer as context, so a
// destroyed preparer is never called. The worker never waits for the UI thread.
// Destroying the preparer waits for at most the photo in progress.
//
// Use by a run:
//   Start(paths, options);            // begins preparing photo 0
//   Take(0, [](const TPreparedPhoto &p) { send p.Path ... }); // also starts photo 1
//   ... once photo 0 is sent or failed: Release(0); Take(1, ...)
//   Finish();                         // at the end, on stop too

#include "photo/PhotoPrep.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class TPhotoPreparer : public QObject {
    Q_OBJECT
public:
    explicit TPhotoPreparer(QObject *parent = nullptr);
    ~TPhotoPreparer() override;

    using TDone = std::function<void(const TPreparedPhoto &)>;

    // The folder under which each run makes its own; default DefaultFolder(). Set before
    // Start.
    QString Folder() const;
    void SetFolder(const QString &aFolder);
    // The user's cache folder: "$XDG_CACHE_HOME/lumafinch-prepared".
    static QString DefaultFolder();

    // Begins a run over aSources (prepared in this order when asked): makes the run's
    // folder, removes folders of runs whose program died, and starts preparing photo
    // 0. A run still going is finished first. False, with the reason in Problem(), when
    // no private folder can be made; Take then hands back every photo as it is, with
    // its location not removed and a log line saying why.
    bool Start(const QStringList &aSources, const TPhotoPrepOptions &aOptions);
    QString Problem() const;
    bool Running() const;
    // The run's private folder; empty when no run is going.
    QString RunFolder() const;

    // Queues photo aIndex unless it is prepared or queued already.
    void Prepare(int aIndex);
    // Hands photo aIndex to aDone once it is prepared, on a later turn of the event loop
    // even when it is ready now, and queues photo aIndex + 1. A later Take of the same
    // index replaces aDone. Nothing is called after Finish or destruction.
    void Take(int aIndex, TDone aDone);
    // Photo aIndex is no longer needed (sent, failed or skipped): its prepared file goes.
    void Release(int aIndex);
    // Ends the run: queued photos are dropped, pending Takes are never answered, and the
    // run's folder is removed once the photo in progress (if any) is done.
    void Finish();

    // Removes the run folders under aFolder (default DefaultFolder()) whose program is
    // no longer running. Safe at start-up, before any run.
    static void ClearLeftovers(const QString &aFolder = {});

private:
    struct TState;
    std::unique_ptr<TState> d;
};
