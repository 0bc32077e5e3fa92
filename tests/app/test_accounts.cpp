// The accounts page at the wizard's accounts step, against the stand-in
// service: the stored list, adding, deleting, the picture and name refresh,
// the selection kept across starts, and what stays on disk.

#include "AccountPageTestUtil.h"
#include "LoginTestUtil.h"
#include "app/uAccountInfo.h"
#include "app/uLogin.h"
#include "app/uMain.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"
#include "net/SingleDownloader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>

#include <gtest/gtest.h>

using namespace logintest;
using namespace Qt::StringLiterals;

namespace {

const auto *const kHome = ::testing::AddGlobalTestEnvironment(new TPrivateHome);

const QString kGone = u"SBX.gone.5e1d"_s; // a token the service does not know

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Accounts : ::testing::Test {
    TServiceEnv svc;
    wiztest::TBoxes boxes;
    QStringList logins; // what the next sign-ins give
    int loginsAsked = 0;
    TLoginRoutine oldLogin;
    std::unique_ptr<TDornFBUMainForm> main;

    Accounts() {
        oldLogin = RqSetLoginRoutine([this](QWidget *) {
            ++loginsAsked;
            return logins.isEmpty() ? QString() : logins.takeFirst();
        });
    }
    ~Accounts() override {
        main.reset();
        RqSetLoginRoutine(oldLogin);
    }

    // The service, and the user's setting.dat holding extra lines.
    void Service(const QByteArray &extra = {}) { ASSERT_TRUE(svc.Start(extra)); }
    QString Alice() const { return svc.Token(0); }
    QString Bob() const { return svc.Token(1); }

    // The program at the accounts step; the page as it was just loaded.
    TfrmAccountInfo *Start() {
        main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
        main->ShowWindow(wwAccounts);
        return Page();
    }
    // Closes the program (the page saves) and starts it again.
    TfrmAccountInfo *Restart() {
        main.reset();
        GlobalSettings()->UpdateSettingINI();
        return Start();
    }
    TfrmAccountInfo *Page() const {
        return main ? qobject_cast<TfrmAccountInfo *>(main->Page(wwAccounts)) : nullptr;
    }
    // Until both background chains have run out.
    bool Settled() {
        TfrmAccountInfo *p = Page();
        return WaitFor([&] { return !p->sd->Busy() && Idle(); }) && (RunEventsFor(150), true) &&
               WaitFor([&] { return !p->sd->Busy() && Idle(); });
    }
    bool Idle() {
        TfrmAccountInfo *p = Page();
        for (int i = 0; i < p->AccountCount(); ++i) {
            const QString c = p->AccountItem(i)->Caption();
            if (c == u"Loading account info..."_s)
                return false;
        }
        return true;
    }
    QStringList Captions() const { return accountpage::Captions(Page()); }
    QStringList Tokens() const { return accountpage::Tokens(Page()); }
    QString Setting(const QString &key) const { return accountpage::Setting(key); }
    QByteArray SettingFile() const { return accountpage::SettingFile(); }
    void Select(int account) {
        Page()->AccountItem(account)->SetSelected(true);
        Page()->lstAccountsClick();
    }
    // Three stored accounts with names; the third is not known to the service.
    static QByteArray Three(const QString &a, const QString &b, const QString &c, int last) {
        return QStringLiteral("Token.Count=3\nToken.0=%1\nToken.1=%2\nToken.2=%3\n"
                              "%1.name=A\n%2.name=B\n%3.name=C\nLastAccount=%4\n")
            .arg(a, b, c)
            .arg(last)
            .toUtf8();
    }
};

TEST_F(Accounts, NoStoredAccountsShowsTheAddItemSelected) {
    Service();
    TfrmAccountInfo *page = Start();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->lstAccounts->Items().Count(), 1);
    EXPECT_EQ(page->AccountCount(), 0);
    EXPECT_EQ(page->lstAccounts->Selected(), page->AddItem());
    EXPECT_EQ(page->AddItem()->Caption(), u"Click here to login a new account."_s);
    EXPECT_TRUE(page->AddItem()->FileName().endsWith(u"/res/user.png"_s));
    EXPECT_TRUE(page->GetSelectedToken().isEmpty());
    // Next refuses while the add item is chosen.
    main->btnNextClick();
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.Account"_s});
    // A click on the add item signs in; a sign-in that gives nothing adds nothing.
    page->lstAccountsClick();
    EXPECT_EQ(loginsAsked, 1);
    EXPECT_EQ(page->AccountCount(), 0);
}

TEST_F(Accounts, SigningInAddsTheAccountOnceWithNameAndPicture) {
    Service();
    TfrmAccountInfo *page = Start();
    logins = {Alice(), Alice(), QString()};
    page->btnAddClick();
    page->btnAddClick(); // the same token again
    page->btnAddClick(); // a login that gave nothing
    EXPECT_EQ(loginsAsked, 3);
    ASSERT_EQ(Tokens(), QStringList{Alice()});
    // Saved at once, before the program ends (no keyring answers here, so
    // the token stays in the file).
    EXPECT_EQ(Setting(u"Account.Count"_s), u"1"_s);
    EXPECT_EQ(Setting(u"Account.0.Token"_s), Alice());
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Captions(), QStringList{u"Alice Finch"_s});
    const QString picture = page->GetUserPicturePath(Alice());
    ASSERT_TRUE(WaitFor([&] { return page->AccountItem(0)->FileName() == picture; }));
    EXPECT_FALSE(QImage(picture).isNull());
    // The cache file does not show the token.
    EXPECT_FALSE(picture.contains(Alice()));
    EXPECT_EQ(page->AccountItem(0), page->lstAccounts->Selected());
    EXPECT_EQ(page->GetSelectedToken(), Alice());
    // The add item stays last.
    const TPtSection *section = page->lstAccounts->Sections().GetSection(0);
    EXPECT_EQ(page->lstAccounts->Items().GetItem(section->Items().last()), page->AddItem());
    EXPECT_EQ(Setting(u"Account.0.Name"_s), u"Alice Finch"_s);
    EXPECT_EQ(Setting(u"Account.0.Id"_s), svc.Id(0));
    // The page says once why the token is not in the keyring.
    EXPECT_TRUE(page->lblKeyring->text().startsWith(
        u"Your sign-ins stay in the settings file, readable by you alone, because the keyring "
        "could not be used: "_s))
        << page->lblKeyring->text().toStdString();
    EXPECT_FALSE(page->lblKeyring->isHidden());
}

TEST_F(Accounts, TheSelectedAccountIsSelectedAtTheNextStart) {
    Service(Three(u"SBX.alice.1f4e7c"_s, u"SBX.bob.93ac02"_s, kGone, 0));
    Start();
    Select(1);
    Restart();
    EXPECT_EQ(Page()->GetSelectedToken(), Bob());
    EXPECT_EQ(Setting(u"LastAccount"_s), u"2"_s);
}

TEST_F(Accounts, DeletingKeepsTheSelectionOnTheRightPerson) {
    const struct {
        const char *what;
        int accounts;     // stored accounts (TA, TB, TC); TB is selected at the start
        int pressed;      // account the pointer pressed before its mark (-1: none)
        int remove;       // account deleted (the delete mark, answered Yes)
        int select;       // account selected afterwards (-1: none)
        bool closeAtOnce; // the program ends before the page re-sorts
        int nextStart;    // account selected at the next start (-1: the add item)
    } cases[] = {
        // The selection moves to the account that took the deleted one's place.
        {"selected account deleted, program closed at once", 3, -1, 1, -1, true, 1},
        {"selected account deleted, list re-sorted", 3, -1, 1, -1, false, 1},
        {"first deleted, then the second selected", 3, -1, 0, 0, false, 0},
        {"first deleted, then the third selected", 3, -1, 0, 1, false, 1},
        // A press on an item's mark selects the item first: the account left is chosen.
        {"first of two deleted by its mark", 2, 0, 0, -1, false, 0},
        // Deleting another account keeps the one chosen.
        {"first of two deleted with the keyboard", 2, -1, 0, -1, false, 0},
        {"last of two deleted by its mark", 2, 1, 1, -1, false, 0},
        {"only account deleted", 1, 0, 0, -1, false, -1},
    };
    Service();
    int asked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList tokens = QStringList{u"TA"_s, u"TB"_s, u"TC"_s}.mid(0, c.accounts);
        GlobalSettings()->BeginUpdate();
        // The list as this version stores it without a keyring.
        GlobalSettings()->SetSettingInteger(u"Account.Count"_s, c.accounts);
        for (int k = 0; k < c.accounts; ++k) {
            const QString at = u"Account."_s + QString::number(k);
            GlobalSettings()->SetSettingstring(at + u".Token"_s, tokens.at(k));
            GlobalSettings()->SetSettingstring(at + u".Name"_s, QString(QChar(u'A' + k)));
        }
        GlobalSettings()->SetSettingInteger(u"LastAccount"_s, std::min(c.accounts, 2));
        GlobalSettings()->EndUpdate();
        TfrmAccountInfo *page = Start();
        ASSERT_EQ(page->GetSelectedToken(), tokens.at(std::min(c.accounts, 2) - 1));
        if (c.pressed >= 0)
            page->AccountItem(c.pressed)->SetSelected(true);
        QStringList left = tokens;
        boxes.Answers = {mrYes};
        page->lstAccountsItemButtonClick(page->AccountItem(c.remove));
        ++asked;
        left.removeAt(c.remove);
        ASSERT_EQ(Tokens(), left);
        if (!c.closeAtOnce) {
            ASSERT_TRUE(WaitFor([&] { return page->lstAccounts->Selected() != nullptr; }));
            RunEventsFor(150); // the re-sort
        }
        if (c.select >= 0)
            Select(c.select);
        Restart();
        EXPECT_EQ(Page()->GetSelectedToken(), c.nextStart < 0 ? QString() : left.at(c.nextStart));
        main.reset();
    }
    EXPECT_EQ(boxes.Keys.count(u"MsgBox.DeleteAccount"_s), asked);
}

TEST_F(Accounts, TheKeyboardDeletesAndSignsIn) {
    Service(Three(u"TA"_s, u"TB"_s, u"TC"_s, 2));
    TfrmAccountInfo *page = Start();
    TPtListview *lv = page->lstAccounts;
    const auto key = [lv](int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(lv, &e);
    };
    // Delete asks about the focused account, not the selected one.
    key(Qt::Key_Home);
    ASSERT_EQ(lv->FocusedItem(), page->AccountItem(0));
    boxes.Answers = {mrNo};
    key(Qt::Key_Delete);
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.DeleteAccount"_s});
    EXPECT_EQ(Tokens(), (QStringList{u"TA"_s, u"TB"_s, u"TC"_s}));
    boxes.Answers = {mrYes};
    key(Qt::Key_Delete);
    EXPECT_EQ(Tokens(), (QStringList{u"TB"_s, u"TC"_s}));
    EXPECT_EQ(page->GetSelectedToken(), u"TB"_s);
    // Space chooses an account; Enter on the add item signs in.
    key(Qt::Key_End);
    key(Qt::Key_Up);
    key(Qt::Key_Space);
    EXPECT_EQ(page->GetSelectedToken(), u"TC"_s);
    key(Qt::Key_End);
    EXPECT_EQ(lv->FocusedItem(), page->AddItem());
    key(Qt::Key_Delete); // the add item has nothing to delete
    EXPECT_EQ(boxes.Keys.size(), 2);
    key(Qt::Key_Return);
    EXPECT_EQ(loginsAsked, 1);
}

TEST_F(Accounts, AnsweringNoKeepsTheAccount) {
    Service(Three(u"TA"_s, u"TB"_s, u"TC"_s, 1));
    TfrmAccountInfo *page = Start();
    boxes.Answers = {mrNo};
    page->lstAccountsItemButtonClick(page->AccountItem(0));
    EXPECT_EQ(Tokens(), (QStringList{u"TA"_s, u"TB"_s, u"TC"_s}));
}

TEST_F(Accounts, ADeletedAccountLeavesNothingOnDisk) {
    // An older version left a deleted account's token and name beyond the count.
    Service(u"Token.Count=2\nToken.0=%1\nToken.1=%2\nToken.2=SBX.old.77\n%1.name=A\n%2.name=B\n"
            "SBX.old.77.name=Old Person\n"_s.arg(u"SBX.alice.1f4e7c"_s, u"SBX.bob.93ac02"_s)
                .toUtf8());
    // A picture an earlier version cached under the token's own name.
    const QString legacy = TfrmAccountInfo::LegacyPicturePath(Bob());
    QDir().mkpath(QFileInfo(legacy).absolutePath());
    QImage old(20, 20, QImage::Format_RGB32);
    old.fill(Qt::blue);
    ASSERT_TRUE(old.save(legacy, "JPEG"));
    TfrmAccountInfo *page = Start();
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(QFile::exists(legacy));
    const QString bobPicture = page->GetUserPicturePath(Bob());
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(bobPicture); }));
    boxes.Answers = {mrYes};
    page->lstAccountsItemButtonClick(page->AccountItem(1));
    const QByteArray file = SettingFile();
    EXPECT_FALSE(file.contains(Bob().toUtf8())) << file.toStdString();
    EXPECT_FALSE(file.contains("Marsh"));
    EXPECT_FALSE(file.contains("SBX.old.77"));
    EXPECT_TRUE(file.contains(Alice().toUtf8()));
    EXPECT_FALSE(QFile::exists(bobPicture));
    EXPECT_TRUE(QFile::exists(page->GetUserPicturePath(Alice())));
    // Nothing in the data folder is named after a token.
    const QStringList files = QDir(GlobalSettings()->UserDataPath()).entryList(QDir::Files);
    for (const QString &f : files)
        EXPECT_FALSE(f.contains(u"SBX."_s)) << f.toStdString();
}

TEST_F(Accounts, StoredNamesFirstThenTheServicesNames) {
    Service(u"Token.Count=2\nToken.0=%1\nToken.1=%2\n%1.name=Old Alice\n%2.name=Old Bob\n"_s
                .arg(u"SBX.alice.1f4e7c"_s, u"SBX.bob.93ac02"_s)
                .toUtf8());
    Start();
    EXPECT_EQ(Captions(), (QStringList{u"Old Alice"_s, u"Old Bob"_s}));
    ASSERT_TRUE(WaitFor([&] {
        return Captions() == QStringList{u"Alice Finch"_s, u"Bob Marsh"_s};
    })) << Captions().join(u',').toStdString();
    EXPECT_EQ(Setting(u"Account.1.Name"_s), u"Bob Marsh"_s);
    EXPECT_EQ(Setting(u"Account.1.Id"_s), svc.Id(1));
}

TEST_F(Accounts, ACaptionIsNeverReplacedByBlankText) {
    Service(
        u"Token.Count=1\nToken.0=%1\n%1.name=Old Alice\n"_s.arg(u"SBX.alice.1f4e7c"_s).toUtf8());
    TfrmAccountInfo *page = Start();
    ASSERT_TRUE(WaitFor([&] { return Captions() == QStringList{u"Alice Finch"_s}; }));
    // Further profile answers, fed to the name client without a request.
    page->fbGetName->OnBeforeHTMLRequest = [](const QString &, const QString &, bool,
                                              const QStringList &, const QString &, const QString &,
                                              bool &Default) { Default = false; };
    const struct {
        const char *answer;
        const char *caption;
    } cases[] = {
        {R"({"id":"100001","name":"Alice F.","first_name":"","last_name":""})", "Alice F."},
        {R"({"id":"100001","first_name":"Al","last_name":""})", "Al"},
        {R"({"id":"100001","name":"","first_name":"","last_name":""})", "Al"},
        {R"({"id":"100001"})", "Al"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        page->fbGetName->DownloaderDoneString(nullptr, QString::fromUtf8(c.answer));
        EXPECT_EQ(Captions(), QStringList{QString::fromUtf8(c.caption)});
        EXPECT_EQ(Setting(u"Account.0.Name"_s), QString::fromUtf8(c.caption));
    }
}

TEST_F(Accounts, ARefusedTokenIsMarkedAndTheOthersStillRefresh) {
    // The third account's name was never learnt.
    const QString nameless = u"SBX.gone.77aa"_s;
    Service(u"Token.Count=3\nToken.0=%1\nToken.1=%2\nToken.2=%3\n%1.name=Gone Person\n"
            "%2.name=Old Bob\n"_s.arg(kGone, u"SBX.bob.93ac02"_s, nameless)
                .toUtf8());
    // The refused account's picture from an earlier run.
    const QString path = TfrmAccountInfo::GetUserPicturePath(kGone);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage old(48, 48, QImage::Format_RGB32);
    old.fill(Qt::darkRed);
    ASSERT_TRUE(old.save(path, "JPEG"));
    TfrmAccountInfo *page = Start();
    const QByteArray before = ReadAll(path);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return Captions().value(1) == u"Bob Marsh"_s; }))
        << Captions().join(u',').toStdString();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(TfrmAccountInfo::NeedsSignIn(page->AccountItem(0)));
    EXPECT_EQ(page->AccountItem(0)->Caption(), u"Gone Person\r\nSign in again"_s);
    EXPECT_EQ(page->AccountItem(0)->FileName(), path);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(page->AccountItem(2)->Caption(), u"Sign in again"_s);
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(page->GetUserPicturePath(Bob())); }));
    // The stored list is as it was, names included; the loading text is no name.
    main.reset();
    EXPECT_EQ(Setting(u"Account.Count"_s), u"3"_s);
    EXPECT_EQ(Setting(u"Account.0.Token"_s), kGone);
    EXPECT_EQ(Setting(u"Account.0.Name"_s), u"Gone Person"_s);
    EXPECT_EQ(Setting(u"Account.2.Token"_s), nameless);
    EXPECT_EQ(Setting(u"Account.2.Name"_s), u"<none>"_s);
}

TEST_F(Accounts, SigningInAgainReplacesTheTokenOfTheSamePerson) {
    Service(u"Token.Count=2\nToken.0=%1\nToken.1=%2\n%1.name=Alice Finch\n%1.id=100001\n"
            "%2.name=Bob Marsh\n"_s.arg(kGone, u"SBX.bob.93ac02"_s)
                .toUtf8());
    TfrmAccountInfo *page = Start();
    ASSERT_TRUE(WaitFor([&] { return TfrmAccountInfo::NeedsSignIn(page->AccountItem(0)); }));
    // A sign-in as someone listed already selects that account and changes nothing.
    logins = {Bob(), Alice()};
    Select(0);
    EXPECT_EQ(Tokens(), (QStringList{kGone, Bob()}));
    EXPECT_EQ(page->GetSelectedToken(), Bob());
    // The refused account's own person signs in: the new token takes its place.
    Select(0);
    ASSERT_TRUE(WaitFor([&] { return Tokens().value(0) == Alice(); }))
        << Tokens().join(u',').toStdString();
    EXPECT_EQ(Tokens(), (QStringList{Alice(), Bob()}));
    EXPECT_FALSE(TfrmAccountInfo::NeedsSignIn(page->AccountItem(0)));
    EXPECT_EQ(page->AccountItem(0)->Caption(), u"Alice Finch"_s);
    EXPECT_EQ(page->GetSelectedToken(), Alice());
    EXPECT_EQ(Setting(u"Account.0.Token"_s), Alice());
    EXPECT_FALSE(SettingFile().contains(kGone.toUtf8()));
}

TEST_F(Accounts, ClicksOnAMarkedAccount) {
    Service(u"Token.Count=1\nToken.0=%1\n%1.name=Gone Person\n"_s.arg(kGone).toUtf8());
    TfrmAccountInfo *page = Start();
    ASSERT_TRUE(wiztest::ShownAndActive(main.get()));
    ASSERT_TRUE(WaitFor([&] { return TfrmAccountInfo::NeedsSignIn(page->AccountItem(0)); }));
    ASSERT_TRUE(WaitFor([&] { return !page->AccountItem(0)->PictureRect().isEmpty(); }));
    const QRect picture = page->AccountItem(0)->PictureRect();
    // The picture signs in again (the sign-in gives nothing here).
    QTest::mouseClick(page->lstAccounts, Qt::LeftButton, {}, picture.center());
    EXPECT_EQ(loginsAsked, 1);
    EXPECT_TRUE(boxes.Keys.isEmpty());
    // The delete mark only asks to delete.
    boxes.Answers = {mrNo};
    QTest::mouseClick(page->lstAccounts, Qt::LeftButton, {}, picture.topRight() + QPoint(-4, 4));
    EXPECT_EQ(loginsAsked, 1);
    EXPECT_EQ(boxes.Keys, QStringList{u"MsgBox.DeleteAccount"_s});
    EXPECT_EQ(Tokens(), QStringList{kGone});
}

TEST_F(Accounts, SigningInAgainAsAnotherPersonAddsAnAccount) {
    Service(
        u"Token.Count=1\nToken.0=%1\n%1.name=Alice Finch\n%1.id=100001\n"_s.arg(kGone).toUtf8());
    TfrmAccountInfo *page = Start();
    ASSERT_TRUE(WaitFor([&] { return TfrmAccountInfo::NeedsSignIn(page->AccountItem(0)); }));
    logins = {u"SBX.bob.93ac02"_s};
    Select(0);
    ASSERT_TRUE(WaitFor([&] { return page->AccountCount() == 2; }));
    EXPECT_EQ(Tokens(), (QStringList{kGone, Bob()}));
    EXPECT_TRUE(TfrmAccountInfo::NeedsSignIn(page->AccountItem(0)));
    EXPECT_EQ(page->GetSelectedToken(), Bob());
}

TEST_F(Accounts, ATokenThatLooksLikeAPathStaysInTheDataFolder) {
    const QString evil = u"../../../escaped"_s;
    Service(u"Token.Count=2\nToken.0=%1\nToken.1=a/b\n"_s.arg(evil).toUtf8());
    TfrmAccountInfo *page = Start();
    ASSERT_TRUE(Settled());
    const QString data = GlobalSettings()->UserDataPath();
    for (const QString &token : {evil, u"a/b"_s}) {
        const QString path = page->GetUserPicturePath(token);
        EXPECT_EQ(QFileInfo(path).absolutePath() + u'/', data) << path.toStdString();
    }
    // Nothing anywhere in the test's folders is named after the token.
    QDirIterator it2(svc.env->dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it2.hasNext()) {
        const QString f = it2.next();
        EXPECT_FALSE(f.contains(u"escaped"_s)) << f.toStdString();
    }
    EXPECT_FALSE(QFile::exists(data + evil + u".jpg"_s));
    EXPECT_FALSE(QFile::exists(data + u"a/b.jpg"_s));
    // The accounts stay listed all the same.
    EXPECT_EQ(Tokens(), (QStringList{evil, u"a/b"_s}));
}

TEST_F(Accounts, NoTokenInTheLog) {
    Service(
        u"Token.Count=2\nToken.0=%1\nToken.1=%2\n"_s.arg(u"SBX.alice.1f4e7c"_s, kGone).toUtf8());
    Start();
    ASSERT_TRUE(Settled());
    RunEventsFor(300);
    const QString log = LogText();
    EXPECT_FALSE(log.contains(Alice()));
    EXPECT_FALSE(log.contains(kGone));
}

} // namespace
