// The saved accounts' tokens in a real keyring (gnome-keyring-daemon on a
// session bus of this process's own, unlocked with a test password): saved
// and read back, moved out of an earlier setting.dat, removed with their
// account, a keyring that is locked and stays locked, and a run cut off
// finished with a token the keyring alone holds.

#include "KeyringPageTestUtil.h"
#include "app/uProgress.h"
#include "app/uRunRecord.h"

#include <nlohmann/json.hpp>

using namespace keyringtest;
using namespace logintest;
using namespace Qt::StringLiterals;

namespace {

const auto *const kHome = ::testing::AddGlobalTestEnvironment(new TPrivateHome);

// setting.dat's account lines (sorted) with Alice and Bob saved, Bob chosen.
const QByteArrayList kTwoListed{"Account.0.Id=100001", "Account.0.Name=Alice Finch",
                                "Account.1.Id=100002", "Account.1.Name=Bob Marsh",
                                "Account.Count=2",     "LastAccount=2"};

struct Keyring : KeyringPage {
    TPrivateKeyring &keyring = ProcessKeyring();
    ~Keyring() override {
        main.reset();
        // The next test of this process finds the keyring as it was.
        if (keyring.Locked())
            keyring.Unlock();
        for (const QString &id : keyring.Entries(TTokenStore::KeyringService()).keys()) {
            auto *job = new QKeychain::DeletePasswordJob(TTokenStore::KeyringService());
            job->setKey(id);
            job->start();
        }
        WaitFor([&] { return keyring.Entries(TTokenStore::KeyringService()).isEmpty(); });
    }
    QStringList EntryIds() { return keyring.Entries(TTokenStore::KeyringService()).keys(); }
    // The accounts of the service's first two people as an earlier version
    // stored them.
    QByteArray TwoOld(bool bobsId = true) const {
        return OldForm({u"SBX.alice.1f4e7c"_s, u"SBX.bob.93ac02"_s},
                       {u"Alice Finch"_s, u"Bob Marsh"_s},
                       {u"100001"_s, bobsId ? u"100002"_s : QString()}, 2);
    }
};

TEST_F(Keyring, SignInsAreKeptInTheKeyringAndComeBackAfterTheNames) {
    Service();
    Start();
    logins = {Alice(), Bob()};
    Page()->btnAddClick();
    ASSERT_TRUE(Settled());
    Page()->btnAddClick();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Captions(), (QStringList{u"Alice Finch"_s, u"Bob Marsh"_s}));

    // One entry per account, named by the program and keyed by the profile id.
    const QMap<QString, QString> entries = keyring.Entries(TTokenStore::KeyringService());
    EXPECT_EQ(entries.keys(), (QStringList{svc.Id(0), svc.Id(1)}));
    EXPECT_EQ(entries.value(svc.Id(0)), u"Lumafinch for Facebook"_s);
    EXPECT_EQ(KeyringToken(svc.Id(0)), Alice());
    EXPECT_EQ(KeyringToken(svc.Id(1)), Bob());
    // setting.dat: the list, names and ids, and no token.
    EXPECT_EQ(AccountLines(), kTwoListed);
    EXPECT_FALSE(SettingFile().contains(Alice().toUtf8()));
    EXPECT_FALSE(SettingFile().contains(Bob().toUtf8()));
    EXPECT_TRUE(KeyringNote().isEmpty());

    // The next start shows the names at once; the tokens follow from the
    // keyring, without anything written to it.
    Restart();
    EXPECT_EQ(Captions(), (QStringList{u"Alice Finch"_s, u"Bob Marsh"_s}));
    EXPECT_EQ(Tokens(), (QStringList{QString(), QString()}));
    ASSERT_TRUE(WaitFor([&] { return Tokens() == QStringList{Alice(), Bob()}; }));
    EXPECT_EQ(Page()->GetSelectedToken(), Bob());
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Store()->KeyringWrites(), 0);
    EXPECT_TRUE(KeyringNote().isEmpty());
    EXPECT_TRUE(boxes.Keys.isEmpty());
    // A token never reaches the log.
    EXPECT_FALSE(LogText().contains(Alice()));
}

TEST_F(Keyring, TokensOfAnEarlierSettingFileMoveIntoTheKeyringOnce) {
    // Bob's id was never stored: his token moves once the service told it.
    Service(TwoOld(false));
    Start();
    // The tokens are there at once (the file had them).
    EXPECT_EQ(Tokens(), (QStringList{Alice(), Bob()}));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(EntryIds(), (QStringList{svc.Id(0), svc.Id(1)}));
    EXPECT_EQ(KeyringToken(svc.Id(0)), Alice());
    EXPECT_EQ(KeyringToken(svc.Id(1)), Bob());
    EXPECT_FALSE(SettingFile().contains(Alice().toUtf8()));
    EXPECT_FALSE(SettingFile().contains(Bob().toUtf8()));
    EXPECT_EQ(Setting(u"Token.Count"_s), u"<none>"_s);
    Close();
    const QByteArrayList moved = AccountLines();
    EXPECT_EQ(moved, kTwoListed);

    // A second start changes nothing: neither the file nor the keyring.
    Start();
    ASSERT_TRUE(WaitFor([&] { return Tokens() == QStringList{Alice(), Bob()}; }));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Store()->KeyringWrites(), 0);
    Close();
    EXPECT_EQ(AccountLines(), moved);
    EXPECT_EQ(EntryIds(), (QStringList{svc.Id(0), svc.Id(1)}));
    EXPECT_TRUE(boxes.Keys.isEmpty());
}

TEST_F(Keyring, DeletingAnAccountRemovesItsEntry) {
    Service(TwoOld());
    Start();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(EntryIds(), (QStringList{svc.Id(0), svc.Id(1)}));
    boxes.Answers = {mrYes};
    Page()->lstAccountsItemButtonClick(Page()->AccountItem(0));
    ASSERT_TRUE(WaitFor([&] { return EntryIds() == QStringList{svc.Id(1)}; }));
    EXPECT_EQ(KeyringToken(svc.Id(1)), Bob());
    QString error;
    EXPECT_TRUE(KeyringToken(svc.Id(0), &error).isEmpty()) << error.toStdString();
    EXPECT_FALSE(SettingFile().contains(svc.Id(0).toUtf8()));

    // Deleted while its token is still on its way from the keyring.
    Restart();
    boxes.Answers = {mrYes};
    Page()->lstAccountsItemButtonClick(Page()->AccountItem(0));
    ASSERT_TRUE(WaitFor([&] { return EntryIds().isEmpty(); }));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Page()->AccountCount(), 0);
    Close();
    EXPECT_EQ(AccountLines(), (QByteArrayList{"Account.Count=0", "LastAccount=0"}));
}

TEST_F(Keyring, ALockedKeyringKeepsTheTokensInTheFileAndSaysSoOnce) {
    Service(OldForm({u"SBX.alice.1f4e7c"_s}, {u"Alice Finch"_s}, {u"100001"_s}, 1));
    ASSERT_TRUE(keyring.Lock());
    Start();
    ASSERT_TRUE(Settled());
    // Nothing lost: the token stays in the file, under the list's own keys.
    EXPECT_EQ(Tokens(), QStringList{Alice()});
    EXPECT_EQ(Setting(u"Account.0.Token"_s), Alice());
    EXPECT_EQ(Setting(u"Token.Count"_s), u"<none>"_s);
    // One note with the reason, on the page; no box.
    EXPECT_EQ(KeyringNote(), u"Your sign-ins stay in the settings file, readable by you alone, "
                             "because the keyring could not be used: it is locked and was not "
                             "unlocked."_s);
    EXPECT_TRUE(boxes.Keys.isEmpty());
    // A further sign-in does not ask the keyring again, nor repeat the note.
    logins = {Bob()};
    Page()->btnAddClick();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Setting(u"Account.1.Id"_s), svc.Id(1));
    EXPECT_EQ(Setting(u"Account.1.Token"_s), Bob());
    EXPECT_EQ(Store()->KeyringWrites(), 1);
    EXPECT_EQ(NoticesLogged(), 1);
    EXPECT_TRUE(boxes.Keys.isEmpty());
    EXPECT_TRUE(keyring.Locked());

    // Unlocked at the next start, both move.
    Close();
    ASSERT_TRUE(keyring.Unlock());
    Start();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(EntryIds(), (QStringList{svc.Id(0), svc.Id(1)}));
    EXPECT_FALSE(SettingFile().contains(Alice().toUtf8()));
    EXPECT_FALSE(SettingFile().contains(Bob().toUtf8()));
    EXPECT_TRUE(KeyringNote().isEmpty());
}

TEST_F(Keyring, TokensLockedAwayAskForANewSignIn) {
    Service(TwoOld());
    Start();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(EntryIds(), (QStringList{svc.Id(0), svc.Id(1)}));
    Close();

    // Locked, and the unlock refused: names without tokens, a note, and
    // nothing of the list lost.
    ASSERT_TRUE(keyring.Lock());
    Start();
    ASSERT_TRUE(WaitFor([&] { return !Store()->Busy(); }));
    EXPECT_EQ(Tokens(), (QStringList{QString(), QString()}));
    EXPECT_EQ(Captions(),
              (QStringList{u"Alice Finch\r\nSign in again"_s, u"Bob Marsh\r\nSign in again"_s}));
    EXPECT_EQ(KeyringNote(), u"Some sign-ins could not be read from the keyring: it stayed "
                             "locked, or the entry was removed. Choose such an account to sign "
                             "in again."_s);
    EXPECT_EQ(NoticesLogged(), 1);
    EXPECT_TRUE(boxes.Keys.isEmpty());
    // Next still wants an account with a sign-in.
    EXPECT_TRUE(Page()->GetSelectedToken().isEmpty());

    // Alice signs in again: her item gets the token; the keyring, still
    // locked, refuses it, so it waits in the file.
    logins = {Alice()};
    Page()->AccountItem(0)->SetSelected(true);
    Page()->lstAccountsClick();
    ASSERT_TRUE(WaitFor([&] { return Tokens().first() == Alice(); }));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Captions().first(), u"Alice Finch"_s);
    EXPECT_EQ(Page()->GetSelectedToken(), Alice());
    EXPECT_EQ(Setting(u"Account.0.Token"_s), Alice());
    EXPECT_EQ(Setting(u"Account.1.Id"_s), svc.Id(1));
    EXPECT_EQ(Setting(u"Account.1.Token"_s), u"<none>"_s);
    EXPECT_EQ(NoticesLogged(), 1);
    Close();

    // Unlocked: Bob's token comes back, Alice's moves in again.
    ASSERT_TRUE(keyring.Unlock());
    Start();
    ASSERT_TRUE(WaitFor([&] { return Tokens() == QStringList{Alice(), Bob()}; }));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Store()->KeyringWrites(), 1);
    EXPECT_EQ(KeyringToken(svc.Id(0)), Alice());
    EXPECT_FALSE(SettingFile().contains(Alice().toUtf8()));
    EXPECT_TRUE(KeyringNote().isEmpty());
}

// A Graph run cut off, its account's token in the keyring alone: "Yes" at the next start
// finishes it with that token and the Page's token fetched anew, and neither token is
// written to the run's record, the ledger or setting.dat.
TEST_F(Keyring, AGraphRunCutOffFinishesWithTheTokenFromTheKeyring) {
    svc.Api = sandbox::ProfileApi::Graph;
    Service();
    const QString token = QString::fromStdString(svc.service->IssueGraphToken(
        "alice@example.com",
        {"pages_show_list", "pages_read_engagement", "pages_manage_posts", "publish_video"}));
    Start();
    logins = {token};
    Page()->btnAddClick();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(EntryIds().size(), 1);
    const QString id = EntryIds().first();
    EXPECT_EQ(KeyringToken(id), token);

    const QString harbour = u"10160000000000101"_s;
    const QString springFair = u"10160000000001001"_s;
    TRunRecord record;
    record.Request.AccountID = id;
    record.Request.Destination = {springFair, false, harbour};
    record.Started = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 2; ++i) {
        const QString path = svc.dir.filePath(u"p%1.png"_s.arg(i + 1));
        wiztest::Photo(path, {40, 30}, i ? Qt::darkRed : Qt::darkCyan);
        record.Request.Files.append({path, u"Photo %1\n"_s.arg(i + 1), {}, {}});
    }
    record.Files.resize(2);
    record.Files[0].State = TUploadFileResult::Sent;
    record.Files[0].ID = u"10160000000099999"_s;
    record.OnWire = 1;
    ASSERT_TRUE(SaveRunRecord(record));
    Close();
    ASSERT_FALSE(SettingFile().contains(token.toUtf8()));

    boxes.Answers = {mrYes};
    main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
    ASSERT_TRUE(WaitFor([&] { return main->WizardWindow() == wwFinished; }, 30000))
        << main->WizardWindow();
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.ResumeRun"_s});
    auto *progress = qobject_cast<TfrmProgress *>(main->WizardPage(wwUploading));
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->LogLines().filter(u"Uploading #"_s),
              QStringList{u"Uploading #2 [Photo 2]"_s});
    EXPECT_TRUE(progress->LogLines().contains(
        u"#2 was being sent when the last run stopped: it may appear twice."_s));
    EXPECT_EQ(progress->Outcome().Succeeded, 2);
    const nlohmann::json photos = svc.service->State()["graph"]["photos"];
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0]["caption"], "Photo 2");
    EXPECT_EQ(photos[0]["page"], harbour.toStdString());
    EXPECT_EQ(photos[0]["album"], springFair.toStdString());

    const QByteArray pageToken = QByteArray::fromStdString(
        svc.service->PageToken(token.toStdString(), harbour.toStdString()));
    ASSERT_FALSE(pageToken.isEmpty());
    ASSERT_TRUE(WaitFor([] { return TSendLedger().Count() == 1; }));
    GlobalSettings()->UpdateSettingINI();
    for (const QString &path :
         {RunRecordPath(), TSendLedger().Path(), GlobalSettings()->SettingFilePath()}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains(pageToken)) << path.toStdString();
        EXPECT_FALSE(bytes.contains(token.toUtf8())) << path.toStdString();
    }
}

} // namespace
