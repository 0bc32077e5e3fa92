#pragma once

// What outlives an upload run in the data folder:
// - the run's record ("run.json"): its request (the account by its id, never
//   a token) and what became of each file, written at the start and after
//   every file, so a run cut off (killed, crashed, the machine stopped) can be
//   finished at the next start;
// - the ledger of files sent ("sent.ledger"): per destination, the SHA-256 of
//   every original file sent there with its id, link and date, so the same
//   files are not sent to the same place twice by mistake.
// Both are written whole through a temporary file renamed over the old one,
// readable by the user alone; a failed write leaves the previous state.
//
// TRunRecorder ties both to a TUploadRun: it writes the record as the run
// goes, enters sent files in the ledger (hashing off the UI thread, the next
// file while the current one is sent) and answers the run's question which
// files the destination already holds.

#include "app/uUploadPublisher.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class TUploadRun;

// ---------------------------------------------------------------- the run's record

struct TRunRecord {
    TUploadRequest Request; // Token always empty
    QDateTime Started;
    QList<TUploadFileResult> Files;
    int OnWire = -1;    // the file whose request was on the wire, if any
    bool Ended = false; // every file was tried, or the run was stopped
    // Files not sent (waiting, on the wire or failed), in order.
    QList<int> NotSent() const;
};

QString RunRecordPath(); // in the data folder
bool SaveRunRecord(const TRunRecord &record, QString *error = nullptr);
std::optional<TRunRecord> LoadRunRecord();
void ClearRunRecord();
QByteArray RunRecordBytes(const TRunRecord &record);
std::optional<TRunRecord> RunRecordFromBytes(const QByteArray &bytes);

// The saved account's token of a profile id (empty when none is saved).
QString TokenOfAccount(const QString &accountID);
// The profile id stored for a saved account's token (empty when not known).
QString AccountOfToken(const QString &token);

// ---------------------------------------------------------------- the ledger

struct TLedgerEntry {
    QByteArray Sha256; // 32 bytes
    QString ID;        // empty for an "already posted" answer
    QString Link;
    QDate Date;
};

// Where files went, as the ledger keys it: the account (or Page), and the
// album, the wall or the videos.
QString LedgerDestination(const TUploadRequest &request);

class TSendLedger {
public:
    static constexpr int kMaxEntries = 50000; // the oldest go first
    explicit TSendLedger(QString path = {});  // empty: the data folder's
    const QString &Path() const { return FPath; }
    void Reload();
    bool Contains(const QString &destination, const QByteArray &sha256) const;
    // Whether anything was sent to the destination.
    bool Holds(const QString &destination) const;
    // Adds (or renews) an entry and writes the ledger; false when the write
    // failed (the file keeps its previous state, the entry stays in memory).
    bool Add(const QString &destination, const TLedgerEntry &entry, QString *error = nullptr);
    int Count() const { return int(FOrder.size()); }
    QByteArray ToBytes() const;

private:
    QString FPath;
    QList<QPair<QString, TLedgerEntry>> FOrder;
    QHash<QString, QSet<QByteArray>> FIndex;
};

// The SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray FileSha256(const QString &path);

// Hashes files on a worker thread, one at a time, in the order asked, and
// keeps what it made (by path, size and modification time).
class THashQueue : public QObject {
    Q_OBJECT
public:
    explicit THashQueue(QObject *parent = nullptr);
    ~THashQueue() override;
    // done gets the hash (empty when unreadable) on the UI thread; at once
    // when known.
    void Hash(const QString &path, std::function<void(const QByteArray &)> done);
    std::optional<QByteArray> Known(const QString &path) const;

private:
    struct TJob {
        QString Path;
        std::function<void(const QByteArray &)> Done;
    };
    void Next();
    static QString Key(const QString &path);
    QList<TJob> FJobs;
    bool FBusy = false;
    QHash<QString, QByteArray> FKnown;
};

// ---------------------------------------------------------------- the recorder

class TRunRecorder : public QObject {
    Q_OBJECT
public:
    // Takes over the run's OnFileBegin, OnFileEnd and OnFindDuplicates.
    explicit TRunRecorder(TUploadRun *run, QObject *parent = nullptr);

    // Call just before the run starts: writes the record's first state.
    void Begin(const TUploadRequest &request, const QList<TUploadFileResult> &earlier);
    // The run ended (finished or stopped): the record says so.
    void End();

    TSendLedger &Ledger() { return FLedger; }
    THashQueue *Hashes() const { return FHashes; }

    // Files of the request already sent to its destination (paths), after
    // the check; the media pages mark them.
    std::function<void(const QStringList &paths)> OnAlreadySent;
    // A write failed: the reason, once per run.
    std::function<void(const QString &reason)> OnWriteFailed;

private:
    void Save();
    void FileBegin(int index);
    void FileEnd(int index, const TUploadFileResult &result);
    void FindDuplicates(const TUploadRequest &request, std::function<void(QList<int>)> found);
    void Enter(int index, const TUploadFileResult &result, const QByteArray &sha);
    void WriteFailed(const QString &reason);

    QPointer<TUploadRun> FRun;
    TRunRecord FRecord;
    TSendLedger FLedger;
    THashQueue *FHashes = nullptr;
    quint64 FGeneration = 0;
    bool FReportedFailure = false;
};
