/*
 * Keeps the account list in the global settings and each token in the desktop keyring through
 * QtKeychain. A token leaves the file only after a write and a read-back agree. Load reads the
 * list in either file layout, then for each distinct id either asks the keyring for the token or
 * starts moving a file token in: MoveToKeyring, then CheckMoved, then DropFromFile. Save rewrites
 * the list and starts moves for tokens the keyring does not hold yet. Keyring results arrive later
 * through the On callbacks. FInKeyring records what the keyring holds, and generation numbers let
 * Forget or a newer write void an older move's answer.
 */
#include "app/uTokenStore.h"

#include "app/AppShared.h"
#include "framework/RqDebugLog.h"
#include "framework/RqSettings.h"

#include <qt6keychain/keychain.h>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"TokenStore"_s;
const QString kCount = u"Account.Count"_s;

// E.g. k 2 and field "Id" give "Account.2.Id".
QString AccountKey(int k, const QString &field) {
    return u"Account."_s + QString::number(k) + u'.' + field;
}

QString Read(const QString &key) {
    TRqSettings *s = GlobalSettings();
    return s->GetSettingExists(key) ? s->GetSettingString(key) : QString();
}

// An empty value deletes the key instead of storing "", so absent and empty read alike.
void SetOrDelete(TRqSettings *s, const QString &key, const QString &value) {
    if (value.isEmpty())
        s->DeleteSetting(key);
    else
        s->SetSettingstring(key, value);
}

// Write errors are logged and swallowed, so callers go on as if the list were saved.
void Commit(TRqSettings *s) {
    try {
        s->EndUpdate();
    } catch (const std::exception &e) {
        RqDebugLog::Log(kTag,
                        u"The account list could not be saved: "_s + QString::fromUtf8(e.what()));
    }
}

// The entries of earlier versions: tokens in list order, names and ids keyed
// by the token. Accounts deleted then left entries beyond the count.
void DeleteOldForm(TRqSettings *s) {
    // Walks Token.0, Token.1 and on until one is absent, which also reaches entries left beyond
    // Token.Count.
    for (int k = 0; s->GetSettingExists(u"Token."_s + QString::number(k)); ++k) {
        const QString key = u"Token."_s + QString::number(k);
        const QString token = s->GetSettingString(key);
        s->DeleteSetting(key);
        if (!token.isEmpty()) {
            // The name and id entries were keyed by the token's own text.
            s->DeleteSetting(token + u".name"_s);
            s->DeleteSetting(token + u".id"_s);
        }
    }
    s->DeleteSetting(u"Token.Count"_s);
}

// Which text of the language table tells why a keyring job failed.
QString ReasonOf(const QKeychain::Job *job) {
    // Error codes not listed give an empty key, and Refuse then uses the job's own error text as
    // Detail.
    switch (job->error()) {
    case QKeychain::EntryNotFound:
        return u"Account.Keyring.Missing"_s;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return u"Account.Keyring.Locked"_s;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return u"Account.Keyring.None"_s;
    default:
        return {};
    }
}

QKeychain::ReadPasswordJob *NewRead(const QString &id) {
    // Every entry is looked up by account id under the one service name.
    auto *job = new QKeychain::ReadPasswordJob(TTokenStore::KeyringService());
    job->setKey(id);
    return job;
}

} // namespace

QString TKeyringNotice::ToString() const {
    if (IsEmpty())
        return {};
    // Without a Reason key, the keyring's own words in Detail fill the notice's argument.
    const QString reason = Reason.isEmpty() ? Detail : AppText(Reason);
    return AppText(Text, {reason});
}

TTokenStore::TTokenStore(QObject *parent) : QObject(parent) {}

TTokenStore::~TTokenStore() = default;

QString TTokenStore::KeyringService() {
    return u"Lumafinch for Facebook"_s;
}

bool TTokenStore::Busy() const {
    // Counts both unanswered reads and moves not yet read back.
    return FAsked > 0 || !FMoving.isEmpty();
}

// ---------------------------------------------------------------- the file

namespace {

QHash<QString, QString> &KnownIds() {
    // Static, so shared by every TTokenStore of the process and kept in memory only. A later id
    // for the same token replaces the earlier one.
    static QHash<QString, QString> ids; // token -> account id, this run only
    return ids;
}

void RememberId(const QString &aId, const QString &aToken) {
    // A pair with an empty side is not remembered.
    if (!aId.isEmpty() && !aToken.isEmpty())
        KnownIds().insert(aToken, aId);
}

} // namespace

QString TTokenStore::IdOfToken(const QString &aToken) {
    return KnownIds().value(aToken);
}

QList<TSavedAccount> TTokenStore::Load() {
    TRqSettings *s = GlobalSettings();
    QList<TSavedAccount> list;
    // The current layout wins; the old Token keys are read only when Account.Count is absent.
    if (s->GetSettingExists(kCount)) {
        const int count = s->GetSettingInteger(kCount);
        for (int k = 0; k < count; ++k) {
            const TSavedAccount a{Read(AccountKey(k, u"Id"_s)), Read(AccountKey(k, u"Name"_s)),
                                  Read(AccountKey(k, u"Token"_s))};
            // A row with neither id nor token, e.g. one holding only a name, is dropped.
            if (!a.Id.isEmpty() || !a.Token.isEmpty())
                list << a;
        }
    } else if (s->GetSettingExists(u"Token.Count"_s)) {
        const int count = s->GetSettingInteger(u"Token.Count"_s);
        for (int k = 0; k < count; ++k) {
            const QString token = Read(u"Token."_s + QString::number(k));
            if (!token.isEmpty())
                list << TSavedAccount{Read(token + u".id"_s), Read(token + u".name"_s), token};
        }
        // The list gets its own keys now; its tokens stay in the file until
        // the keyring has them.
        WriteList(list, -1, FInKeyring);
        RqDebugLog::Log(kTag,
                        u"Accounts of an earlier version read: "_s + QString::number(list.size()));
    }
    QSet<QString> seen;
    for (const TSavedAccount &a : std::as_const(list)) {
        if (a.Id.isEmpty())
            RqDebugLog::Log(kTag, u"An account whose id is not known yet keeps its token in "
                                  u"the settings file for now."_s);
        // Only the first account of an id is asked for or moved, matching WriteList's owner rule.
        // Accounts without an id keep their token in the file.
        if (a.Id.isEmpty() || seen.contains(a.Id))
            continue;
        seen.insert(a.Id);
        RememberId(a.Id, a.Token);
        if (a.Token.isEmpty())
            AskToken(a.Id);
        else
            MoveToKeyring(a.Id, a.Token);
    }
    return list;
}

// Writes every row, clears leftover rows past the count, removes the old layout and commits, all
// in one update.
void TTokenStore::WriteList(const QList<TSavedAccount> &accounts, int lastAccount,
                            const QHash<QString, QString> &inKeyring) {
    TRqSettings *s = GlobalSettings();
    s->BeginUpdate();
    s->SetSettingInteger(kCount, int(accounts.size()));
    QSet<QString> seen;
    for (int k = 0; k < accounts.size(); ++k) {
        const TSavedAccount &a = accounts.at(k);
        SetOrDelete(s, AccountKey(k, u"Id"_s), a.Id);
        SetOrDelete(s, AccountKey(k, u"Name"_s), a.Name);
        // The first account of an id owns its keyring entry.
        const bool owner = !a.Id.isEmpty() && !seen.contains(a.Id);
        if (owner)
            seen.insert(a.Id);
        // The token is left out of the file only when this row owns the id and FInKeyring holds
        // exactly this token; a second row with the same id always keeps its token in the file.
        const bool kept = owner && !a.Token.isEmpty() && inKeyring.value(a.Id) == a.Token;
        SetOrDelete(s, AccountKey(k, u"Token"_s), kept ? QString() : a.Token);
    }
    // Entries beyond the count belong to accounts deleted since.
    for (int k = int(accounts.size());; ++k) {
        const QStringList keys{AccountKey(k, u"Id"_s), AccountKey(k, u"Name"_s),
                               AccountKey(k, u"Token"_s)};
        bool any = false;
        for (const QString &key : keys) {
            if (s->GetSettingExists(key)) {
                s->DeleteSetting(key);
                any = true;
            }
        }
        if (!any)
            break;
    }
    DeleteOldForm(s);
    if (lastAccount >= 0)
        s->SetSettingInteger(u"LastAccount"_s, lastAccount);
    Commit(s);
}

void TTokenStore::Save(const QList<TSavedAccount> &accounts, int lastAccount) {
    // Ids are remembered for every row, owners or not.
    for (const TSavedAccount &a : accounts)
        RememberId(a.Id, a.Token);
    WriteList(accounts, lastAccount, FInKeyring);
    QSet<QString> seen;
    for (const TSavedAccount &a : accounts) {
        if (a.Id.isEmpty() || seen.contains(a.Id))
            continue;
        seen.insert(a.Id);
        // Skips tokens the keyring already holds; MoveToKeyring itself skips a move of the same
        // token already under way.
        if (!a.Token.isEmpty() && FInKeyring.value(a.Id) != a.Token)
            MoveToKeyring(a.Id, a.Token);
    }
}

void TTokenStore::DropFromFile(const QString &aId, const QString &aToken) {
    TRqSettings *s = GlobalSettings();
    // A missing count means no rows, so nothing is removed.
    const int count = s->GetSettingExists(kCount) ? s->GetSettingInteger(kCount) : 0;
    for (int k = 0; k < count; ++k) {
        if (Read(AccountKey(k, u"Id"_s)) != aId)
            continue;
        // Only the first account of an id has its token in the keyring.
        if (Read(AccountKey(k, u"Token"_s)) == aToken) {
            s->BeginUpdate();
            // Removed only if the file still holds the checked token, so a token saved again since
            // the check stays.
            s->DeleteSetting(AccountKey(k, u"Token"_s));
            Commit(s);
        }
        return;
    }
}

// ---------------------------------------------------------------- the keyring

void TTokenStore::AskToken(const QString &aId) {
    // Counted before the job starts, so Settle runs only after the last outstanding read answers.
    ++FAsked;
    QKeychain::ReadPasswordJob *job = NewRead(aId);
    connect(job, &QKeychain::Job::finished, this, [this, aId](QKeychain::Job *j) {
        --FAsked;
        // On an error the text is empty, so the failure branch below is taken.
        const QString token = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
        if (FForgotten.contains(aId)) {
            // Deleted meanwhile.
        } else if (j->error() == QKeychain::NoError && !token.isEmpty()) {
            // Recorded so WriteList leaves this token out of the file from now on.
            FInKeyring.insert(aId, token);
            RememberId(aId, token);
            if (OnToken)
                OnToken(aId, token);
        } else {
            RqDebugLog::Log(kTag, u"The keyring gave no token for account "_s + aId + u": "_s +
                                      j->errorString());
            if (j->error() == QKeychain::EntryNotFound) {
                // The keyring answered: locked and not unlocked, or the entry
                // was removed. Later writes may still succeed (and ask again).
                if (FNotice.IsEmpty()) {
                    // Unlike Refuse, this leaves FRefused false, so MoveToKeyring still writes
                    // later.
                    FNotice = {u"Account.Keyring.NotRead"_s, u"Account.Keyring.Missing"_s, {}};
                    if (OnKeyringNotice)
                        OnKeyringNotice(FNotice);
                }
            } else {
                Refuse(u"Account.Keyring.NotRead"_s, j);
            }
            // Fired for every failed read, after any notice, so a listener has seen the notice
            // first.
            if (OnTokenMissing)
                OnTokenMissing(aId);
        }
        // Also runs when the last answer was for a forgotten account.
        if (FAsked == 0)
            Settle();
    });
    job->start();
}

void TTokenStore::Settle() {
    if (OnTokensSettled)
        OnTokensSettled();
}

void TTokenStore::MoveToKeyring(const QString &aId, const QString &aToken) {
    // After a refusal nothing more is written. A move of the same token already under way is not
    // repeated, but a different token for the id starts a new move.
    if (FRefused || FMoving.value(aId) == aToken)
        return;
    // A new move revives an id forgotten earlier, so a token read for it afterwards is handled
    // again.
    FForgotten.remove(aId);
    FMoving.insert(aId, aToken);
    // Each move gets a fresh number, and an answer whose number no longer matches is dropped. E.g.
    // moves 3 then 4 for one id leave only move 4's answers to act.
    const quint64 generation = ++FGeneration;
    FMoveGeneration.insert(aId, generation);
    auto *job = new QKeychain::WritePasswordJob(KeyringService());
    job->setKey(aId);
    job->setTextData(aToken);
    // Counts every write started, including ones that later fail.
    ++FWrites;
    connect(job, &QKeychain::Job::finished, this,
            [this, aId, aToken, generation](QKeychain::Job *j) {
                if (FMoveGeneration.value(aId) != generation)
                    return; // forgotten or written again since
                if (j->error() != QKeychain::NoError) {
                    // Clearing FMoving lets Busy become false; the id stays out of FInKeyring, so
                    // its token stays in the file.
                    FMoving.remove(aId);
                    RqDebugLog::Log(kTag, u"The keyring did not take the token of account "_s +
                                              aId + u": "_s + j->errorString());
                    Refuse(u"Account.Keyring.InFile"_s, j);
                    return;
                }
                // A successful write is not enough: the entry is read back before the file copy is
                // removed.
                CheckMoved(aId, aToken, generation);
            });
    job->start();
}

void TTokenStore::CheckMoved(const QString &aId, const QString &aToken, quint64 aGeneration) {
    QKeychain::ReadPasswordJob *job = NewRead(aId);
    connect(
        job, &QKeychain::Job::finished, this, [this, aId, aToken, aGeneration](QKeychain::Job *j) {
            // Checked again because Forget or a newer move may come between the write and the
            // read-back.
            if (FMoveGeneration.value(aId) != aGeneration)
                return;
            FMoving.remove(aId);
            FMoveGeneration.remove(aId);
            const QString back = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
            if (j->error() != QKeychain::NoError || back != aToken) {
                RqDebugLog::Log(
                    kTag, u"The keyring did not give back the token of account "_s + aId + u": "_s +
                              (j->error() != QKeychain::NoError ? j->errorString()
                                                                : u"a different value"_s));
                if (j->error() != QKeychain::NoError)
                    Refuse(u"Account.Keyring.InFile"_s, j);
                else
                    Refuse(u"Account.Keyring.InFile"_s, nullptr, u"Account.Keyring.Differs"_s);
                return;
            }
            FInKeyring.insert(aId, aToken);
            // FInKeyring is set first, so the next WriteList also leaves the token out.
            DropFromFile(aId, aToken);
            RqDebugLog::Log(kTag,
                            u"The token of account "_s + aId + u" is kept in the keyring now."_s);
            if (OnTokenMoved)
                OnTokenMoved(aId);
        });
    job->start();
}

void TTokenStore::Forget(const QString &aId) {
    if (aId.isEmpty())
        return;
    // Clears every trace of the id, so reads and moves for it still under way are dropped when
    // they answer.
    FInKeyring.remove(aId);
    FForgotten.insert(aId);
    FMoving.remove(aId);
    FMoveGeneration.remove(aId);
    auto *job = new QKeychain::DeletePasswordJob(KeyringService());
    job->setKey(aId);
    connect(job, &QKeychain::Job::finished, this, [aId](QKeychain::Job *j) {
        // A missing entry is not logged.
        if (j->error() != QKeychain::NoError && j->error() != QKeychain::EntryNotFound)
            RqDebugLog::Log(kTag, u"The keyring entry of account "_s + aId +
                                      u" was not removed: "_s + j->errorString());
    });
    job->start();
}

void TTokenStore::Refuse(const QString &aText, const QKeychain::Job *aJob, const QString &aReason) {
    // FRefused is set on every call, but only the first notice is kept and announced.
    FRefused = true;
    if (!FNotice.IsEmpty())
        return;
    FNotice.Text = aText;
    // With a job the reason follows its error code; without one it is aReason.
    FNotice.Reason = aJob ? ReasonOf(aJob) : aReason;
    if (FNotice.Reason.isEmpty() && aJob)
        FNotice.Detail = aJob->errorString();
    if (OnKeyringNotice)
        OnKeyringNotice(FNotice);
}
