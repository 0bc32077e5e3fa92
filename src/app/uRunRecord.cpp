/*
 * Keeps an upload run's traces on disk in three parts. The first is JSON serialization and file
 * helpers for the run's record. The second is the tab-separated send ledger, held both as an
 * ordered list and as a set of hashes per destination. The third is a queue that hashes one file
 * at a time on a pool thread and caches results by path, size and modification time. TRunRecorder
 * ties these to a run: Begin writes the first record, each file's begin and end rewrite it,
 * finished uploads are hashed and entered in the ledger, and the run's duplicate question is
 * answered from the ledger through the hash queue.
 */
#include "app/uRunRecord.h"

#include "app/AppShared.h"
#include "app/uTokenStore.h"
#include "app/uUploadRun.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqSettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace {

std::string S(const QString &s) {
    return s.toStdString();
}
// A missing key or a non-string value gives an empty string, so malformed fields read as empty
// instead of throwing.
QString Q(const json &j, const char *key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                            : QString();
}

QString DataFolder() {
    TRqSettings *settings = GlobalSettings();
    return settings ? settings->UserDataPath() : QString();
}

const char *StateName(TUploadFileResult::TState s) {
    switch (s) {
    case TUploadFileResult::Waiting:
        return "waiting";
    case TUploadFileResult::Sent:
        return "sent";
    case TUploadFileResult::Failed:
        return "failed";
    case TUploadFileResult::Skipped:
        return "skipped";
    }
    // Reached only for a value outside the enum, which is then written as waiting.
    return "waiting";
}

// Any unknown name reads as Waiting, so such a file is offered for sending again.
TUploadFileResult::TState StateOf(const QString &name) {
    if (name == u"sent"_s)
        return TUploadFileResult::Sent;
    if (name == u"failed"_s)
        return TUploadFileResult::Failed;
    if (name == u"skipped"_s)
        return TUploadFileResult::Skipped;
    return TUploadFileResult::Waiting;
}

// Turns the atomic writer's exception into false plus a message for the caller; the failure is
// logged in either case.
bool WriteAtomic(const QString &path, const QByteArray &bytes, QString *error) {
    try {
        TRqIniFile::WriteFileAtomic(path, bytes);
        return true;
    } catch (const TRqFileError &e) {
        if (error)
            *error = e.FileName() + u": "_s + e.Reason();
        RqDebugLog::Log(u"Upload"_s, u"cannot write "_s + e.FileName() + u": "_s + e.Reason());
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------- the run's record

QList<int> TRunRecord::NotSent() const {
    // A file that was on the wire when the program stopped loads as Waiting, so it is listed here
    // too.
    QList<int> out;
    for (int i = 0; i < Files.size(); ++i) {
        const auto s = Files[i].State;
        if (s == TUploadFileResult::Waiting || s == TUploadFileResult::Failed)
            out << i;
    }
    return out;
}

QString RunRecordPath() {
    return DataFolder() + u"run.json"_s;
}

QByteArray RunRecordBytes(const TRunRecord &record) {
    const TUploadRequest &r = record.Request;
    json files = json::array();
    for (int i = 0; i < r.Files.size(); ++i) {
        const TUploadFile &f = r.Files[i];
        // value() yields a default result when the results list is shorter than the request, so
        // such files are written as waiting.
        const TUploadFileResult result = record.Files.value(i);
        json one = {{"path", S(f.Path)},
                    {"caption", S(f.Caption)},
                    {"description", S(f.Description)},
                    {"state", StateName(result.State)}};
        // A finished run sends the photo's text for people who cannot see it too.
        if (!f.AltText.isEmpty())
            one["alt_text"] = S(f.AltText);
        if (!result.ID.isEmpty())
            one["id"] = S(result.ID);
        if (!result.Link.isEmpty())
            one["link"] = S(result.Link);
        if (!result.Reason.isEmpty())
            one["reason"] = S(result.Reason);
        // Marked when it is the file being sent now, or when it was on the wire before a restart
        // and has not ended since.
        if (i == record.OnWire || result.WasOnWire)
            one["on_wire"] = true;
        files.push_back(std::move(one));
    }
    const json j = {
        {"version", 1},
        {"kind", r.Kind == TUploadKind::Video ? "video" : "photo"},
        {"account", S(r.AccountID)},
        {"album", S(r.Destination.AlbumID)},
        {"wall", r.Destination.Wall},
        {"page", S(r.Destination.PageID)},
        {"started", S(record.Started.toUTC().toString(Qt::ISODate))},
        {"ended", record.Ended},
        {"files", std::move(files)},
    };
    return QByteArray::fromStdString(j.dump(1));
}

std::optional<TRunRecord> RunRecordFromBytes(const QByteArray &bytes) {
    // Parsing without exceptions gives a discarded value on bad input; that value is not an
    // object, so it returns nullopt.
    const json j = json::parse(bytes.toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("files") || !j["files"].is_array())
        return std::nullopt;
    TRunRecord record;
    TUploadRequest &r = record.Request;
    r.Kind = Q(j, "kind") == u"video"_s ? TUploadKind::Video : TUploadKind::Photo;
    r.AccountID = Q(j, "account");
    r.Destination.AlbumID = Q(j, "album");
    r.Destination.Wall = j.value("wall", false);
    r.Destination.PageID = Q(j, "page");
    record.Started = QDateTime::fromString(Q(j, "started"), Qt::ISODate);
    record.Ended = j.value("ended", false);
    for (const json &f : j["files"]) {
        // One malformed file entry rejects the whole record rather than shifting the indices of
        // the rest.
        if (!f.is_object())
            return std::nullopt;
        r.Files.append({Q(f, "path"), Q(f, "caption"), Q(f, "description"), Q(f, "alt_text")});
        TUploadFileResult result;
        result.State = StateOf(Q(f, "state"));
        result.ID = Q(f, "id");
        result.Link = Q(f, "link");
        result.Reason = Q(f, "reason");
        // The mark is honoured only for a file still waiting. If several carry it, OnWire ends up
        // as the last one.
        if (f.value("on_wire", false) && result.State == TUploadFileResult::Waiting) {
            result.WasOnWire = true;
            record.OnWire = int(record.Files.size());
        }
        record.Files.append(result);
    }
    return record;
}

bool SaveRunRecord(const TRunRecord &record, QString *error) {
    // With no data folder, false comes back with the error left empty, so callers that report only
    // non-empty errors stay silent.
    if (DataFolder().isEmpty())
        return false;
    return WriteAtomic(RunRecordPath(), RunRecordBytes(record), error);
}

std::optional<TRunRecord> LoadRunRecord() {
    if (DataFolder().isEmpty())
        return std::nullopt;
    QFile file(RunRecordPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return RunRecordFromBytes(file.readAll());
}

void ClearRunRecord() {
    if (!DataFolder().isEmpty())
        QFile::remove(RunRecordPath());
}

QString TokenOfAccount(const QString &accountID) {
    TRqSettings *settings = GlobalSettings();
    if (!settings || accountID.isEmpty())
        return {};
    // Accounts whose token stays in the file (no keyring to take it).
    for (int k = 0; settings->GetSettingExists(u"Account."_s + QString::number(k) + u".Id"_s);
         ++k) {
        const QString key = u"Account."_s + QString::number(k);
        if (settings->GetSettingString(key + u".Id"_s) == accountID &&
            settings->GetSettingExists(key + u".Token"_s))
            return settings->GetSettingString(key + u".Token"_s);
    }
    // The form of earlier versions.
    for (int k = 0; settings->GetSettingExists(u"Token."_s + QString::number(k)); ++k) {
        const QString token = settings->GetSettingString(u"Token."_s + QString::number(k));
        if (!token.isEmpty() && settings->GetSettingExists(token + u".id"_s) &&
            settings->GetSettingString(token + u".id"_s) == accountID)
            return token;
    }
    return {};
}

QString AccountOfToken(const QString &token) {
    if (token.isEmpty())
        return {};
    // Accounts as this version keeps them (the token perhaps in the keyring).
    if (const QString id = TTokenStore::IdOfToken(token); !id.isEmpty())
        return id;
    TRqSettings *settings = GlobalSettings();
    if (!settings || !settings->GetSettingExists(token + u".id"_s))
        return {};
    return settings->GetSettingString(token + u".id"_s);
}

// ---------------------------------------------------------------- the ledger

QString LedgerDestination(const TUploadRequest &request) {
    // For account 123, a photo album 9 gives 123/album:9, while a Page 77 posting videos gives
    // page:77/videos.
    const QString owner = request.Destination.PageID.isEmpty()
                              ? request.AccountID
                              : u"page:"_s + request.Destination.PageID;
    QString where;
    if (request.Kind == TUploadKind::Video)
        where = u"videos"_s;
    else if (request.Destination.Wall)
        where = u"wall"_s;
    else
        where = u"album:"_s + request.Destination.AlbumID;
    return owner + u'/' + where;
}

// One line per file: destination, hash, date, id, link, tab-separated.
TSendLedger::TSendLedger(QString path) : FPath(std::move(path)) {
    // With no path and no data folder, FPath stays empty: Reload reads nothing, and Add keeps
    // entries in memory and returns false.
    if (FPath.isEmpty() && !DataFolder().isEmpty())
        FPath = DataFolder() + u"sent.ledger"_s;
    Reload();
}

void TSendLedger::Reload() {
    // Both views are rebuilt together so the list and the index never disagree.
    FOrder.clear();
    FIndex.clear();
    QFile file(FPath);
    if (FPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split('\t');
        // Lines with fewer than five fields, including the empty piece after the last newline, and
        // hashes that are not 32 bytes are skipped.
        if (f.size() < 5)
            continue;
        TLedgerEntry e;
        e.Sha256 = QByteArray::fromHex(f[1]);
        if (e.Sha256.size() != 32)
            continue;
        e.Date = QDate::fromString(QString::fromLatin1(f[2]), Qt::ISODate);
        e.ID = QString::fromUtf8(f[3]);
        e.Link = QString::fromUtf8(f[4]);
        const QString dest = QString::fromUtf8(f[0]);
        FOrder.append({dest, e});
        FIndex[dest].insert(e.Sha256);
    }
}

bool TSendLedger::Holds(const QString &destination) const {
    const auto it = FIndex.constFind(destination);
    // A destination can keep an empty set after trimming removed all its hashes, so emptiness is
    // checked as well as presence.
    return it != FIndex.constEnd() && !it->isEmpty();
}

bool TSendLedger::Contains(const QString &destination, const QByteArray &sha256) const {
    const auto it = FIndex.constFind(destination);
    return it != FIndex.constEnd() && it->contains(sha256);
}

QByteArray TSendLedger::ToBytes() const {
    QByteArray out;
    // About 150 bytes per line, as a rough size so the buffer seldom grows.
    out.reserve(FOrder.size() * 150);
    for (const auto &[dest, e] : FOrder) {
        QString link = e.Link;
        // Tabs and line breaks in the id and link become spaces, so each entry stays one line of
        // five fields for Reload.
        link.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
        QString id = e.ID;
        id.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
        out += dest.toUtf8() + '\t' + e.Sha256.toHex() + '\t' +
               e.Date.toString(Qt::ISODate).toLatin1() + '\t' + id.toUtf8() + '\t' + link.toUtf8() +
               '\n';
    }
    return out;
}

bool TSendLedger::Add(const QString &destination, const TLedgerEntry &entry, QString *error) {
    // A renewed entry is removed and appended again, so it counts as the newest when the oldest
    // are trimmed.
    if (Contains(destination, entry.Sha256)) {
        // Sent again on purpose: the newest id and link replace the old.
        for (qsizetype i = 0; i < FOrder.size(); ++i) {
            if (FOrder[i].first == destination && FOrder[i].second.Sha256 == entry.Sha256) {
                FOrder.removeAt(i);
                break;
            }
        }
    }
    FOrder.append({destination, entry});
    FIndex[destination].insert(entry.Sha256);
    // Trimming from the front: at 50000 entries, adding one drops the first entry in the list.
    while (FOrder.size() > kMaxEntries) {
        const auto [dest, old] = FOrder.takeFirst();
        FIndex[dest].remove(old.Sha256);
    }
    // The entry stays in memory; false comes back with no error text.
    if (FPath.isEmpty())
        return false;
    return WriteAtomic(FPath, ToBytes(), error);
}

QByteArray FileSha256(const QString &path) {
    QFile file(path);
    // Empty on open or read failure; callers treat anything other than 32 bytes as unknown.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

// ---------------------------------------------------------------- hashing

THashQueue::THashQueue(QObject *parent) : QObject(parent) {}

THashQueue::~THashQueue() = default;

QString THashQueue::Key(const QString &path) {
    // Size and modification time in the key make an edited file hash again instead of reusing a
    // stale result.
    const QFileInfo info(path);
    return path + u'\n' + QString::number(info.size()) + u'\n' +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

std::optional<QByteArray> THashQueue::Known(const QString &path) const {
    const auto it = FKnown.constFind(Key(path));
    if (it == FKnown.constEnd())
        return std::nullopt;
    return *it;
}

void THashQueue::Hash(const QString &path, std::function<void(const QByteArray &)> done) {
    // A cached hash answers synchronously, inside this call, so callers must be ready for done to
    // run before Hash returns.
    if (const auto known = Known(path)) {
        if (done)
            done(*known);
        return;
    }
    FJobs.append({path, std::move(done)});
    Next();
}

void THashQueue::Next() {
    // FBusy keeps a single file hashing at a time; the front job stays queued until its result
    // arrives.
    if (FBusy || FJobs.isEmpty())
        return;
    FBusy = true;
    const QString path = FJobs.front().Path;
    // The key is taken before hashing, so the result is stored under the file's state as it was
    // queued.
    const QString key = Key(path);
    const QPointer<THashQueue> self(this);
    QThreadPool::globalInstance()->start([self, path, key] {
        const QByteArray sha = FileSha256(path);
        // The result is handed to the application object's thread, and the QPointer tells whether
        // the queue still exists there.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, key, sha] {
            if (!self)
                return;
            self->FBusy = false;
            self->FKnown.insert(key, sha);
            // Every job of that file is answered.
            QList<TJob> ready;
            // Every queued job of the same file is answered by one read; for example, FileBegin
            // and FileEnd both asking for one path cost one hash.
            for (qsizetype i = 0; i < self->FJobs.size();) {
                if (Key(self->FJobs[i].Path) == key)
                    ready.append(self->FJobs.takeAt(i));
                else
                    ++i;
            }
            const QPointer<THashQueue> alive = self;
            for (const TJob &job : ready) {
                if (job.Done)
                    job.Done(sha);
                // A callback may destroy the queue, so it is checked after each one before going
                // on.
                if (!alive)
                    return;
            }
            alive->Next();
        });
    });
}

// ---------------------------------------------------------------- the recorder

TRunRecorder::TRunRecorder(TUploadRun *run, QObject *parent) : QObject(parent), FRun(run) {
    FHashes = new THashQueue(this);
    // These assignments replace whatever handlers the run had.
    run->OnFileBegin = [this](int index) { FileBegin(index); };
    run->OnFileEnd = [this](int index, const TUploadFileResult &r) { FileEnd(index, r); };
    run->OnFindDuplicates = [this](const TUploadRequest &request,
                                   std::function<void(QList<int>)> found) {
        FindDuplicates(request, std::move(found));
    };
}

void TRunRecorder::Begin(const TUploadRequest &request, const QList<TUploadFileResult> &earlier) {
    // A new generation makes ledger callbacks of an earlier run do nothing once their hashes
    // arrive.
    ++FGeneration;
    FReportedFailure = false;
    FLedger.Reload();
    FRecord = TRunRecord();
    FRecord.Request = request;
    FRecord.Request.Token.clear(); // never written down
    if (FRecord.Request.AccountID.isEmpty())
        FRecord.Request.AccountID = AccountOfToken(request.Token);
    FRecord.Started = QDateTime::currentDateTimeUtc();
    FRecord.Files.resize(request.Files.size());
    // Earlier results carry over by index, and failed files go back to waiting so this run tries
    // them again.
    for (int i = 0; i < earlier.size() && i < FRecord.Files.size(); ++i) {
        FRecord.Files[i] = earlier[i];
        if (FRecord.Files[i].State == TUploadFileResult::Failed)
            FRecord.Files[i].State = TUploadFileResult::Waiting;
    }
    Save();
}

void TRunRecorder::End() {
    FRecord.Ended = true;
    FRecord.OnWire = -1;
    Save();
}

void TRunRecorder::Save() {
    // Takes the run's current account id whenever it has one, in place of what Begin derived.
    if (FRun && !FRun->Request().AccountID.isEmpty())
        FRecord.Request.AccountID = FRun->Request().AccountID;
    QString error;
    if (!SaveRunRecord(FRecord, &error) && !error.isEmpty())
        WriteFailed(error);
}

void TRunRecorder::WriteFailed(const QString &reason) {
    // Reported once per run; Begin resets the flag.
    if (FReportedFailure)
        return;
    FReportedFailure = true;
    if (OnWriteFailed)
        OnWriteFailed(reason);
}

void TRunRecorder::FileBegin(int index) {
    // Written before the request goes out, so a record left by a crash shows which file may have
    // arrived.
    FRecord.OnWire = index;
    Save();
    // The next file is hashed while this one is sent.
    if (FRun) {
        const QList<TUploadFile> &files = FRun->Request().Files;
        // No callback: these calls only fill the cache, so FileEnd and the next file find their
        // hashes ready.
        FHashes->Hash(files.value(index).Path, {});
        if (index + 1 < files.size())
            FHashes->Hash(files[index + 1].Path, {});
    }
}

void TRunRecorder::FileEnd(int index, const TUploadFileResult &result) {
    if (index < 0 || index >= FRecord.Files.size())
        return;
    FRecord.Files[index] = result;
    FRecord.Files[index].WasOnWire = false;
    FRecord.OnWire = -1;
    Save();
    // An already posted answer is entered too, with no id or link, so the file is recognized as
    // present there.
    const bool enter = result.State == TUploadFileResult::Sent ||
                       (result.State == TUploadFileResult::Failed &&
                        result.Failure == TPublishFailure::AlreadyPosted);
    if (!enter || !FRun)
        return;
    // The run's generation, captured now, lets the callback ignore a hash that arrives after a new
    // Begin.
    const quint64 generation = FGeneration;
    const QPointer<TRunRecorder> self(this);
    FHashes->Hash(FRun->Request().Files.value(index).Path,
                  [self, generation, index, result](const QByteArray &sha) {
                      if (self && self->FGeneration == generation)
                          self->Enter(index, result, sha);
                  });
}

void TRunRecorder::Enter(int index, const TUploadFileResult &result, const QByteArray &sha) {
    // An unreadable file's empty hash is never entered.
    if (sha.size() != 32 || !FRun)
        return;
    Q_UNUSED(index)
    TLedgerEntry entry;
    entry.Sha256 = sha;
    if (result.State == TUploadFileResult::Sent) {
        entry.ID = result.ID;
        entry.Link = result.Link;
    }
    entry.Date = QDate::currentDate();
    QString error;
    if (!FLedger.Add(LedgerDestination(FRun->Request()), entry, &error) && !error.isEmpty())
        WriteFailed(error);
}

void TRunRecorder::FindDuplicates(const TUploadRequest &request,
                                  std::function<void(QList<int>)> found) {
    const QString destination = LedgerDestination(request);
    // Nothing was sent there before: no file needs its hash before it goes.
    const bool any = !request.AccountID.isEmpty() && FLedger.Holds(destination);
    if (!any) {
        if (OnAlreadySent)
            OnAlreadySent({}); // marks of another destination go
        found({});
        return;
    }
    struct TState {
        QList<int> Already;
        QStringList Paths;
        int Left = 0;
    };
    auto state = std::make_shared<TState>();
    // The count is set before any Hash call because cached hashes answer inside the loop; a
    // counter raised as it went would finish early.
    state->Left = int(request.Files.size());
    if (state->Left == 0) {
        if (OnAlreadySent)
            OnAlreadySent({});
        found({});
        return;
    }
    const QPointer<TRunRecorder> self(this);
    for (int i = 0; i < request.Files.size(); ++i) {
        const QString path = request.Files[i].Path;
        FHashes->Hash(path, [self, state, i, path, destination, found](const QByteArray &sha) {
            if (!self)
                return;
            if (sha.size() == 32 && self->FLedger.Contains(destination, sha)) {
                state->Already << i;
                state->Paths << path;
            }
            if (--state->Left > 0)
                return;
            // Results arrive in queue order with cached ones first, so the indices are sorted
            // before they are handed back.
            std::sort(state->Already.begin(), state->Already.end());
            if (self->OnAlreadySent)
                self->OnAlreadySent(state->Paths);
            found(state->Already);
        });
    }
}

// ---------------------------------------------------------------- at start-up
