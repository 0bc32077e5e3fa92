// Links that would leave the browser: clicked in the sign-in window and in a
// banner, and handed to the engine's OpenURL, with the desktop's own opener
// in place. The test runs on a private X server (the offscreen platform
// opens nothing at all) with a stand-in "xdg-open" first on the PATH that
// records every call.

#include "EventLoopWait.h"
#include "TestServers.h"
#include "WizardTestUtil.h"
#include "app/uLogin.h"
#include "framework/RqEngine.h"
#include "framework/RqMessageBox.h"
#include "framework/RqWebBanner.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

QString g_record; // the stand-in's record of its calls

// A missing record file reads as no calls at all, so a test that cleared it and triggered nothing
// gets an empty list, which is what the "opens nothing" checks compare against.
QStringList OpenerCalls() {
    QFile f(g_record);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void ClearOpenerCalls() {
    QFile::remove(g_record);
}

// A page of links to other programs, and one to the web as a control.
QByteArray LinksPage(const QString &webLink) {
    // Each link is a 40-pixel block on its own line, so the point ClickElement picks (10 px in,
    // half the height down) falls inside that one link only.
    return "<!DOCTYPE html><html><head><title>links</title></head><body style='margin:0'>"
           "<p><a id='apt' href='apt:evil-package' style='display:block;height:40px'>apt</a></p>"
           "<p><a id='ssh' href='ssh://evil.example/' style='display:block;height:40px'>ssh</a></p>"
           "<p><a id='mail' href='mailto:someone@example.org' "
           "style='display:block;height:40px'>mail</a></p>"
           "<p><a id='smb' href='smb://evil.example/share' "
           "style='display:block;height:40px'>smb</a></p>"
           "<p><a id='web' href='" +
           webLink.toUtf8() + "' style='display:block;height:40px'>web</a></p></body></html>";
}

std::optional<QVariant> Eval(QWebEnginePage *page, const QString &script) {
    // The answer is held by a shared pointer so the callback still writes somewhere valid if it
    // fires after the 10-second wait gave up; an empty optional means no answer came in time.
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [answer](const QVariant &v) { *answer = v; });
    WaitFor([&] { return answer->has_value(); }, 10000);
    return *answer;
}

// Clicks an element of the page with the mouse, as a person does (a click of
// a person is what lets a page hand a link to the desktop).
bool ClickElement(QWebEngineView *view, const QString &id) {
    // The rectangle comes back as a JSON string and is parsed below into left, top and height.
    const auto rect = Eval(view->page(), u"JSON.stringify(document.getElementById('"_s + id +
                                             u"').getBoundingClientRect())"_s);
    if (!rect)
        return false;
    const QJsonObject r = QJsonDocument::fromJson(rect->toString().toUtf8()).object();
    // For example, a rectangle with left 8, top 60 and height 40 gives the point (18, 80).
    const QPoint at(int(r.value(u"left"_s).toDouble() + 10),
                    int(r.value(u"top"_s).toDouble() + r.value(u"height"_s).toDouble() / 2));
    // Once a page is loaded, mouse events are taken by the view's focus proxy; the view itself is
    // used when there is none.
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseMove(target, at);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

// The handler reads page when each request arrives, so it can be filled in the constructor body,
// after server exists to supply the address of the web link.
struct LinkServer {
    QByteArray page;
    RawServer server{[this](RawConn &conn) {
        const QByteArray head = conn.ReadRequest();
        if (head.startsWith("GET /links"))
            conn.Send(RawServer::Answer(page, "200 OK", "text/html; charset=utf-8"));
        else
            conn.Send(RawServer::Answer("<html><body>web</body></html>", "200 OK", "text/html"));
    }};
    LinkServer() { page = LinksPage(server.Url(u"/web"_s)); }
    // The trailing space in the prefix counts requests for exactly /web, not longer paths that
    // begin the same way.
    int WebRequests() {
        int n = 0;
        for (const QByteArray &r : server.Requests())
            n += r.startsWith("GET /web ");
        return n;
    }
};

// Each foreign link gets 700 ms for an opener call to show up; the web link is clicked last, and
// its request reaching the server shows that clicks were taking effect, which gives the empty call
// record its meaning.
void ClickEveryLink(QWebEngineView *view, LinkServer &links) {
    for (const char *id : {"apt", "ssh", "mail", "smb"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(ClickElement(view, QString::fromLatin1(id)));
        RunEventsFor(700);
    }
    // The control: a click on a web link is a click that counts.
    ASSERT_TRUE(ClickElement(view, u"web"_s));
    EXPECT_TRUE(WaitFor([&] { return links.WebRequests() > 0; }, 10000));
    RunEventsFor(500);
}

TEST(ForeignLinks, SignInWindowOpensNothingOutside) {
    LinkServer links;
    // The settings line points the sign-in window at the link page; the wait below on its title
    // confirms it was loaded.
    wiztest::TAppEnv env("FB.Login=" + links.server.Url(u"/links"_s).toUtf8() + "\n");
    ClearOpenerCalls();
    TfrmLogin dlg;
    dlg.show();
    ASSERT_TRUE(WaitFor([&] { return dlg.Browser()->title() == u"links"_s; }, 30000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ClickEveryLink(dlg.Browser(), links);
    EXPECT_EQ(OpenerCalls(), QStringList());
    dlg.reject();
}

TEST(ForeignLinks, BannerOpensNothingOutside) {
    LinkServer links;
    wiztest::TAppEnv env;
    ClearOpenerCalls();
    QWidget window;
    window.resize(500, 400);
    auto *banner = new TRqWebBanner(&window);
    banner->setGeometry(0, 0, 500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(banner->EnsureView());
    TRqBannerPage page;
    page.Local = links.server.Url(u"/links"_s);
    banner->ShowPage(page);
    ASSERT_TRUE(WaitFor([&] { return banner->View()->title() == u"links"_s; }, 30000));
    ClickEveryLink(banner->View(), links);
    EXPECT_EQ(OpenerCalls(), QStringList());
}

TEST(ForeignLinks, EngineOpensOnlyWebAddresses) {
    wiztest::TAppEnv env;
    // The engine's handler is cleared so OpenURL uses the desktop opener, and the old handler is
    // put back at the end.
    const TRqOpenUrlHandler old = RqSetOpenUrlHandler({});
    ClearOpenerCalls();
    for (const char *address :
         {"setting.dat", "./evil.desktop", "apt:evil-package", "ssh://evil.example/",
          "file:///etc/passwd", "javascript:alert(1)", "http:/no-host", "mailto:a@example.org",
          "http://127.0.0.1:9/help?x=1", "HTTPS://127.0.0.1:9/a"})
        TRqEngine::OpenURL(QString::fromLatin1(address));
    // Only the two http and https addresses are expected to reach the opener; after they arrive,
    // one more second of events catches any later call.
    EXPECT_TRUE(WaitFor([] { return OpenerCalls().size() >= 2; }, 10000));
    RunEventsFor(1000);
    const QStringList calls = OpenerCalls();
    ASSERT_EQ(calls.size(), 2) << calls.join(u" | "_s).toStdString();
    EXPECT_EQ(calls[0], u"http://127.0.0.1:9/help?x=1"_s);
    // Compared in lower case, so the check holds whether the scheme is passed on as written or
    // normalized.
    EXPECT_EQ(calls[1].toLower(), u"https://127.0.0.1:9/a"_s);
    RqSetOpenUrlHandler(old);
}

// A private X server for the run: the first free display from :140 on.
class TPrivateDisplay {
public:
    bool Start() {
        // Display numbers 140 to 199 are tried; a number with a lock file is skipped.
        for (int n = 140; n < 200; ++n) {
            if (QFile::exists(u"/tmp/.X%1-lock"_s.arg(n)))
                continue;
            FServer.start(u"Xvfb"_s, {u":%1"_s.arg(n), u"-nolisten"_s, u"tcp"_s, u"-screen"_s,
                                      u"0"_s, u"1024x768x24"_s});
            if (!FServer.waitForStarted(5000))
                return false;
            // The socket is polled for up to 100 times 50 ms; if Xvfb exits meanwhile, the number
            // is treated as taken.
            for (int i = 0; i < 100; ++i) {
                if (QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(n))) {
                    qputenv("DISPLAY", u":%1"_s.arg(n).toUtf8());
                    return true;
                }
                if (FServer.waitForFinished(50))
                    break; // taken meanwhile: try the next one
            }
            // Reached when the socket never appeared or the server quit; the process is stopped
            // and reaped before the next number is tried.
            FServer.kill();
            FServer.waitForFinished(2000);
        }
        return false;
    }
    ~TPrivateDisplay() {
        if (FServer.state() != QProcess::NotRunning) {
            // A polite stop first, then kill if the server has not exited after 5 s.
            FServer.terminate();
            if (!FServer.waitForFinished(5000))
                FServer.kill();
        }
    }

private:
    QProcess FServer;
};

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    TPrivateDisplay display;
    QTemporaryDir stand;
    if (!listing) {
        if (!display.Start()) {
            std::fprintf(stderr, "no private X server (Xvfb) could be started\n");
            return 1;
        }
        // Forces the X platform so the browser runs on the private display.
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The stand-in opener, found before the desktop's own.
        g_record = stand.filePath(u"calls"_s);
        const QString opener = stand.filePath(u"xdg-open"_s);
        QFile script(opener);
        script.open(QIODevice::WriteOnly);
        // The script appends its arguments as one line to the record, whose path is put in single
        // quotes.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + g_record.toUtf8() + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", stand.path().toUtf8() + ':' + qgetenv("PATH"));
        for (const char *var : {"BROWSER", "DEFAULT_BROWSER", "WAYLAND_DISPLAY"})
            qunsetenv(var);
    }
    // Custom URL schemes must be registered before the application object exists.
    RqRegisterUrlSchemes();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
