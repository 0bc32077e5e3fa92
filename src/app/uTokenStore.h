#pragma once

// Where the saved accounts and their access tokens are kept.
//
// setting.dat holds the account list without tokens:
//   "Account.Count", "Account.<k>.Id" (the profile id, once known),
//   "Account.<k>.Name" (the name last shown), k from 0 in list order, and
//   "LastAccount" (written by the accounts page's choice).
// Each token lives in the desktop's keyring (Secret Service, KWallet, ...)
// through QtKeychain: one entry per account, service "Lumafinch for
// Facebook", key the account's profile id.
//
// A token stays in the file ("Account.<k>.Token", the file readable by its
// owner alone) only while the keyring cannot take it: no keyring answers, it
// refused (locked and not unlocked), the account's id is not known yet, or an
// earlier account of the list has the same id. Files of earlier versions
// ("Token.Count", "Token.<k>", "<token>.name", "<token>.id") are read too
// and rewritten in this form at loading. A token leaves the file only after
// the keyring took it and gave the same token back.
//
// The keyring answers asynchronously (an unlock prompt may wait for the
// person), so loading gives names and ids at once and each token when it
// arrives. Nothing here ever waits for the keyring.

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace QKeychain {
class Job;
}

struct TSavedAccount {
    QString Id;    // profile id; empty until the service told it
    QString Name;  // the name last shown; empty when none is known
    QString Token; // empty while it is to come from the keyring
};

// Why the keyring could not be used, in the words of the language table:
// Text is the key of the notice, Reason the key of the reason or, with an
// empty Reason, Detail is the keyring's own words.
struct TKeyringNotice {
    QString Text;
    QString Reason;
    QString Detail;
    bool IsEmpty() const { return Text.isEmpty(); }
    // The notice in the current language.
    QString ToString() const;
};

class TTokenStore : public QObject {
    Q_OBJECT
public:
    explicit TTokenStore(QObject *parent = nullptr);
    ~TTokenStore() override;

    // The service name of the keyring entries, and the entry of one account.
    static QString KeyringService();
    // The account id of a token this program has seen in this run (loaded,
    // read from the keyring or saved); empty when none. Kept in memory only,
    // for what names an account by id without a token (the run record).
    static QString IdOfToken(const QString &aToken);

    // The saved accounts in list order (either form of the file). Tokens
    // kept in the file come with the list, and move into the keyring; the
    // others are asked of the keyring: OnToken or OnTokenMissing per account,
    // then OnTokensSettled.
    QList<TSavedAccount> Load();
    // Writes the list (and "LastAccount" when lastAccount >= 0). Tokens the
    // keyring holds stay out of the file; others are written to it and handed
    // to the keyring.
    void Save(const QList<TSavedAccount> &accounts, int lastAccount);
    // Removes the keyring entry of an account deleted from the list.
    void Forget(const QString &id);

    // Keyring answers still awaited (tokens asked for, moves under way).
    bool Busy() const;
    // Tokens asked for at loading and not answered yet.
    bool TokensPending() const { return FAsked > 0; }
    // Tokens handed to the keyring by this store (each move writes once).
    int KeyringWrites() const { return FWrites; }
    // The first reason the keyring could not be used; empty while it served.
    const TKeyringNotice &Notice() const { return FNotice; }

    // A token asked for at loading arrived.
    std::function<void(const QString &aId, const QString &aToken)> OnToken;
    // The keyring gave no token for this account.
    std::function<void(const QString &aId)> OnTokenMissing;
    // Every token asked for at loading has been answered.
    std::function<void()> OnTokensSettled;
    // A token moved into the keyring and left the file.
    std::function<void(const QString &aId)> OnTokenMoved;
    // The keyring could not be used; fired once per store.
    std::function<void(const TKeyringNotice &aNotice)> OnKeyringNotice;

private:
    void AskToken(const QString &aId);
    void MoveToKeyring(const QString &aId, const QString &aToken);
    void CheckMoved(const QString &aId, const QString &aToken, quint64 aGeneration);
    void DropFromFile(const QString &aId, const QString &aToken);
    // The keyring failed: tokens stay in the file for the rest of this run.
    void Refuse(const QString &aText, const QKeychain::Job *aJob, const QString &aReason = {});
    void Settle();
    static void WriteList(const QList<TSavedAccount> &accounts, int lastAccount,
                          const QHash<QString, QString> &inKeyring);

    // Tokens the keyring holds, by id (read from it or read back after a move).
    QHash<QString, QString> FInKeyring;
    // Moves under way: id -> token, and a generation to tell a forgotten one.
    QHash<QString, QString> FMoving;
    QHash<QString, quint64> FMoveGeneration;
    // Accounts deleted while their token was asked for: what arrives is
    // nobody's any more.
    QSet<QString> FForgotten;
    quint64 FGeneration = 0;
    int FAsked = 0; // tokens asked for at loading and not answered yet
    int FWrites = 0;
    bool FRefused = false;
    TKeyringNotice FNotice;
};
