#pragma once

// The accounts page against the stand-in service, with the process's own
// keyring (or none): starting and restarting the program at the accounts
// step, what the page shows, what setting.dat and the keyring hold.

#include "AccountPageTestUtil.h"
#include "KeyringTestUtil.h"
#include "LoginTestUtil.h"
#include "app/uAccountInfo.h"
#include "app/uLogin.h"
#include "app/uMain.h"
#include "app/uTokenStore.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"
#include "net/SingleDownloader.h"

#include <QFile>
#include <QLabel>

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace keyringtest {

using namespace Qt::StringLiterals;

// A setting.dat of an earlier version: tokens in list order, names and ids
// keyed by the token.
inline QByteArray OldForm(const QStringList &tokens, const QStringList &names,
                          const QStringList &ids, int last) {
    QString text = u"Token.Count=%1\n"_s.arg(tokens.size());
    for (int k = 0; k < tokens.size(); ++k) {
        text += u"Token.%1=%2\n"_s.arg(k).arg(tokens.at(k));
        if (!names.value(k).isEmpty())
            text += tokens.at(k) + u".name="_s + names.at(k) + u'\n';
        if (!ids.value(k).isEmpty())
            text += tokens.at(k) + u".id="_s + ids.at(k) + u'\n';
    }
    text += u"LastAccount=%1\n"_s.arg(last);
    return text.toUtf8();
}

struct KeyringPage : ::testing::Test {
    logintest::TServiceEnv svc;
    wiztest::TBoxes boxes;
    QStringList logins; // what the next sign-ins give
    TLoginRoutine oldLogin;
    std::unique_ptr<TDornFBUMainForm> main;

    KeyringPage() {
        oldLogin = RqSetLoginRoutine(
            [this](QWidget *) { return logins.isEmpty() ? QString() : logins.takeFirst(); });
    }
    ~KeyringPage() override {
        main.reset();
        RqSetLoginRoutine(oldLogin);
    }

    void Service(const QByteArray &extra = {}) { ASSERT_TRUE(svc.Start(extra)); }
    QString Alice() const { return svc.Token(0); }
    QString Bob() const { return svc.Token(1); }

    TfrmAccountInfo *Start() {
        main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
        main->ShowWindow(wwAccounts);
        return Page();
    }
    // Closes the program (the page saves) and starts it again.
    TfrmAccountInfo *Restart() {
        Close();
        return Start();
    }
    void Close() {
        main.reset();
        GlobalSettings()->UpdateSettingINI();
    }
    TfrmAccountInfo *Page() const {
        return main ? qobject_cast<TfrmAccountInfo *>(main->Page(wwAccounts)) : nullptr;
    }
    TTokenStore *Store() const { return Page()->TokenStore(); }
    // Until the keyring answered every question of the page, and the names
    // and pictures that then come have come.
    bool Settled() {
        TfrmAccountInfo *p = Page();
        auto idle = [&] {
            if (p->TokenStore()->Busy() || p->sd->Busy())
                return false;
            for (int i = 0; i < p->AccountCount(); ++i) {
                if (p->AccountItem(i)->Caption() == u"Loading account info..."_s)
                    return false;
            }
            return true;
        };
        return WaitFor(idle) && (RunEventsFor(150), true) && WaitFor(idle);
    }
    QStringList Captions() const { return accountpage::Captions(Page()); }
    QStringList Tokens() const { return accountpage::Tokens(Page()); }
    QString Setting(const QString &key) const { return accountpage::Setting(key); }
    QByteArray SettingFile() const { return accountpage::SettingFile(); }
    // The lines of setting.dat that hold the account list, sorted.
    QByteArrayList AccountLines() const {
        QByteArrayList out;
        for (const QByteArray &line : SettingFile().split('\n')) {
            if (line.startsWith("Account.") || line.startsWith("Token") ||
                line.startsWith("LastAccount") || line.contains(".name=") || line.contains(".id="))
                out << line.trimmed();
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The note the page shows about the keyring (empty when hidden).
    QString KeyringNote() const {
        return Page()->lblKeyring->isHidden() ? QString() : Page()->lblKeyring->text();
    }
    // How often the page told the keyring notice (it logs each time).
    int NoticesLogged() const {
        return int(logintest::LogText().count(u"AccountInfo: "_s + Store()->Notice().ToString()));
    }

    // The token the keyring holds for an account (asked as the program does,
    // but apart from it); empty with the error when there is none.
    static QString KeyringToken(const QString &id, QString *error = nullptr) {
        auto *job = new QKeychain::ReadPasswordJob(TTokenStore::KeyringService());
        job->setAutoDelete(false);
        job->setKey(id);
        bool done = false;
        QObject::connect(job, &QKeychain::Job::finished, [&] { done = true; });
        job->start();
        WaitFor([&] { return done; });
        const QString token = job->error() == QKeychain::NoError ? job->textData() : QString();
        if (error)
            *error = job->errorString();
        delete job;
        return token;
    }
};

} // namespace keyringtest
