// The form helper, the web banner, the about and the splash windows.

#include "FrameworkWindowsTestUtil.h"

#include "framework/RqAboutForm.h"
#include "framework/RqForm.h"
#include "framework/RqSkin.h"
#include "framework/RqSplashForm.h"
#include "framework/RqWebBanner.h"
#include "framework/RqWebBrowser.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Evaluated during static initialisation, so it runs before main and before any test makes a
// browser.
const bool browserPrepared = PrepareBrowserProcess();
} // namespace

// ---- the banner's page and download

TEST(WebBanner, CacheFileNameReplacesAddressCharacters) {
    // The banner cache lives in "Banners/" under the user data folder.
    WindowsFixture f;
    EXPECT_EQ(RqBannerCacheFolder(), f.Settings()->UserDataPath() + u"Banners/"_qs);
    EXPECT_EQ(RqBannerCacheFile(u"https://ex.org/b.php?a=1&b=2"_qs),
              RqBannerCacheFolder() + u"https___ex.org_b.php_a_1_b_2"_qs);
    // A backslash is replaced too.
    EXPECT_EQ(RqBannerCacheFile(u"a\\b"_qs), RqBannerCacheFolder() + u"a_b"_qs);
}

// Covers which page the banner shows and which remote address it fetches, given the banner's
// settings and which cache files exist.
TEST(WebBanner, ChoosesPageAndDownload) {
    // Remote addresses point at a port nothing listens on: downloads start
    // and fail, leaving no cache file.
    const QString remoteA = u"http://127.0.0.1:9/banner-a.php?x=1&y=2"_qs;
    const QString remote = u"http://127.0.0.1:9/banner.html"_qs;
    // One case: settings as "Name=Value", cached addresses, the page expected and the fetch
    // expected.
    const struct {
        const char *what;
        QStringList settings; // Name=Value of "Banner.Title."
        QStringList cached;   // remote addresses with a cache file
        const char *shown;    // "cacheA", "cache", a path under the program folder, or ""
        const char *fetched;  // "A", "R" or ""
    } cases[] = {
        {"remote A cached",
         {u"RemoteURLA="_qs + remoteA, u"URLA=%exepath%/a.html"_qs},
         {remoteA},
         "cacheA",
         ""},
        {"remote A not cached",
         {u"RemoteURLA="_qs + remoteA, u"URLA=%EXEPATH%/a.html"_qs},
         {},
         "a.html",
         "A"},
        {"remote A not cached, only URL",
         {u"RemoteURLA="_qs + remoteA, u"URL=%exepath%/u.html"_qs},
         {},
         "u.html",
         "A"},
        {"URLA and a cached remote",
         {u"URLA=%exepath%/a.html"_qs, u"RemoteURL="_qs + remote},
         {remote},
         "cache",
         ""},
        {"URLA, remote not cached",
         {u"URLA=%exepath%/a.html"_qs, u"RemoteURL="_qs + remote},
         {},
         "a.html",
         "R"},
        {"remote A wins over remote",
         {u"RemoteURLA="_qs + remoteA, u"RemoteURL="_qs + remote},
         {remote},
         "",
         "A"},
        {"only URL", {u"URL=%exepath%/res/banner.html"_qs}, {}, "res/banner.html", ""},
        {"nothing set", {}, {}, "", ""},
    };
    // Each case gets its own fixture, so settings and cache files do not carry over.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WindowsFixture f;
        // section(u'=', 1) runs to the end of the text, so a value holding '=' survives:
        // "RemoteURLA=...?x=1&y=2" keeps its whole address.
        for (const QString &s : c.settings)
            f.Settings()->SetSettingstring(u"Banner.Title."_qs + s.section(u'=', 0, 0),
                                           s.section(u'=', 1));
        // Cache files are written before the banner exists, so Loaded sees them.
        for (const QString &r : c.cached)
            ASSERT_TRUE(WriteFile(RqBannerCacheFile(r), "<p>cached</p>"));

        TRqWebBanner banner(f.main.get());
        banner.SetBannerName(u"Title"_qs);
        // Loaded chooses the page and starts the fetch.
        banner.Loaded();

        const QString shown = QString::fromUtf8(c.shown);
        QString expected;
        // A cached remote page is shown from its cache file; otherwise the local URLA or URL page
        // is shown and the remote one is fetched. "%exepath%" works in any letter case. RemoteURLA
        // wins over RemoteURL: with only the plain remote cached, nothing is shown and remote A is
        // fetched.
        if (shown == u"cacheA")
            expected = RqBannerCacheFile(remoteA);
        else if (shown == u"cache")
            expected = RqBannerCacheFile(remote);
        else if (!shown.isEmpty())
            expected = f.Program() + shown; // the program folder has no doubled "/"
        EXPECT_EQ(banner.URL(), expected);
        // ShowsCache is set only when the page is a cache file.
        EXPECT_EQ(banner.Page().ShowsCache, shown.startsWith(u"cache"));

        const QString fetched = QString::fromUtf8(c.fetched);
        // Maps the case's letter to the address that must have been fetched.
        const QString fetchedURL = fetched == u"A" ? remoteA : fetched == u"R" ? remote : QString();
        EXPECT_EQ(banner.UrlString(), fetchedURL);
        // Exactly the fetched address, or nothing, is in the engine's download list.
        EXPECT_EQ(f.engine->DownloadCacheList(),
                  fetchedURL.isEmpty() ? QStringList() : QStringList{fetchedURL});
    }
}

// A second update must not fetch an address already fetched.
TEST(WebBanner, UpdatingAgainFetchesEachAddressOnce) {
    WindowsFixture f;
    const QString remote = u"http://127.0.0.1:9/one.html"_qs;
    f.Settings()->SetSettingstring(u"Banner.Main.RemoteURL"_qs, remote);
    TRqWebBanner banner(f.main.get());
    banner.SetBannerName(u"Main"_qs);
    banner.UpdateBanner();
    banner.UpdateBanner();
    EXPECT_EQ(f.engine->DownloadCacheList(), QStringList{remote});
    // Waits until every request has ended, so the failed fetch has finished before the cache is
    // checked.
    ASSERT_TRUE(WaitFor([&] { return THttpRequestBase::RunningWorkers() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(RqBannerCacheFile(remote))); // a failed fetch leaves nothing
}

// Not running as root always allows the browser. As root, it needs a non-empty disable switch or
// "--no-sandbox" as a whole word in the flags, so "--no-sandboxes" does not count.
TEST(WebBrowser, RootNeedsTheSandboxSwitch) {
    const struct {
        bool root;
        const char *disable;
        const char *flags;
        bool allowed;
    } cases[] = {
        {false, "", "", true},
        {true, "", "", false},
        {true, "1", "", true},
        {true, "", "--disable-gpu --no-sandbox", true},
        {true, "", "--no-sandboxes", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            RqWebBrowserAllowed(c.root, QString::fromUtf8(c.disable), QString::fromUtf8(c.flags)),
            c.allowed)
            << c.root << " '" << c.disable << "' '" << c.flags << "'";
    // The tests run with the switch set (or not as root).
    EXPECT_TRUE(RqWebBrowserAvailable());
    EXPECT_TRUE(RqWebBrowserUnavailableReason().isEmpty());
}

// Started as root without the sandbox switch: the banner chooses its page and
// fetches as always, but no browser is ever made.
TEST(WebBanner, StaysEmptyWithoutBrowser) {
    WindowsFixture f;
    RqSetWebBrowserAvailable(false);
    f.Settings()->SetSettingstring(u"Banner.Title.URL"_qs, u"%exepath%/title.html"_qs);
    TRqWebBanner banner(f.main.get());
    banner.SetBannerName(u"Title"_qs);
    banner.Loaded();
    f.main->show();
    // Lets the shown window run events, as if the banner had been painted.
    RunEventsFor(100);
    EXPECT_EQ(banner.URL(), f.Program() + u"title.html"_qs);
    // The page was still chosen, but no view exists and none can be made, and a reason is given.
    EXPECT_EQ(banner.View(), nullptr);
    EXPECT_FALSE(banner.EnsureView());
    EXPECT_FALSE(RqWebBrowserUnavailableReason().isEmpty());
    RqSetWebBrowserAvailable(std::nullopt);
    EXPECT_TRUE(RqWebBrowserAvailable());
}

// The browser comes only after the banner has been painted; a cached remote
// page is shown as HTML under its remote address (not as a local file), and
// "navcall:" links started by the page reach the engine and the banner's
// handler and go nowhere.
TEST(WebBanner, ShowsCachedRemotePageUnderItsAddressAndRoutesNavcall) {
    // Covers a cached remote page shown under its own address and a "navcall:" link it starts.
    WindowsFixture f;
    const QString remote = u"https://banners.example.org/title?lang=en"_qs;
    f.Settings()->SetSettingstring(u"Banner.Title.RemoteURL"_qs, remote);
    // The script sets the title to the page's own address. After 50 ms it goes to a "navcall:"
    // link with an empty PAGE.
    ASSERT_TRUE(WriteFile(RqBannerCacheFile(remote),
                          "<html><body><p>cached banner</p><script>"
                          "document.title = location.href;"
                          "setTimeout(function(){ location.href = 'navcall:PAGE='; }, 50);"
                          "</script></body></html>"));
    TRqWebBanner banner(f.main.get());
    QStringList navigations;
    // The banner's handler sees the link after the engine has already set cancel, so it records
    // "cancelled".
    banner.OnUserBeforeNavigate2 = [&](QObject *sender, const QString &url, bool &cancel) {
        EXPECT_EQ(sender, &banner);
        if (url.startsWith(u"navcall:"))
            navigations.append(url + (cancel ? u" cancelled"_qs : u" open"_qs));
    };
    banner.SetBannerName(u"Title"_qs);
    banner.Loaded();
    // No view exists until the banner has been painted.
    EXPECT_EQ(banner.View(), nullptr);

    // The window and banner need a real size before they are painted.
    f.main->resize(522, 79);
    banner.resize(522, 79);
    f.main->show();
    ASSERT_TRUE(WaitFor([&] { return banner.View() != nullptr; }));
    QWebEngineView *view = banner.View();
    // A title equal to the remote address shows the cached HTML was loaded under that address. 30
    // seconds allow for the browser's start.
    ASSERT_TRUE(WaitFor([&] { return view->title() == remote; }, 30000)) << view->title();
    // The view learns its address in an event of its own, after the title.
    EXPECT_TRUE(WaitFor([&] { return view->url().toString() == remote; }, 5000))
        << view->url().toString();
    ASSERT_TRUE(WaitFor([&] { return !navigations.isEmpty(); }, 30000));
    // Exactly one link arrived, and it was cancelled.
    EXPECT_EQ(navigations, QStringList{u"navcall:PAGE= cancelled"_qs});
    RunEventsFor(200);
    // 200 ms later the view is still at the remote address, so the link went nowhere.
    EXPECT_EQ(view->url().toString(), remote);
    EXPECT_TRUE(f.opened.isEmpty()); // an empty PAGE opens nothing
}

// The program's own pages learn its language from their address and speak it.
TEST(WebBanner, ShippedPageSpeaksTheProgramsLanguage) {
    // Covers the shipped title page in German.
    WindowsFixture f;
    QDir().mkpath(f.Program() + u"lang"_qs);
    // The German language file and the page come from the source tree's data folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMAFINCH_SOURCE_DIR "/data/lang/Deutsch.lan"),
                            f.Program() + u"lang/Deutsch.lan"_qs));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMAFINCH_SOURCE_DIR "/data/res/banner/title.html"),
                            f.Program() + u"title.html"_qs));
    f.Settings()->SetSettingstring(u"Banner.Title.URL"_qs, u"%exepath%/title.html"_qs);
    // The language is set before the banner exists, so the page's address carries it.
    f.engine->SetLanguage(u"Deutsch"_qs);
    ASSERT_EQ(f.engine->Language(), u"Deutsch"_qs);
    TRqWebBanner banner(f.main.get());
    banner.SetBannerName(u"Title"_qs);
    banner.Loaded();
    f.main->resize(522, 79);
    banner.resize(522, 79);
    f.main->show();
    ASSERT_TRUE(WaitFor([&] { return banner.View() != nullptr; }));
    QWebEngineView *view = banner.View();
    // The page answers later, perhaps after this test: its callback owns
    // what it writes to.
    const auto text = std::make_shared<QString>();
    // Only one text request is outstanding at a time; each answer clears the flag so the next poll
    // asks again.
    const auto asked = std::make_shared<bool>(false);
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!*asked) {
                *asked = true;
                view->page()->toPlainText([text, asked](const QString &t) {
                    *text = t;
                    *asked = false;
                });
            }
            return text->contains(u"Hilfe"_qs);
        },
        30000))
        << text->toStdString();
    // The page learned its language from "lang=Deutsch" in its address.
    EXPECT_EQ(view->url().query(), u"lang=Deutsch"_qs);
    EXPECT_FALSE(text->contains(u"Help"_qs));
}

// The results page learns the skin and how the run went from its address,
// and a new skin reaches it while it shows.
TEST(WebBanner, ResultPageFollowsTheSkinAndTellsHowTheRunWent) {
    // Covers the result page: its address carries the skin and the outcome, and a new skin reaches
    // it while it shows.
    WindowsFixture f;
    QDir().mkpath(f.Program() + u"skins"_qs);
    WriteFile(f.Program() + u"skins/Graphite.skn"_qs, "QWidget { color: #e6e8eb; }");
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMAFINCH_SOURCE_DIR "/data/res/banner/result.html"),
                            f.Program() + u"result.html"_qs));
    // Skin data is made so the engine can apply Graphite from the skin file above.
    auto *skin = new TRqSkinData(f.main.get());
    f.engine->SetSkinData(skin);
    f.engine->SetSkin(u"Graphite"_qs);
    TRqWebBanner banner(f.main.get());
    TRqBannerPage page;
    page.Local = f.Program() + u"result.html"_qs;
    page.Query = u"result=some"_qs;
    banner.ShowPage(page);
    f.main->resize(522, 200);
    banner.resize(522, 200);
    f.main->show();
    ASSERT_TRUE(WaitFor([&] { return banner.View() != nullptr; }));
    QWebEngineView *view = banner.View();
    // What the page shows: its visible text and the classes of its body.
    const auto state = std::make_shared<QString>();
    const auto asked = std::make_shared<bool>(false);
    // Polls the body's classes and visible text, one script call at a time, until the wanted text
    // appears or 30 seconds pass.
    const auto pageShows = [&](const QString &wanted) {
        return WaitFor(
            [&] {
                if (!*asked) {
                    *asked = true;
                    view->page()->runJavaScript(
                        u"document.body.className + '|' + document.body.innerText"_qs,
                        [state, asked](const QVariant &v) {
                            *state = v.toString();
                            *asked = false;
                        });
                }
                return state->contains(wanted);
            },
            30000);
    };
    ASSERT_TRUE(pageShows(u"Some files did not go up"_qs)) << state->toStdString();
    // With Graphite the body's classes are "some dark".
    EXPECT_TRUE(state->startsWith(u"some dark|"_qs)) << state->toStdString();
    EXPECT_FALSE(state->contains(u"Your upload is done"_qs));
    EXPECT_EQ(view->url().query(), u"skin=Graphite&result=some"_qs);

    // A new skin while the page shows changes both its address and its body classes, leaving just
    // "some".
    f.engine->SetSkin(u"Default"_qs);
    ASSERT_TRUE(pageShows(u"some|"_qs)) << state->toStdString();
    EXPECT_EQ(view->url().query(), u"skin=Default&result=some"_qs);
}

// ---- the form helper

namespace {
// A plain object with a SkinData property, standing in for a skinnable control the form helper can
// fill.
class SkinnedControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(TRqSkinData *SkinData READ SkinData WRITE SetSkinData)
public:
    using QObject::QObject;
    TRqSkinData *SkinData() const { return FSkin; }
    void SetSkinData(TRqSkinData *v) { FSkin = v; }
    TRqSkinData *FSkin = nullptr;
};
} // namespace

// The form helper fills skin and language data only when its flags are set, and only into objects
// that have none.
TEST(RqForm, HandsOutSkinAndLanguageDataWhereNoneIsSet) {
    WindowsFixture f;
    auto *skin = new TRqSkinData(f.main.get());
    f.engine->SetSkinData(skin);
    QWidget window;
    auto *empty = new SkinnedControl(&window);
    auto *own = new SkinnedControl(&window);
    TRqSkinData other;
    own->SetSkinData(&other);
    auto *translator = new TRqMultiLang(&window);
    // The helper works on the window's children and takes its data from the engine.
    TRqForm form(&window, f.engine);

    form.Loaded(); // no flags: nothing happens
    EXPECT_EQ(empty->SkinData(), nullptr);
    EXPECT_EQ(translator->LanguageData(), nullptr);

    // With both flags set, the empty control gets the engine's skin, the control with its own
    // keeps it, and the translator gets the fixture's language data.
    form.SetRuntimeSetSkinData(true);
    form.SetRuntimeSetLanguageData(true);
    form.Loaded();
    EXPECT_EQ(empty->SkinData(), skin);
    EXPECT_EQ(own->SkinData(), &other);
    EXPECT_EQ(translator->LanguageData(), f.language);
}

// ---- the about window

TEST(AboutForm, EnglishTextHasThreeLines) {
    // The English info label has three lines joined by "\r\n", and the OK caption comes from the
    // library texts.
    WindowsFixture f;
    TfrmRqAboutForm about(f.main.get(), f.engine);
    EXPECT_EQ(about.windowTitle(), u"About Lumafinch for Facebook"_qs);
    EXPECT_EQ(about.lbInfo->text(), u"Lumafinch for Facebook\r\nVersion : 2.0.9.6\r\n"
                                    u"Copyright (C) The Lumafinch authors"_qs);
    EXPECT_EQ(about.btnOK->text(), u"&Ok"_qs);
    EXPECT_EQ(about.lblSupport->text(), u"Support"_qs);
    EXPECT_TRUE(about.lblSupport->isHidden()); // no support address is configured
}

// Another language adds the line naming it and its translator; the texts
// (and nothing else, the logo stays) follow each switch.
TEST(AboutForm, OtherLanguageAddsTheTranslatorLine) {
    // Covers the about window across language switches: its texts follow, the logo stays.
    WindowsFixture f;
    // A logo is written so the window keeps a picture across the switches.
    ASSERT_TRUE(WritePicture(f.Program() + u"res/images/about.png"_qs, 400, 80));
    ASSERT_TRUE(WriteFile(f.Program() + u"lang/Testish.lan"_qs,
                          "[Info]\nLanguage=Testish\nTranslator=Tess Tester\n"
                          "[LibRes]\nTfrmRqAboutForm.CopyRightLine3={1}, translated by {2}\n"
                          "btnOk.Caption=&Yes\nlblSupport.Caption=Help\n"
                          "[TfrmRqAboutForm]\nlblSupport.Caption=Old design text\n"));
    f.engine->SetLanguage(u"English"_qs);
    TfrmRqAboutForm about(f.main.get(), f.engine);
    const QString english = about.lbInfo->text();
    // Two breaks means three lines in English.
    EXPECT_EQ(english.count(u"\r\n"_qs), 2);

    f.engine->SetLanguage(u"Testish"_qs);
    // Lets the window react to the change before its texts are read.
    QCoreApplication::processEvents();
    ASSERT_EQ(f.engine->Language(), u"Testish"_qs);
    // Other languages add a fourth line with the language name and its translator.
    EXPECT_EQ(about.lbInfo->text(), english + u"\r\nTestish, translated by Tess Tester"_qs);
    EXPECT_EQ(about.btnOK->text(), u"&Yes"_qs);
    EXPECT_EQ(about.lblSupport->text(), u"Help"_qs); // the library's text wins
    EXPECT_FALSE(about.imgLogo->Picture().isNull());

    f.engine->SetLanguage(u"English"_qs);
    QCoreApplication::processEvents();
    // Back in English, the fourth line is gone and every text is as before.
    EXPECT_EQ(about.lbInfo->text(), english);
    EXPECT_EQ(about.lblSupport->text(), u"Support"_qs);
    EXPECT_EQ(about.btnOK->text(), u"&Ok"_qs);
    EXPECT_FALSE(about.imgLogo->Picture().isNull());
}

// Without a logo the window is 373 by 262-65, its logo panel hidden. A 746 by 100 logo makes the
// window 746 wide and 262+100-65 high, with a 100-high panel. An unreadable file counts as no
// logo.
TEST(AboutForm, LogoSizesTheWindow) {
    {
        SCOPED_TRACE("no logo");
        WindowsFixture f;
        TfrmRqAboutForm about(f.main.get(), f.engine);
        EXPECT_TRUE(about.pnLogo->isHidden());
        EXPECT_EQ(about.size(), QSize(373, 262 - 65));
    }
    {
        SCOPED_TRACE("logo twice as wide and 100 high");
        WindowsFixture f;
        ASSERT_TRUE(WritePicture(f.Program() + u"res/images/about.png"_qs, 746, 100));
        TfrmRqAboutForm about(f.main.get(), f.engine);
        EXPECT_FALSE(about.pnLogo->isHidden());
        EXPECT_EQ(about.size(), QSize(746, 262 + 100 - 65));
        EXPECT_EQ(about.pnLogo->height(), 100);
    }
    {
        SCOPED_TRACE("unreadable logo");
        WindowsFixture f;
        ASSERT_TRUE(WriteFile(f.Program() + u"res/images/about.png"_qs, "not a picture"));
        TfrmRqAboutForm about(f.main.get(), f.engine);
        EXPECT_TRUE(about.pnLogo->isHidden());
        EXPECT_EQ(about.size(), QSize(373, 262 - 65));
    }
}

// Escape and the OK button both hide the window with Accepted as the result.
TEST(AboutForm, EscapeAndOkCloseWithOk) {
    WindowsFixture f;
    TfrmRqAboutForm about(f.main.get(), f.engine);
    about.show();
    KeyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
    about.show();
    about.btnOK->click();
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

// With a support address configured, the link shows and opens that page with its query added.
TEST(AboutForm, SupportLinkOpensTheSupportPage) {
    // The fixture takes extra settings text, here the support address.
    WindowsFixture f("URL.support=https://support.example.org/help\n");
    TfrmRqAboutForm about(f.main.get(), f.engine);
    EXPECT_TRUE(about.SupportURL().startsWith(u"https://support.example.org/help?ACTION=support&"));
    EXPECT_FALSE(about.lblSupport->isHidden());
    about.show();
    // The click opens the address through the handler the fixture records into opened.
    QTest::mouseClick(about.lblSupport, Qt::LeftButton);
    EXPECT_EQ(f.opened, QStringList{about.SupportURL()});
}

// A zero-time timer closes the window once its loop runs, so AppAbout returns. The second call
// must reuse the same window.
TEST(AboutForm, EngineMakesItOnce) {
    WindowsFixture f;
    QTimer::singleShot(0, [&] { f.engine->AboutForm()->close(); });
    f.engine->AppAbout();
    QWidget *first = f.engine->AboutForm();
    ASSERT_NE(first, nullptr);
    QTimer::singleShot(0, [&] { f.engine->AboutForm()->close(); });
    f.engine->AppAbout();
    EXPECT_EQ(f.engine->AboutForm(), first);
}

// ---- the splash window

TEST(SplashForm, CentresItsPicture) {
    // The splash is as big as its picture and centred on the primary screen, even when the picture
    // is larger than the screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const struct {
        const char *what;
        QSize size;
    } cases[] = {
        {"smaller than the screen", QSize(301, 200)},
        {"larger than the screen", screen.size() + QSize(201, 100)},
    };
    // A fresh fixture per case, with the picture in its own program folder.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WindowsFixture f;
        ASSERT_TRUE(WritePicture(f.Program() + u"res/images/splash.png"_qs, c.size.width(),
                                 c.size.height()));
        // Made without a parent and watched through QPointer; deleted by hand at the end of each
        // case.
        QPointer<TfrmRqSplashForm> splash = new TfrmRqSplashForm();
        EXPECT_EQ(splash->size(), c.size);
        // For a picture 201 wider than the screen, (width - (width+201)) / 2 truncates -201/2 to
        // -100, so x is the screen's left edge minus 100.
        EXPECT_EQ(splash->pos(), QPoint(screen.left() + (screen.width() - c.size.width()) / 2,
                                        screen.top() + (screen.height() - c.size.height()) / 2));
        if (c.size.width() > screen.width()) {
            EXPECT_LT(splash->x(), 0);
        }
        delete splash;
    }
}

// A picture named "oem.splash.png" in the program folder is used before the one under
// "res/images".
TEST(SplashForm, OemPictureComesFirst) {
    WindowsFixture f;
    ASSERT_TRUE(WritePicture(f.Program() + u"oem.splash.png"_qs, 120, 80));
    ASSERT_TRUE(WritePicture(f.Program() + u"res/images/splash.png"_qs, 450, 250));
    TfrmRqSplashForm splash;
    EXPECT_EQ(splash.Image().size(), QSize(120, 80));
}

// With no picture, the splash closes itself once events run.
TEST(SplashForm, ClosesWithoutPictureOnceTheLoopRuns) {
    WindowsFixture f;
    QPointer<TfrmRqSplashForm> splash = RqShowSplashForm();
    // Posted deletions are carried out here so QPointer can see the window is gone.
    if (splash) { // it may already be gone
        RunEventsFor(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(splash.isNull());
    EXPECT_EQ(RqSplashForm(), nullptr);
}

// Activating another window closes the splash, and so does the engine's SplashClose.
TEST(SplashForm, ClosesWhenAnotherWindowTakesTheFocusOrThroughTheEngine) {
    WindowsFixture f;
    ASSERT_TRUE(WritePicture(f.Program() + u"res/images/splash.png"_qs, 450, 250));
    QPointer<TfrmRqSplashForm> splash = RqShowSplashForm();
    ASSERT_FALSE(splash.isNull());
    EXPECT_EQ(RqSplashForm(), splash.data());
    RunEventsFor(50);
    EXPECT_TRUE(splash->isVisible());
    f.main->show();
    f.main->activateWindow();
    // Each try carries out posted deletions, since the splash goes away through one.
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return splash.isNull();
    }));

    splash = RqShowSplashForm();
    ASSERT_FALSE(splash.isNull());
    // SplashClose takes effect at once: the pointer is empty with no events run.
    f.engine->SplashClose();
    EXPECT_TRUE(splash.isNull());
    EXPECT_EQ(RqSplashForm(), nullptr);
}

#include "test_framework_windows.moc"
