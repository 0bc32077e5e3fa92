// The update check against the sandbox: the three entry points, the answer's
// outcomes, the settings it carries and the auto-close count-down.

#include "FrameworkWindowsTestUtil.h"

#include "FacebookSandbox.h"
#include "TestServers.h"
#include "framework/RqUpdateForm.h"
#include "net/DownloaderDef.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs PrepareBrowserProcess during static initialization, before any test in this file starts.
const bool browserPrepared = PrepareBrowserProcess();

QByteArray Lines(const std::string &text) {
    return QByteArray::fromStdString(text);
}

// The sandbox over https with a certificate authority made for the run and
// trusted by the program while the test runs.
struct TrustedTls {
    // Members are built in declaration order. dir exists before the certificate is written into
    // its path, and oldCA captures the default authority file before the constructor replaces it.
    // The destructor restores that file.
    QTemporaryDir dir;
    TestCertificate cert = MakeTestCertificate(dir.path());
    QString oldCA = THttpRequestBase::DefaultCACertFile();
    TrustedTls() {
        EXPECT_TRUE(cert.Ok);
        THttpRequestBase::SetDefaultCACertFile(cert.CertFile);
    }
    ~TrustedTls() { THttpRequestBase::SetDefaultCACertFile(oldCA); }
    // Hands the certificate and key paths to the sandbox, which serves https with them.
    sandbox::TlsFiles Files() const {
        return {cert.CertFile.toStdString(), cert.KeyFile.toStdString()};
    }
};

struct UpdateFixture {
    QTemporaryDir sandboxDir;
    // Declared before server because server's initializer reads tls->Files(); a null tls gives an
    // empty TlsFiles and plain http.
    std::unique_ptr<TrustedTls> tls;
    sandbox::FacebookSandbox server;
    std::unique_ptr<WindowsFixture> f;

    // settings: "Key=Value" lines written over the sandbox's profile;
    // earlierStarts: how many times the program ran before (RunTimes);
    // https: the sandbox answers over https with a trusted certificate.
    explicit UpdateFixture(const QByteArray &settings = {}, int earlierStarts = 1,
                           bool https = false)
        : tls(https ? std::make_unique<TrustedTls>() : nullptr),
          server(sandboxDir.path().toStdString(), tls ? tls->Files() : sandbox::TlsFiles{}) {
        // A failed start is only reported, with the reason from ErrorText, and the test goes on.
        EXPECT_TRUE(server.Start()) << server.ErrorText();
        // The WindowsFixture takes the sandbox's profile text as its settings, together with the
        // earlier start count.
        f = std::make_unique<WindowsFixture>(Lines(server.ProfileText()), earlierStarts);
        // Each line is split at its first '=', since section(u'=', 1) keeps the rest, so a value
        // may itself contain '='. Empty lines are skipped. These writes come after the
        // WindowsFixture exists, so they override the profile.
        for (const QString &line : QString::fromUtf8(settings).split(u'\n', Qt::SkipEmptyParts))
            Settings()->SetSettingstring(line.section(u'=', 0, 0), line.section(u'=', 1));
    }
    ~UpdateFixture() {
        // The engine and its windows go first, then WaitForWorkers is called with a limit of 5000.
        // After the body, server, tls (which restores the authority file) and sandboxDir are
        // destroyed in reverse declaration order.
        f.reset();
        THttpRequestBase::WaitForWorkers(5000);
    }
    TRqSettings *Settings() const { return f->Settings(); }
    TRqEngine *Engine() const { return f->engine; }
    TfrmRqUpdateForm *Form() const {
        // Yields null when the engine has no update form; the tests check for that.
        return static_cast<TfrmRqUpdateForm *>(f->engine->UpdateForm());
    }
    int UpdateRequests() const {
        int n = 0;
        for (const auto &r : server.Requests())
            n += r.target.rfind("/update", 0) == 0 ? 1 : 0;
        return n;
    }
    // Waits until the running check has its answer and any result is shown.
    bool WaitForOutcome(TfrmRqUpdateForm *form) {
        // done is false if Updating never clears within WaitFor's limit. The 50 of events
        // afterwards let the shown result settle before the caller inspects the window.
        const bool done = WaitFor([&] { return !form->Updating(); });
        RunEventsFor(50);
        return done;
    }
};

QString NetErrorStart() {
    // Only the start of the connection error text, compared with startsWith.
    return u"Can't connect to Lumafinch for Facebook Update Server."_qs;
}

} // namespace

// Manual is AppUpdate(false). An automatic check shows a newer version only with
// Update.AutoCheck=1. A current version, a wrong word or no connection show something only on the
// manual entry, and a wrong word reads the same as no connection. Update.Days=0 keeps the last
// check's date from holding back the automatic checks.
TEST(UpdateCheck, OutcomePerEntryPoint) {
    enum Situation { Newer, Current, WrongWord, NoConnection };
    enum Entry { Manual, AutoWithResult, AutoWithoutResult };
    const struct {
        Situation situation;
        Entry entry;
        const char *shown; // start of the text shown; "" when the window stays unseen
        bool withPage;
    } cases[] = {
        {Newer, Manual, "Version 9 is out", true},
        {Newer, AutoWithResult, "Version 9 is out", true},
        {Newer, AutoWithoutResult, "", false},
        {Current, Manual, "Your Lumafinch for Facebook is the latest version already.", false},
        {Current, AutoWithResult, "", false},
        {Current, AutoWithoutResult, "", false},
        {WrongWord, Manual, "Can't connect", false},
        {WrongWord, AutoWithResult, "", false},
        {WrongWord, AutoWithoutResult, "", false},
        {NoConnection, Manual, "Can't connect", false},
        {NoConnection, AutoWithResult, "", false},
        {NoConnection, AutoWithoutResult, "", false},
    };
    for (const auto &c : cases) {
        // Enums stream as integers, so WrongWord with Manual reads "situation 2, entry 0".
        SCOPED_TRACE(testing::Message() << "situation " << c.situation << ", entry " << c.entry);
        QByteArray extra = "Update.Days=0\n";
        if (c.entry == AutoWithResult)
            extra += "Update.AutoCheck=1\n";
        if (c.situation == WrongWord)
            extra += "App.MagicWord=another-word\n";
        if (c.situation == NoConnection)
            extra += "URL.Update=http://127.0.0.1:9/update\n";
        UpdateFixture u(extra);
        // Result 1 only for Newer. The info and page are sent in every case, yet Current shows the
        // program's own text instead.
        u.server.SetUpdateAnswer(c.situation == Newer ? 1 : 0, "Version 9 is out",
                                 "https://example.org/download");
        if (c.entry == Manual)
            u.Engine()->AppUpdate(false);
        else
            u.Engine()->AppUpdateAuto();
        TfrmRqUpdateForm *form = u.Form();
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(u.WaitForOutcome(form));
        const QString shown = QString::fromUtf8(c.shown);
        EXPECT_EQ(form->isVisible(), !shown.isEmpty());
        if (!shown.isEmpty()) {
            EXPECT_TRUE(form->lbInfo->text().startsWith(shown)) << form->lbInfo->text();
            // A page brings the OK/Cancel panel; without one the single-OK panel shows. Both OK
            // buttons are enabled once a result is shown.
            EXPECT_EQ(form->pnOkCancel->isVisibleTo(form), c.withPage);
            EXPECT_EQ(form->pnOK->isVisibleTo(form), !c.withPage);
            EXPECT_TRUE(form->btnOK->isEnabled());
            EXPECT_TRUE(form->btnOK2->isEnabled());
        }
        // Valid answers are counted; any answer dates the last check.
        const bool answered = c.situation != NoConnection;
        // For example, WrongWord gives Times 0 but a LastDate, while NoConnection gives neither.
        EXPECT_EQ(u.Settings()->GetSettingInteger(u"Update.Times"_qs),
                  answered && c.situation != WrongWord ? 1 : 0);
        EXPECT_EQ(u.Settings()->GetSettingExists(u"Update.LastDate"_qs), answered);
    }
}

TEST(UpdateCheck, NewerVersionShownModallyAndOkOpensThePage) {
    UpdateFixture u;
    u.server.SetUpdateAnswer(1, "Version 9 is out", "https://example.org/download");
    QString shownText;
    bool cancelShown = false;
    // The modal run: answer the window once its result shows.
    QTimer poll;
    // AppUpdate(true) returns only after the window closes, so this timer, started beforehand,
    // fires inside the modal run. It waits until the window is visible with OK enabled, records
    // what is shown and presses OK, which opens the page into f->opened.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *form = u.Form();
        if (!form || !form->isVisible() || !form->btnOK->isEnabled())
            return;
        poll.stop();
        shownText = form->lbInfo->text();
        cancelShown = form->btnCancel->isVisible();
        form->btnOK->click();
    });
    poll.start(20);
    u.Engine()->AppUpdate(true);
    EXPECT_EQ(shownText, u"Version 9 is out"_qs);
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(u.f->opened, QStringList{u"https://example.org/download"_qs});
    // The request named the page and carried the program's parameters.
    ASSERT_EQ(u.UpdateRequests(), 1);
    // The request's target carries "ACTION=Update&", with the program's parameters after it.
    EXPECT_NE(u.server.Requests().back().target.find("ACTION=Update&"), std::string::npos);
    // A window of a waiting check goes after its run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(u.Form(), nullptr);
}

TEST(UpdateCheck, PageOtherThanAWebAddressIsNotOffered) {
    UpdateFixture u;
    // A file address is not offered. The info with its markup is shown as plain text, the
    // OK/Cancel panel stays hidden and OK2 opens nothing.
    u.server.SetUpdateAnswer(1, "<b>New</b> version", "file:///etc/passwd");
    u.Engine()->AppUpdate(false);
    ASSERT_TRUE(u.WaitForOutcome(u.Form()));
    EXPECT_EQ(u.Form()->lbInfo->text(), u"<b>New</b> version"_qs); // shown as it is, as text
    EXPECT_EQ(u.Form()->lbInfo->textFormat(), Qt::PlainText);
    EXPECT_FALSE(u.Form()->pnOkCancel->isVisibleTo(u.Form()));
    u.Form()->btnOK2->click();
    EXPECT_TRUE(u.f->opened.isEmpty());
}

TEST(UpdateCheck, AnswerOverVerifiedHttpsAppliesItsSettings) {
    // With https the sandbox's certificate authority is the default one, so the answer arrives
    // over verified https and its allowed lines apply.
    UpdateFixture u({}, 1, true);
    ASSERT_TRUE(u.Settings()->GetSettingString(u"URL.Update"_qs).startsWith(u"https://"_qs));
    // Kept to show that the answer's FB.URL.Graph line changed nothing.
    const QString graph = u.Settings()->GetSettingString(u"FB.URL.Graph"_qs);
    u.server.SetUpdateAnswer(0, "", "");
    u.server.SetUpdateExtraLines({"Banner.Title.RemoteURL=http://127.0.0.1:9/title.html",
                                  "__MODIFY__.URL.support=https://support.example.org/",
                                  "__modify__.Update.Days=3",
                                  "__MODIFY__.FB.URL.Graph=https://evil.example.org/graph/",
                                  "__MODIFY__.Token.Count=1", "__MODIFY__.Token.0=EVIL"});
    // Waits for the first answer. The Banner line without a prefix and the lower-case prefix both
    // apply, while FB.URL.Graph and the Token keys are refused.
    ASSERT_TRUE(u.Engine()->AppWaitFirstUpdate());
    EXPECT_EQ(u.Settings()->GetSettingString(u"Banner.Title.RemoteURL"_qs),
              u"http://127.0.0.1:9/title.html"_qs);
    EXPECT_EQ(u.Settings()->GetSettingString(u"URL.support"_qs),
              u"https://support.example.org/"_qs);
    EXPECT_EQ(u.Settings()->GetSettingInteger(u"Update.Days"_qs), 3);
    EXPECT_EQ(u.Settings()->GetSettingInteger(u"Update.Times"_qs), 1);
    EXPECT_TRUE(u.Form()->SettingsApplied());
    // Never where the tokens go.
    EXPECT_EQ(u.Settings()->GetSettingString(u"FB.URL.Graph"_qs), graph);
    EXPECT_FALSE(u.Settings()->GetSettingExists(u"Token.Count"_qs));
    EXPECT_FALSE(u.Settings()->GetSettingExists(u"Token.0"_qs));
    // Written to the settings file.
    QFile file(u.Settings()->SettingFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_TRUE(saved.contains("Banner.Title.RemoteURL=http://127.0.0.1:9/title.html"));
    EXPECT_TRUE(saved.contains("URL.support=https://support.example.org/"));
    EXPECT_FALSE(saved.contains("evil"));
    // Once an answer was counted, waiting for the first one returns at once.
    ASSERT_TRUE(u.Engine()->AppWaitFirstUpdate());
    // The second wait sent no request.
    EXPECT_EQ(u.UpdateRequests(), 1);
}

// Whoever answers first on a loopback port may be another user of the
// machine; the magic word, which the program itself sends, proves nothing.
TEST(UpdateCheck, AnswerOverLoopbackHttpChangesNoSetting) {
    // The default fixture answers over plain http on loopback, so the origin rule refuses the
    // settings even though the magic word matches.
    UpdateFixture u;
    u.server.SetUpdateAnswer(1, "Version 9 is out", "https://example.org/download");
    u.server.SetUpdateExtraLines({"Banner.Title.RemoteURL=http://127.0.0.1:9/title.html",
                                  "__MODIFY__.URL.support=https://support.example.org/",
                                  "__MODIFY__.FB.URL.Graph=http://127.0.0.1:9/graph/"});
    const QString graph = u.Settings()->GetSettingString(u"FB.URL.Graph"_qs);
    ASSERT_TRUE(u.Engine()->AppWaitFirstUpdate());
    EXPECT_FALSE(u.Settings()->GetSettingExists(u"Banner.Title.RemoteURL"_qs));
    EXPECT_FALSE(u.Settings()->GetSettingExists(u"URL.support"_qs));
    EXPECT_EQ(u.Settings()->GetSettingString(u"FB.URL.Graph"_qs), graph);
    EXPECT_FALSE(u.Form()->SettingsApplied());
    // The answer itself still counts, and its version result is still shown.
    EXPECT_EQ(u.Settings()->GetSettingInteger(u"Update.Times"_qs), 1);
}

// The RawServer answers each request with a 302 to the sandbox's own update address. The sandbox
// receives exactly one request, but the answering address differs from the configured one, so no
// setting applies while the answer still counts.
TEST(UpdateCheck, AnswerRedirectedOffTheConfiguredAddressAppliesNoSettings) {
    UpdateFixture u;
    u.server.SetUpdateAnswer(0, "", "");
    u.server.SetUpdateExtraLines({"__MODIFY__.URL.support=https://support.example.org/"});
    // The configured loopback address only sends the request on to the
    // sandbox on another port: the answer is no longer the configured one's.
    const QByteArray target = u.Settings()->GetSettingString(u"URL.Update"_qs).toUtf8();
    RawServer redirector([&](RawConn &conn) {
        // Replies only after a request has been read. Content-Length 0 means the client expects no
        // body.
        if (!conn.ReadRequest().isEmpty())
            conn.Send("HTTP/1.0 302 Found\r\nLocation: " + target +
                      "\r\nContent-Length: 0\r\n\r\n");
    });
    u.Settings()->SetSettingstring(u"URL.Update"_qs, redirector.Url(QStringLiteral("/update")));
    ASSERT_TRUE(u.Engine()->AppWaitFirstUpdate());
    EXPECT_EQ(u.UpdateRequests(), 1);
    EXPECT_FALSE(u.Settings()->GetSettingExists(u"URL.support"_qs));
    EXPECT_FALSE(u.Form()->SettingsApplied());
    EXPECT_EQ(u.Settings()->GetSettingInteger(u"Update.Times"_qs), 1);
}

TEST(UpdateCheck, WrongMagicWordAppliesNothingButDatesTheCheck) {
    UpdateFixture u("App.MagicWord=another-word\n");
    u.server.SetUpdateAnswer(1, "Version 9 is out", "https://example.org/download");
    u.server.SetUpdateExtraLines({"Banner.Title.RemoteURL=http://127.0.0.1:9/title.html",
                                  "__MODIFY__.URL.support=https://support.example.org/"});
    // The bounds leave one second on either side of the check's run.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    u.Engine()->AppUpdate(false);
    ASSERT_TRUE(u.WaitForOutcome(u.Form()));
    EXPECT_TRUE(u.Form()->lbInfo->text().startsWith(NetErrorStart()));
    EXPECT_TRUE(u.f->opened.isEmpty());
    EXPECT_FALSE(u.Settings()->GetSettingExists(u"Banner.Title.RemoteURL"_qs));
    EXPECT_FALSE(u.Settings()->GetSettingExists(u"URL.support"_qs));
    // A wrong word is not counted, yet the stored day number of the last check falls within the
    // run.
    EXPECT_EQ(u.Settings()->GetSettingInteger(u"Update.Times"_qs), 0);
    const QDateTime last =
        RqFromDayNumber(double(u.Settings()->GetSettingFloat(u"Update.LastDate"_qs)));
    EXPECT_GE(last, before);
    EXPECT_LE(last, QDateTime::currentDateTime().addSecs(1));
}

TEST(UpdateCheck, AutomaticCheckWaitsTheConfiguredDays) {
    const struct {
        const char *what;
        qint64 agoSeconds;
        bool checks;
    } cases[] = {
        {"6 days 23 hours ago", (6 * 24 + 23) * 3600, false},
        {"7 days ago", 7 * 24 * 3600 + 60, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UpdateFixture u("Update.Days=7\n");
        u.Settings()->SetSettingFloat(
            u"Update.LastDate"_qs,
            RqDayNumber(QDateTime::currentDateTime().addSecs(-c.agoSeconds)));
        u.Engine()->AppUpdateAuto();
        // A form exists only when the check actually starts.
        EXPECT_EQ(u.Form() != nullptr, c.checks);
        if (u.Form()) {
            ASSERT_TRUE(u.WaitForOutcome(u.Form()));
        }
        EXPECT_EQ(u.UpdateRequests(), c.checks ? 1 : 0);
    }
}

TEST(UpdateCheck, FirstStartContactsTheServerButShowsNothing) {
    // No earlier start: even with AutoCheck on and a newer version, the server is asked and the
    // answer counted, but the window stays hidden.
    UpdateFixture u("Update.AutoCheck=1\n", /*earlierStarts=*/0);
    u.server.SetUpdateAnswer(1, "Version 9 is out", "https://example.org/download");
    u.Engine()->AppUpdateAuto();
    ASSERT_NE(u.Form(), nullptr);
    ASSERT_TRUE(u.WaitForOutcome(u.Form()));
    EXPECT_EQ(u.UpdateRequests(), 1);
    EXPECT_FALSE(u.Form()->isVisible());
    EXPECT_EQ(u.Settings()->GetSettingInteger(u"Update.Times"_qs), 1);
}

TEST(UpdateCheck, ShownResultClosesItselfAfterTheDelay) {
    UpdateFixture u("Update.DelaySeconds=2\n");
    u.server.SetUpdateAnswer(1, "Version 9 is out", "https://example.org/download");
    TfrmRqUpdateForm form(u.f->main.get(), u.f->engine);
    // A configured 2 is reported as 5, and the count-down below runs from 5.
    EXPECT_EQ(form.DelaySeconds(), 5);
    QList<int> counted;
    // Each tick reads the first number in lblTimer and records it only when it differs from the
    // last one recorded while the window is visible, so several ticks showing the same number add
    // one entry.
    QObject::connect(form.tmrTimer, &QTimer::timeout, [&] {
        static const QRegularExpression number(QStringLiteral("\\d+"));
        const int left = number.match(form.lblTimer->text()).captured().toInt();
        if (form.isVisible() && (counted.isEmpty() || counted.back() != left))
            counted.append(left);
    });
    QElapsedTimer clock;
    // StartUpdate is called directly: show the connecting window, run the check and close on its
    // own once a result shows.
    TRqUpdateCheck check;
    check.ShowConnecting = true;
    check.DoUpdate = true;
    check.AutoClose = true;
    form.StartUpdate(check);
    // The clock starts when the count-down starts. Closing no earlier than 4800 leaves a small
    // margin under five seconds.
    ASSERT_TRUE(WaitFor([&] { return form.tmrTimer->isActive(); }));
    clock.start();
    ASSERT_TRUE(WaitFor([&] { return !form.isVisible(); }, 10000));
    EXPECT_GE(clock.elapsed(), 4800);
    EXPECT_EQ(counted, (QList<int>{5, 4, 3, 2, 1}));
}

TEST(UpdateCheck, NoUpdateServerConfiguredSaysSo) {
    // An empty address, an ftp address and a %exepath% path all count as no server. The box keyed
    // Update.NoServer appears, no form is made and waiting for the first answer fails.
    for (const char *address : {"", "ftp://example.org/update", "%exepath%/update.txt"}) {
        SCOPED_TRACE(address);
        WindowsFixture f(QByteArray("URL.Update=") + address + "\nURL.Redirect=\n");
        f.engine->AppUpdate(true);
        EXPECT_EQ(f.boxes, QStringList{u"Update.NoServer"_qs});
        EXPECT_EQ(f.engine->UpdateForm(), nullptr);
        EXPECT_FALSE(f.engine->AppWaitFirstUpdate());
    }
}

TEST(UpdateCheck, EscapeAbandonsTheCheck) {
    QTcpServer silent; // takes the request and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // The check goes to a listener that never answers, so it stays pending until Escape.
    UpdateFixture u("URL.Update=http://127.0.0.1:" + QByteArray::number(silent.serverPort()) +
                    "/update\n");
    u.Engine()->AppUpdate(false);
    TfrmRqUpdateForm *form = u.Form();
    ASSERT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Updating());
    // Escape during the pending request hides the window, ends the check and leaves the dialog
    // Rejected.
    KeyClick(form, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Updating());
    EXPECT_EQ(form->result(), QDialog::Rejected);
}
