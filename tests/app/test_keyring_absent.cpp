// A session bus without any keyring on it: the tokens stay in setting.dat
// and the accounts page says why, once.

#include "KeyringPageTestUtil.h"

using namespace keyringtest;
using namespace logintest;
using namespace Qt::StringLiterals;

namespace {

const auto *const kHome = ::testing::AddGlobalTestEnvironment(new TPrivateHome);

const QString kNoKeyring =
    u"Your sign-ins stay in the settings file, readable by you alone, because the keyring "
    "could not be used: "_s;

TEST_F(KeyringPage, WithoutAKeyringTheTokensStayInTheFileAndThePageSaysWhyOnce) {
    Service(OldForm({u"SBX.alice.1f4e7c"_s}, {u"Alice Finch"_s}, {u"100001"_s}, 1));
    Start();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Tokens(), QStringList{Alice()});
    // The keyring's own words tell what was missing.
    EXPECT_TRUE(KeyringNote().startsWith(kNoKeyring)) << KeyringNote().toStdString();
    EXPECT_TRUE(KeyringNote().contains(u"org.freedesktop.secrets"_s))
        << KeyringNote().toStdString();
    logins = {Bob()};
    Page()->btnAddClick();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(NoticesLogged(), 1);
    EXPECT_TRUE(boxes.Keys.isEmpty());
    Close();
    // The list in its own keys, the tokens with it; the file is the user's alone.
    EXPECT_EQ(AccountLines(),
              (QByteArrayList{"Account.0.Id=100001", "Account.0.Name=Alice Finch",
                              "Account.0.Token=" + Alice().toUtf8(), "Account.1.Id=100002",
                              "Account.1.Name=Bob Marsh", "Account.1.Token=" + Bob().toUtf8(),
                              "Account.Count=2", "LastAccount=2"}));
    EXPECT_EQ(QFile(GlobalSettings()->SettingFilePath()).permissions() & 0x0077, 0);

    // The next start reads them from the file and says so again, once.
    Start();
    EXPECT_EQ(Tokens(), (QStringList{Alice(), Bob()}));
    EXPECT_EQ(Page()->GetSelectedToken(), Bob());
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(KeyringNote().startsWith(kNoKeyring));
}

TEST_F(KeyringPage, AccountsWhoseTokensAreInAnAbsentKeyringStayListed) {
    Service("Account.Count=1\nAccount.0.Id=100001\nAccount.0.Name=Alice Finch\nLastAccount=1\n");
    Start();
    ASSERT_TRUE(WaitFor([&] { return !Store()->Busy(); }));
    EXPECT_EQ(Captions(), QStringList{u"Alice Finch\r\nSign in again"_s});
    EXPECT_TRUE(KeyringNote().startsWith(u"Some sign-ins could not be read from the keyring: "_s))
        << KeyringNote().toStdString();
    EXPECT_TRUE(boxes.Keys.isEmpty());
    Close();
    // Kept for a start that finds the keyring again.
    EXPECT_EQ(AccountLines(), (QByteArrayList{"Account.0.Id=100001", "Account.0.Name=Alice Finch",
                                              "Account.Count=1", "LastAccount=1"}));
}

} // namespace
