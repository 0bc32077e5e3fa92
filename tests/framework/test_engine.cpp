// The application engine: texts by key, message boxes through the replaceable
// box function, page addresses and their query, "navcall:" links, languages
// and skins with their lists and menus, the title, and downloads into a cache.

#include "common/EventLoopWait.h"
#include "common/QtPrinters.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "framework/RqMultiLangWidgets.h"
#include "framework/RqQtTranslation.h"
#include "framework/RqSettings.h"
#include "framework/RqSkin.h"

#include "FacebookSandbox.h"
#include "TestServers.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebEngineUrlScheme>

#include "common/PrivateSessionBus.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Writes a test file, creating its parent folders first so nested paths like "lang/Deutsch.lan" or
// "skins/Dark.skn" can be written directly. Truncate makes a second write to the same path replace
// the old content. An ASSERT in a void helper only leaves this helper, so the calling test keeps
// running after a failed open.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // The path is streamed into the failure message so a failed open names the file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
    f.write(bytes);
}

// A translated window of the tests' own.
class TTestWindow : public QWidget {
    Q_OBJECT
public:
    // The label's object name "lblHello" is the key that LanguageTest's tables use in
    // "lblHello.Caption". That key is how switching languages reaches this label's text.
    TTestWindow() {
        setObjectName(u"TestWindow"_s);
        label = new QLabel(u"Hello"_s, this);
        label->setObjectName(u"lblHello"_s);
    }
    // Owned by the window through its Qt parent; kept as a field so tests can read its text after
    // a switch.
    QLabel *label;
};

// A program folder with shipped settings, a data folder, the language data
// with the built-in tables, a skin data and an engine on a main window.
class EngineTest : public ::testing::Test {
protected:
    // Every path the tests use lies under this folder, which is removed when the fixture is
    // destroyed.
    QTemporaryDir dir;
    QString prog;
    std::unique_ptr<QWidget> form;
    TRqMultiLangData *data = nullptr;
    TRqSkinData *skin = nullptr;
    TRqEngine *engine = nullptr;
    // The application style sheet belongs to the whole process. Skin switches change it, so it is
    // saved here and restored in TearDown to keep later tests unaffected.
    QString appSheetBefore;

    // Order matters. The settings paths are set, and any settings object from an earlier test is
    // destroyed, before GlobalSettings() builds a fresh one that reads the const.dat just written.
    // The engine gets its language and skin data only after it exists.
    void SetUp() override {
        RqMultiLangRegisterWidgetProps();
        appSheetBefore = qApp->styleSheet();
        prog = dir.filePath(u"prog/"_s);
        WriteFile(prog + u"const.dat"_s, "[setting]\nApp.Name=Test App\nApp.Ver=2.0.9.6\n"
                                         "App.ConfigPath=Word\nApp.ID=77\n");
        TRqSettingsPaths paths;
        paths.ProgramFolder = prog;
        paths.ProgramFile = prog + u"lumafinch"_s;
        paths.PerUserBase = dir.filePath(u"home"_s);
        paths.AllUsersBase = dir.filePath(u"none/lib"_s);
        WriteFile(dir.filePath(u"none"_s), {}); // all-users folder can never be made
        SetGlobalSettingsPaths(paths);
        // Drops the settings object left by a previous test; the next line makes one from the
        // paths above.
        DestroyGlobalSettings();
        GlobalSettings();
        form = std::make_unique<QWidget>();
        data = new TRqMultiLangData(form.get());
        data->LoadBuiltinTables();
        skin = new TRqSkinData(form.get());
        // The stored sheet is the built-in skin. SkinTest compares the application sheet against
        // it whenever a skin falls back to Default.
        skin->SetStoredSkin(u"QWidget { color: #123456; }"_s);
        engine = new TRqEngine(form.get());
        engine->SetLanguageData(data);
        engine->SetSkinData(skin);
    }
    // The window is reset first, so the engine is gone before the global handlers are cleared. The
    // box and open-URL handlers are process-wide, so leaving them set would let later tests call
    // lambdas that capture this test's dead locals.
    void TearDown() override {
        form.reset();
        RqSetMessageBoxHandler({});
        RqSetOpenUrlHandler({});
        qApp->setStyleSheet(appSheetBefore);
        DestroyGlobalSettings();
    }
    // Shortcuts to the one global settings object, so cases can set keys in a line.
    TRqSettings *Settings() { return GlobalSettings(); }
    void Set(const QString &key, const QString &value) { Settings()->SetSettingstring(key, value); }
};

// ---------------------------------------------------------------------------
// Texts

TEST_F(EngineTest, FillPlaceholdersReplacesEveryNumberedPlaceholderByItsArgument) {
    // One placeholder case: the text, the arguments and the expected result.
    struct Case {
        const char16_t *text;
        QStringList args;
        const char16_t *expected;
    };
    // "{1}{10}" with ten arguments gives "1ten", so {1} does not eat the start of {10}. "{3}" with
    // only two arguments is left as it is. In the last case "{1}" first becomes "{2}", which the
    // second argument then turns into "two".
    const Case cases[] = {
        {u"{1} and {2}, {1} again", {u"a"_s, u"b"_s}, u"a and b, a again"},
        {u"{3} stays, {2} goes", {u"x"_s, u"y"_s}, u"{3} stays, y goes"},
        {u"no placeholder", {u"x"_s}, u"no placeholder"},
        {u"{1}", {}, u"{1}"},
        {u"{1}{10}",
         {u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"9"_s, u"ten"_s},
         u"1ten"},
        {u"{1}", {u"{2}"_s, u"two"_s}, u"two"}, // arguments are filled in turn
    };
    // The source text is streamed into each failure so a broken case can be told apart.
    for (const Case &c : cases)
        EXPECT_EQ(TRqEngine::FillPlaceholders(QString::fromUtf16(c.text), c.args),
                  QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.text);
}

// Library and application texts both come from the built-in tables loaded in SetUp. A missing
// application key gives an empty string here, while MessageText marks missing keys with their
// section instead.
TEST_F(EngineTest, TextsComeFromTheLanguageDataAndMissingKeysShowTheirName) {
    EXPECT_EQ(engine->GetLibString(u"TfrmRqAboutForm.Caption"_s),
              u"About Lumafinch for Facebook"_s);
    EXPECT_EQ(engine->GetAppString(u"MsgBox.Quit"_s), u"Are you sure to quit the uploading?"_s);
    // GetLibStringEx fills {1} of the library text with "7".
    EXPECT_EQ(engine->GetLibStringEx(u"lblTimer.Caption"_s, {u"7"_s}),
              u"This window will close in 7 sec(s)..."_s);
    EXPECT_EQ(engine->GetLibString(u"btnCancel.Caption"_s), u"&Cancel"_s);
    EXPECT_EQ(engine->GetAppString(u"No.Such.Key"_s), QString());

    EXPECT_EQ(TRqEngine::MessageText(u"MsgBox.Quit"_s, false),
              u"Are you sure to quit the uploading?"_s);
    // With lib=true the key is looked up among the library texts. "MsgBox.Quit" exists only among
    // the application texts, so it comes back as "[LibRes]MsgBox.Quit".
    EXPECT_EQ(TRqEngine::MessageText(u"MsgBox.Quit"_s, true), u"[LibRes]MsgBox.Quit"_s);
    EXPECT_EQ(TRqEngine::MessageText(u"Nope"_s, false), u"[AppRes]Nope"_s);
    form.reset(); // no global engine any more
    EXPECT_EQ(GlobalEngine(), nullptr);
    // Without a global engine even a known key is returned as its marked name.
    EXPECT_EQ(TRqEngine::MessageText(u"MsgBox.Quit"_s, false), u"[AppRes]MsgBox.Quit"_s);
}

// The engine made in SetUp is the global one. A second engine on another window neither takes that
// place nor clears it when it is destroyed at the closing brace.
TEST_F(EngineTest, TheFirstEngineIsTheGlobalOneAndSuppliesTheSettingLists) {
    EXPECT_EQ(GlobalEngine(), engine);
    {
        QWidget other;
        TRqEngine second(&other);
        EXPECT_EQ(GlobalEngine(), engine);
    }
    // "Path.Skins" is not in const.dat, so its value "skins" reaches the settings through the
    // engine's setting lists.
    EXPECT_EQ(Settings()->GetSettingString(u"Path.Skins"_s), u"skins"_s);
    // An overwrite entry in "Name=Value" form wins over const.dat's App.Name.
    engine->SetSettingOverwrite({u"App.Name=Overwritten"_s});
    EXPECT_EQ(Settings()->GetSettingString(u"App.Name"_s), u"Overwritten"_s);
}

// ---------------------------------------------------------------------------
// Message boxes

TEST_F(EngineTest, AMessageBoxShowsTheFilledTextUnderTheAppNameWithoutTickBox) {
    // A copy of the last box passed to the handler, so its fields can be checked after the call.
    TRqMessageBox seen;
    int calls = 0;
    // The handler stands in for the real dialog. Its return value is the button the person
    // pressed, which ShowMessageEx must pass back.
    RqSetMessageBoxHandler([&](TRqMessageBox &box) {
        seen = box;
        ++calls;
        return int(mrYes);
    });
    EXPECT_EQ(
        engine->ShowMessageEx(u"MsgBox.Quit"_s, {}, 0, mtConfirmation, mbYes | mbNo, 0, false),
        mrYes);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.Key, u"MsgBox.Quit"_s);
    EXPECT_FALSE(seen.Lib);
    EXPECT_EQ(seen.Text, u"Are you sure to quit the uploading?"_s);
    // The caption is the application name from the tables, not the key.
    EXPECT_EQ(seen.Caption, u"Lumafinch for Facebook"_s);
    EXPECT_EQ(seen.DlgType, mtConfirmation);
    EXPECT_EQ(seen.Buttons, TMsgDlgButtons(mbYes | mbNo));
    EXPECT_FALSE(seen.ShowAgainBox);
    // ButtonCaption is a callable the dialog uses to label its buttons; it must be set and give
    // the translated "&Yes".
    ASSERT_TRUE(seen.ButtonCaption);
    EXPECT_EQ(seen.ButtonCaption(mbYes), u"&Yes"_s);

    // An error box uses the library texts, the error type and only an OK button. The "x" argument
    // fills the message's placeholder.
    engine->ShowErrorMessage(u"Update.NetError"_s, u"x"_s, true);
    EXPECT_EQ(seen.Key, u"Update.NetError"_s);
    EXPECT_TRUE(seen.Lib);
    EXPECT_EQ(seen.DlgType, mtError);
    EXPECT_EQ(seen.Buttons, TMsgDlgButtons(mbOK));
    EXPECT_TRUE(seen.Text.startsWith(u"Can't connect to Lumafinch for Facebook Update Server."_s));
    EXPECT_TRUE(seen.Text.contains(u'\n')) << "line breaks, not <BR>";
    EXPECT_FALSE(seen.Text.contains(u'\r'));

    // A missing key is shown as its marked name rather than as an empty box.
    engine->ShowErrorMessage(u"Missing.Key"_s, {}, false);
    EXPECT_EQ(seen.Text, u"[AppRes]Missing.Key"_s);
}

// Covers the numbered boxes whose tick box stores the answer under the box number.
TEST_F(EngineTest, ATickedNumberedBoxIsRememberedAndNotShownAgain) {
    int calls = 0;
    bool tick = false;
    TRqMessageBox seen;
    // The handler sets Ticked to play a person ticking or not ticking the box before answering No.
    RqSetMessageBoxHandler([&](TRqMessageBox &box) {
        seen = box;
        ++calls;
        box.Ticked = tick;
        return int(mrNo);
    });
    const auto ask = [&](int iDefault) {
        return engine->ShowMessageEx(u"MsgBox.UploadMore"_s, {}, 5, mtInformation, mbYes | mbNo,
                                     iDefault, false);
    };
    // Unticked: asked every time.
    EXPECT_EQ(ask(0), mrNo);
    // A non-zero number adds the tick box with its translated caption.
    EXPECT_TRUE(seen.ShowAgainBox);
    EXPECT_EQ(seen.ShowAgainCaption, u"Do not display this message again"_s);
    EXPECT_EQ(ask(0), mrNo);
    EXPECT_EQ(calls, 2);
    // Ticked once: the answer is stored and given without a box.
    tick = true;
    // The third call still shows the box. Because it comes back ticked, the settings now hold flag
    // false and result mrNo for number 5.
    EXPECT_EQ(ask(0), mrNo);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(Settings()->GetMessageShowAgainFlag(5));
    EXPECT_EQ(Settings()->GetMessageShowAgainResult(5), mrNo);
    // No handler call: the stored mrNo is returned directly.
    EXPECT_EQ(ask(0), mrNo);
    EXPECT_EQ(ask(mrYes), mrYes); // a non-zero default wins over the stored answer
    EXPECT_EQ(calls, 3);
    // Another number is not affected.
    engine->ShowMessageEx(u"MsgBox.UploadMore"_s, {}, 6, mtInformation, mbYes | mbNo, 0, false);
    EXPECT_EQ(calls, 4);
}

// ---------------------------------------------------------------------------
// Page addresses

TEST_F(EngineTest, GetURLAppendsTheQueryWithTheRightSeparatorOrFallsBackToRedirect) {
    // One address case: URL.Home, URL.Redirect, whether the query is wanted, and how the result
    // must start.
    struct Case {
        const char16_t *home;
        const char16_t *redirect;
        bool params;
        const char16_t *expectedStart; // then the nonce and the named parameters
    };
    // cleanPath drops the trailing slash, so ".../prog/" becomes ".../prog" and "%ExePath%/res"
    // yields a single slash.
    const QString exe = QDir::cleanPath(prog); // program folder without its slash
    // The separator rule: with no '?' one is added, after a trailing '?' or '&' nothing is added,
    // and after other query text '&' is added. A blank or space-only home falls back to
    // URL.Redirect. The ftp redirect and the local %ExePath% file get no query at all, and with
    // both settings empty the result is empty.
    const Case cases[] = {
        {u"http://h/p", u"", true, u"http://h/p?ACTION=Home&"},
        {u"http://h/p?", u"", true, u"http://h/p?ACTION=Home&"},
        {u"http://h/p?a=1", u"", true, u"http://h/p?a=1&ACTION=Home&"},
        {u"http://h/p?a=1&", u"", true, u"http://h/p?a=1&ACTION=Home&"},
        {u"HTTPS://h/", u"", true, u"HTTPS://h/?ACTION=Home&"},
        {u"http://h/p", u"", false, u"http://h/p"},
        {u"", u"http://r/go?", true, u"http://r/go?ACTION=Home&"},
        {u"   ", u"http://r/go", true, u"http://r/go?ACTION=Home&"},
        {u"", u"ftp://r/", true, u"ftp://r/"},
        {u"", u"", true, u""},
        {u"%ExePath%/res/home.html", u"", true, u"%exe%/res/home.html"},
    };
    // After "ACTION=<page>&" comes the parameter block, which starts with five digits and then
    // "&PID=".
    const QRegularExpression tail(u"^\\d{5}&PID="_s);
    for (const Case &c : cases) {
        Set(u"URL.Home"_s, QString::fromUtf16(c.home));
        Set(u"URL.Redirect"_s, QString::fromUtf16(c.redirect));
        QString expected = QString::fromUtf16(c.expectedStart);
        // "%exe%" is only this test's marker for the program folder in the expected text.
        expected.replace(u"%exe%"_s, exe);
        const QString url = engine->GetURL(u"Home"_s, c.params);
        SCOPED_TRACE(QString::fromUtf16(c.home) + u" | "_s + QString::fromUtf16(c.redirect));
        ASSERT_TRUE(url.startsWith(expected)) << url;
        // What follows the expected start. It must be the parameter block when a query was added,
        // and nothing otherwise.
        const QString rest = url.mid(expected.size());
        if (expected.contains(u"ACTION="_s))
            EXPECT_TRUE(tail.match(rest).hasMatch()) << url;
        else
            EXPECT_EQ(rest, QString()) << url;
    }
}

// The parameter block must hold nine fields in a fixed order, each value encoded for an address.
TEST_F(EngineTest, GetURLParamCarriesTheFieldsInOrderEncoded) {
    Set(u"App.MagicWord"_s, u"magic word/\u00e9"_s);
    Set(u"Language"_s, u"Deutsch"_s);
    Set(u"App.SubVer"_s, u"3"_s);
    const TRqSystemInfo info = TRqEngine::SystemInfo();
    const QString param = engine->GetURLParam();
    // The fixed field order: nonce, PID, LANG, RUNTIME, VER, SVER, WVER, WLANG, CHL. The pattern
    // is anchored at both ends, so no extra field may appear.
    const QRegularExpression re(
        u"^(\\d{5})&PID=([^&]*)&LANG=([^&]*)&RUNTIME=(\\d+)&VER=([0-9A-F]{8})"
        "&SVER=(\\d+)&WVER=([^&]*)&WLANG=(\\d+)&CHL=([0-9A-F]*)$"_s);
    const QRegularExpressionMatch m = re.match(param);
    ASSERT_TRUE(m.hasMatch()) << param;
    EXPECT_EQ(m.captured(2), u"magic+word%2f%e9"_s); // no PID: the magic word, encoded
    EXPECT_EQ(m.captured(3), u"Deutsch"_s);
    EXPECT_EQ(m.captured(4).toInt(), Settings()->RunTimes());
    EXPECT_EQ(m.captured(5), u"02000906"_s);
    EXPECT_EQ(m.captured(6), u"3"_s);
    // WVER starts with the system's major and minor numbers, each followed by '_'.
    EXPECT_TRUE(m.captured(7).startsWith(QString::number(info.OSMajor) + u'_' +
                                         QString::number(info.OSMinor) + u'_'));
    EXPECT_EQ(m.captured(8).toInt(), info.LanguageId);
    EXPECT_EQ(m.captured(9), u"756E6B6E6F77"_s); // "unknow": no registry here

    // Once App.PID is set, it replaces the magic word in the PID field.
    Set(u"App.PID"_s, u"P-1"_s);
    EXPECT_TRUE(engine->GetURLParam().contains(u"&PID=P-1&"_s));
}

// Each version part becomes two uppercase hex digits. Trailing text such as " beta" is ignored.
// Three or five parts give all zeros. A non-numeric part counts as 0, so "x.1.y.255" gives 00 01
// 00 FF. Only the low byte is kept, so 257 (0x101) gives 01.
TEST_F(EngineTest, TheVersionGoesAsEightHexDigitsOfItsFourParts) {
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"2.0.9.6", u"02000906"},   {u"2.0.9.6 beta", u"02000906"}, {u"1.2.3", u"00000000"},
        {u"1.2.3.4.5", u"00000000"}, {u"x.1.y.255", u"000100FF"},    {u"257.1.2.3", u"01010203"},
        {u"", u"00000000"},
    };
    // The trailing '&' in the check makes sure no longer value merely starts with the expected
    // digits.
    for (const auto &[ver, expected] : cases) {
        Set(u"App.Ver"_s, QString::fromUtf16(ver));
        EXPECT_TRUE(
            engine->GetURLParam().contains(u"&VER="_s + QString::fromUtf16(expected) + u'&'))
            << QString::fromUtf16(ver) << " " << engine->GetURLParam();
    }
}

// ---------------------------------------------------------------------------
// "navcall:" links

TEST_F(EngineTest, NavCallLinksAreCancelledAndOpenTheirPage) {
    // Page names map to "URL.<name>" settings. PAGE=support opens URL.support and PAGE=Home opens
    // URL.Home, each with its own ACTION.
    Set(u"URL.support"_s, u"http://help.example/"_s);
    Set(u"URL.Home"_s, u"http://home.example/"_s);
    QStringList opened;
    // Records each opened address instead of starting a browser.
    RqSetOpenUrlHandler([&](const QString &url) { opened << url; });
    struct Case {
        const char16_t *url;
        bool cancel;
        const char16_t *opens; // start of the address opened; empty: none
    };
    const Case cases[] = {
        {u"navcall:?PAGE=support", true, u"http://help.example/?ACTION=support&"},
        {u"NavCall://run?x=1&PAGE=Home", true, u"http://home.example/?ACTION=Home&"},
        {u"navcall:?PAGE=", true, u""},
        {u"navcall:", true, u""},
        {u"navcall:?PAGE=%zz", true, u""}, // not decodable: dropped
        {u"http://x/?PAGE=support", false, u""},
        {u"about:blank", false, u""},
        {u"navcall:?PAGE=NoSuchPage", true, u""}, // no address configured: nothing opens
    };
    for (const Case &c : cases) {
        opened.clear();
        bool cancel = false;
        // No sender is needed. cancel is an out parameter that starts false and must be set only
        // for "navcall:" links.
        engine->WebBeforeNavigate2(nullptr, QString::fromUtf16(c.url), cancel);
        SCOPED_TRACE(QString::fromUtf16(c.url));
        EXPECT_EQ(cancel, c.cancel);
        if (QString::fromUtf16(c.opens).isEmpty()) {
            EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ');
        } else {
            // Exactly one page may open per link.
            ASSERT_EQ(opened.size(), 1);
            EXPECT_TRUE(opened.front().startsWith(QString::fromUtf16(c.opens))) << opened.front();
        }
    }
}

// Pieces come from the text after '?', split on '&', and each is percent-decoded. "%%" gives '%'
// and '+' gives a space, so "b=%41%%+c" becomes "b=A% c". Pieces with an empty value (d=), a bad
// escape (%zz) or a cut-off escape (%4) are dropped. "%c3%a9" decodes as UTF-8 é.
TEST_F(EngineTest, NavCallPiecesAreDecodedAndEmptyOrBrokenOnesDropped) {
    EXPECT_EQ(TRqEngine::NavCallParams(u"navcall:cmd?a=1&b=%41%%+c&d=&e=%zz&f=%4&g=x%c3%a9"_s),
              (QStringList{u"a=1"_s, u"b=A% c"_s, u"g=x\u00e9"_s}));
    // Without a '?', everything after "navcall:" is one piece.
    EXPECT_EQ(TRqEngine::NavCallParams(u"navcall:PAGE=Home"_s), QStringList{u"PAGE=Home"_s});
    // A lone "%e9", which is not valid UTF-8, still gives é.
    EXPECT_EQ(TRqEngine::NavCallParams(u"navcall:?p=%e9"_s), QStringList{u"p=\u00e9"_s});
}

// ---------------------------------------------------------------------------
// Languages

class LanguageTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WriteFile(prog + u"lang/Deutsch.lan"_s,
                  "[Info]\nLanguage=Deutsch\nTranslator=Erika Muster\n"
                  "[AppRes]\nAppName=Test auf Deutsch\n"
                  "[SkinRes]\nMSG_BTN_YES=&Ja\n"
                  "[TTestWindow]\nlblHello.Caption=Hallo\n");
        // An English file exists on disk, yet the list still names English only once.
        WriteFile(prog + u"lang/English.lan"_s, "[AppRes]\n");
        // Not a ".lan" file, so it must stay out of the language list.
        WriteFile(prog + u"lang/readme.txt"_s, "not a language");
        // The window's design texts are part of the table in use at start,
        // as the collected built-in table holds every window's.
        data->SetProp(u"TTestWindow"_s, u"lblHello"_s, u"Caption"_s, u"Hello"_s);
        // The window is made on the main window so it dies with it. Its translator gets the
        // language data and is loaded, which ties the label to future language switches.
        window = new TTestWindow;
        window->setParent(form.get());
        auto *translator = new TRqMultiLang(window);
        translator->SetLanguageData(data);
        translator->Loaded();
    }
    TTestWindow *window = nullptr;
};

// One switch must reach the open window, the application name, the skin's texts, the title and
// Qt's own catalogues.
TEST_F(LanguageTest, SwitchingTranslatesOpenWindowsAndFallsBackToEnglish) {
    engine->SetLanguage(u"Deutsch"_s);
    EXPECT_EQ(engine->Language(), u"Deutsch"_s);
    EXPECT_EQ(engine->LanguageTranslator(), u"Erika Muster"_s);
    EXPECT_EQ(Settings()->GetSettingString(u"Language"_s), u"Deutsch"_s);
    EXPECT_EQ(window->label->text(), u"Hallo"_s);
    EXPECT_EQ(engine->GetAppName(), u"Test auf Deutsch"_s);
    EXPECT_EQ(skin->ResourceStr(u"MSG_BTN_YES"_s), u"&Ja"_s);
    // The title is the translated name, two spaces and the version from const.dat.
    EXPECT_EQ(form->windowTitle(), u"Test auf Deutsch  2.0.9.6"_s);
    // Qt's own dialogs too.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Back"), u"Zur\u00fcck"_s);

    struct Case {
        const char16_t *name;
        const char16_t *why;
    };
    // Two ways to fall back: a name with no file, and an empty name. Each case first switches to
    // German so the return to English is really observed.
    for (const Case &c : {Case{u"Missing", u"no file"}, Case{u"", u"no Default.lan"}}) {
        engine->SetLanguage(u"Deutsch"_s);
        engine->SetLanguage(QString::fromUtf16(c.name));
        SCOPED_TRACE(QString::fromUtf16(c.why));
        EXPECT_EQ(engine->Language(), u"English"_s);
        EXPECT_EQ(Settings()->GetSettingString(u"Language"_s), u"English"_s);
        EXPECT_EQ(engine->LanguageTranslator(), QString());
        // Every open window and every text is English again.
        EXPECT_EQ(window->label->text(), u"Hello"_s);
        EXPECT_EQ(engine->GetAppName(), u"Lumafinch for Facebook"_s);
        EXPECT_EQ(TRqEngine::MessageText(u"MsgBox.UploadMore"_s, false),
                  u"Would you like to upload more files?"_s);
        EXPECT_EQ(skin->ResourceStr(u"MSG_BTN_YES"_s), u"&Yes"_s);
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Back"), u"Back"_s);
    }
}

// Both the language's own name and its English name find the locale, in any letter case. English
// and unknown names give no locale, and a non-empty entry is used as the locale directly.
TEST(QtTranslation, ALanguageIsFoundByItsOwnOrEnglishNameOrItsEntry) {
    const struct {
        const char16_t *language, *entry, *locale;
    } cases[] = {
        {u"Deutsch", u"", u"de"}, {u"deutsch", u"", u"de"},
        {u"German", u"", u"de"},  {u"Fran\u00e7ais", u"", u"fr"},
        {u"English", u"", u""},   {u"Klingon", u"", u""},
        {u"", u"", u""},          {u"Portugu\u00eas", u"pt_BR", u"pt_BR"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.language));
        EXPECT_EQ(RqLocaleOfLanguage(QString::fromUtf16(c.language), QString::fromUtf16(c.entry)),
                  QString::fromUtf16(c.locale));
    }
    // A locale without catalogues leaves Qt's English; an empty one removes the last.
    EXPECT_EQ(RqApplyQtTranslation(u"de"_s),
              (QStringList{u"qtbase_de.qm"_s, u"qtwebengine_de.qm"_s}));
    // The German Qt catalogues are installed, so Qt's stock strings are German now.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Back"), u"Zur\u00fcck"_s);
    // "tlh" has no catalogues. The list is empty and the German ones are removed, so Qt's texts
    // are English again.
    EXPECT_TRUE(RqApplyQtTranslation(u"tlh"_s).isEmpty());
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Back"), u"Back"_s);
    // Clears every Qt catalogue so later tests see Qt's English.
    RqApplyQtTranslation({});
}

// Covers start-up: Loaded must not raise the change event itself, but a deferred step must.
TEST_F(LanguageTest, AtStartAMissingFileKeepsTheBuiltInTableAndRaisesNoEvent) {
    int changed = 0;
    // Counts language-change events.
    engine->OnLanguageChanged = [&](QObject *) { ++changed; };
    Set(u"Language"_s, u"Klingon"_s);
    // Loaded finds no file for the stored name, keeps the built-in English table and rewrites the
    // setting to English.
    engine->Loaded();
    EXPECT_EQ(engine->Language(), u"English"_s);
    EXPECT_EQ(Settings()->GetSettingString(u"Language"_s), u"English"_s);
    EXPECT_EQ(changed, 0); // not while loading; InitPost reports it
    // Still in start-up until the deferred step runs from the event loop; WaitFor runs events
    // until it has.
    EXPECT_TRUE(engine->InInited());
    ASSERT_TRUE(WaitFor([&] { return !engine->InInited(); }, 5000));
    // The deferred step reports the start-up language once.
    EXPECT_EQ(changed, 1);
    engine->SetLanguage(u"Deutsch"_s);
    EXPECT_EQ(changed, 2);
    engine->SetLanguage(u"Deutsch"_s); // the same name: nothing
    EXPECT_EQ(changed, 2);
}

// English comes first and only once, then the files found. readme.txt is not listed.
TEST_F(LanguageTest, TheListHasEnglishOnceThenTheFilesAndTheMenuOffersThem) {
    EXPECT_EQ(engine->GetLanguageList(), (QStringList{u"English"_s, u"Deutsch"_s}));
    QMenu menu(u"Language"_s);
    // The menu is handed over before Loaded, which fills it with one checkable item per language.
    engine->SetLanguageMenuItem(&menu);
    engine->Loaded();
    const QList<QAction *> items = menu.actions();
    ASSERT_EQ(items.size(), 2);
    // Shown because it offers two languages.
    EXPECT_TRUE(menu.menuAction()->isVisible());
    EXPECT_TRUE(items.at(0)->isChecked());
    // Triggering an item switches the language and moves the check mark, so only one item is
    // checked.
    items.at(1)->trigger();
    EXPECT_EQ(engine->Language(), u"Deutsch"_s);
    EXPECT_FALSE(items.at(0)->isChecked());
    EXPECT_TRUE(items.at(1)->isChecked());
}

// The plain fixture has no language or skin files, so each list holds one entry and both menus are
// hidden. The skin menu is left without any actions.
TEST_F(EngineTest, MenusOfASingleEntryAreHidden) {
    QMenu skins(u"Skins"_s), languages(u"Language"_s);
    engine->SetSkinMenuItem(&skins);
    engine->SetLanguageMenuItem(&languages);
    engine->Loaded();
    EXPECT_FALSE(skins.menuAction()->isVisible());
    EXPECT_FALSE(languages.menuAction()->isVisible());
    EXPECT_TRUE(skins.actions().isEmpty());
}

// ---------------------------------------------------------------------------
// Skins

TEST(SkinFile, PlainAndCompressedSheetsAreReadBinaryIsNot) {
    // Plain UTF-8 comes back as written (the ü survives), and an encoded sheet decodes to the
    // original.
    const QString sheet = u"QPushButton { color: red; } /* \u00fc */"_s;
    EXPECT_EQ(TRqSkinData::DecodeSkinFile(sheet.toUtf8()), sheet);
    EXPECT_EQ(TRqSkinData::DecodeSkinFile(TRqSkinData::EncodeSkinFile(sheet)), sheet);
    // Plain text whose fifth byte happens to be the zlib mark stays plain.
    EXPECT_EQ(TRqSkinData::DecodeSkinFile("abcdx { }"), u"abcdx { }"_s);
    // Bytes that are not a sheet give nullopt, while an empty file gives an empty string rather
    // than nullopt.
    EXPECT_EQ(TRqSkinData::DecodeSkinFile(QByteArray("\x00\x01\xff\xfe", 4)), std::nullopt);
    EXPECT_EQ(TRqSkinData::DecodeSkinFile(QByteArray()), QString());
}

// Dark exists in both forms with different sheets. Flat exists only as ".nsf.skn". Broken holds
// bytes that do not decode.
class SkinTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WriteFile(prog + u"skins/Dark.skn"_s,
                  TRqSkinData::EncodeSkinFile(u"QWidget { color: white; }"_s));
        WriteFile(prog + u"skins/Dark.nsf.skn"_s, "QWidget { color: grey; }");
        WriteFile(prog + u"skins/Flat.nsf.skn"_s, "QWidget { color: blue; }");
        WriteFile(prog + u"skins/Broken.skn"_s, QByteArray("\x00\x00\x00\x10\x78\x9c\x01", 7));
    }
};

TEST_F(SkinTest, SwitchingAppliesTheSheetToTheApplicationAndFallsBackToTheBuiltIn) {
    // The sheet stored in SetUp, expected whenever a skin falls back to Default.
    const QString builtin = skin->StoredSkin();
    engine->Loaded();
    // With no skin stored, start-up picks Default and applies the built-in sheet.
    EXPECT_EQ(engine->Skin(), u"Default"_s);
    EXPECT_EQ(qApp->styleSheet(), builtin);

    struct Case {
        const char16_t *name;
        const char16_t *skin;  // name afterwards
        const char16_t *sheet; // empty: the built-in one
        bool skinnableForm;
    };
    // Dark's white sheet, not the grey one, shows that ".skn" is read before ".nsf.skn". Flat's
    // ".nsf.skn" turns SkinnableForm off. A missing, broken or empty name gives Default, its
    // setting and the built-in sheet.
    const Case cases[] = {
        {u"Dark", u"Dark", u"QWidget { color: white; }", true}, // ".skn" before ".nsf.skn"
        {u"Flat", u"Flat", u"QWidget { color: blue; }", false},
        {u"Missing", u"Default", u"", true},
        {u"Broken", u"Default", u"", true},
        {u"", u"Default", u"", true},
    };
    for (const Case &c : cases) {
        // Switching to Flat and then to Dark first means every checked call starts from a
        // non-default skin, with SkinnableForm already changed once.
        engine->SetSkin(u"Flat"_s);
        engine->SetSkin(u"Dark"_s);
        engine->SetSkin(QString::fromUtf16(c.name));
        SCOPED_TRACE(QString::fromUtf16(c.name));
        EXPECT_EQ(engine->Skin(), QString::fromUtf16(c.skin));
        EXPECT_EQ(Settings()->GetSettingString(u"Skin"_s), QString::fromUtf16(c.skin));
        const QString sheet = QString::fromUtf16(c.sheet);
        EXPECT_EQ(qApp->styleSheet(), sheet.isEmpty() ? builtin : sheet);
        EXPECT_EQ(skin->SkinnableForm(), c.skinnableForm);
    }
}

// Default comes first and Dark appears once despite its two files.
TEST_F(SkinTest, TheListHasDefaultOnceAndEachNameOnceAndADefaultFileWins) {
    EXPECT_EQ(engine->GetSkinList(),
              (QStringList{u"Default"_s, u"Broken"_s, u"Dark"_s, u"Flat"_s}));
    WriteFile(prog + u"skins/Default.skn"_s, "QLabel { color: green; }");
    // The list shown above was read before Default.skn existed; RefreshLists makes the new file
    // count.
    engine->RefreshLists();
    EXPECT_EQ(
        engine->GetSkinList()
            .filter(QRegularExpression(u"^default$"_s, QRegularExpression::CaseInsensitiveOption))
            .size(),
        1);
    // A Default.skn on disk replaces the built-in sheet.
    engine->SetSkin(u"Default"_s);
    EXPECT_EQ(qApp->styleSheet(), u"QLabel { color: green; }"_s);

    QMenu menu(u"Skins"_s);
    engine->SetSkinMenuItem(&menu);
    engine->Loaded();
    // Default, Broken, Dark and Flat, so index 3 is Flat.
    ASSERT_EQ(menu.actions().size(), 4);
    menu.actions().at(3)->trigger();
    EXPECT_EQ(engine->Skin(), u"Flat"_s);
    EXPECT_TRUE(menu.actions().at(3)->isChecked());
    EXPECT_FALSE(menu.actions().at(0)->isChecked());
}

TEST_F(SkinTest, ASkinCountsAsPickedOnceThePersonPickedOne) {
    struct Case {
        const char16_t *skin; // nullptr: not set
        const char16_t *chosen;
        bool picked;
    };
    const Case cases[] = {
        {nullptr, nullptr, false}, {u"Default", nullptr, false},
        {u"Dark", nullptr, true}, // saved by an earlier version: the person's
        {u"Dark", u"0", false},    {u"Default", u"1", true},
    };
    for (const Case &c : cases) {
        // Both keys are deleted so each case starts with neither set.
        Settings()->DeleteSetting(u"Skin"_s);
        Settings()->DeleteSetting(u"Skin.Chosen"_s);
        if (c.skin)
            Set(u"Skin"_s, QString::fromUtf16(c.skin));
        if (c.chosen)
            Set(u"Skin.Chosen"_s, QString::fromUtf16(c.chosen));
        EXPECT_EQ(engine->SkinChosen(), c.picked)
            << (c.skin ? QString::fromUtf16(c.skin).toStdString() : "-") << " "
            << (c.chosen ? QString::fromUtf16(c.chosen).toStdString() : "-");
    }
}

// Runs a private session bus and a portal on it, so the desktop's colour scheme can be changed
// from the test.
TEST_F(SkinTest, TheDesktopsColourSchemeIsFollowedLiveUntilThePersonPicksASkin) {
    TPrivateSessionBus bus;
    // The test cannot run without dbus-daemon.
    ASSERT_TRUE(bus.Start()) << "dbus-daemon is needed for this test";
    QDBusConnection service = bus.Connect(u"portal"_s);
    TStandInPortal portal;
    ASSERT_TRUE(portal.Offer(service));
    // Names the skin to use while the desktop asks for a dark scheme.
    Set(u"Skin.Dark"_s, u"Dark"_s);
    QMenu menu(u"Skins"_s);
    engine->SetSkinMenuItem(&menu);
    engine->Loaded();
    // The engine listens on its own connection to the same bus, after Loaded has filled the skin
    // menu.
    engine->StartFollowingDesktopScheme(bus.Connect(u"engine"_s));

    // The portal's current scheme switches the skin to Dark within 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->Skin() == u"Dark"_s; }, 5000));
    EXPECT_EQ(qApp->styleSheet(), u"QWidget { color: white; }"_s);
    // Followed, not remembered: the next start asks the desktop again.
    EXPECT_EQ(Settings()->GetSettingString(u"Skin"_s), u"Default"_s);

    // The portal value 2 brings back Default and 1 brings back Dark, as the waits show.
    portal.Change(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->Skin() == u"Default"_s; }, 5000));
    portal.Change(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->Skin() == u"Dark"_s; }, 5000));

    // Found by its data rather than its position in the menu.
    QAction *flat = nullptr;
    for (QAction *a : menu.actions())
        if (a->data().toString() == u"Flat"_s)
            flat = a;
    ASSERT_NE(flat, nullptr);
    // A pick through the menu stops the following. After the portal changes again and 300 ms pass,
    // Flat stays and is stored.
    flat->trigger();
    EXPECT_EQ(engine->Skin(), u"Flat"_s);
    EXPECT_TRUE(engine->SkinChosen());
    portal.Change(2);
    QTest::qWait(300);
    EXPECT_EQ(engine->Skin(), u"Flat"_s);
    EXPECT_EQ(Settings()->GetSettingString(u"Skin"_s), u"Flat"_s);
}

// ---------------------------------------------------------------------------
// Title, start-up state, session

TEST_F(EngineTest, TheTitleCarriesNameAndVersionUnlessTurnedOff) {
    // Counts title changes, so a change is counted only when the window title is really set.
    int changes = 0;
    engine->OnTitleChange = [&](QObject *) { ++changes; };
    // First change: the name, two spaces and the version.
    engine->RefreshTitle();
    EXPECT_EQ(engine->AppTitle(), u"Lumafinch for Facebook  2.0.9.6"_s);
    EXPECT_EQ(form->windowTitle(), engine->AppTitle());
    // Second change: the title without the version.
    engine->SetTitleIncludeVer(false);
    EXPECT_EQ(form->windowTitle(), u"Lumafinch for Facebook"_s);
    EXPECT_EQ(changes, 2);
    // With automatic titles turned off, AppTitle still follows the setting, but the window title
    // and the counter stay as they were.
    Settings()->SetSettingBool(u"App.NoAutoTitle"_s, true);
    engine->SetTitleIncludeVer(true);
    EXPECT_EQ(engine->AppTitle(), u"Lumafinch for Facebook  2.0.9.6"_s);
    EXPECT_EQ(form->windowTitle(), u"Lumafinch for Facebook"_s);
    EXPECT_EQ(changes, 2);
}

// When the stored skin and language already match what start-up picks, Loaded writes nothing.
TEST_F(EngineTest, ChoicesAlreadyStoredAreNotWrittenAgainAtStart) {
    Set(u"Skin"_s, u"Default"_s);
    Set(u"Language"_s, u"English"_s);
    // The settings' write count before start-up, compared after it.
    const int writes = Settings()->WriteCount();
    engine->Loaded();
    EXPECT_EQ(engine->Skin(), u"Default"_s);
    EXPECT_EQ(engine->Language(), u"English"_s);
    EXPECT_EQ(Settings()->WriteCount(), writes);
}

// schemeByName returns a scheme with an empty name when none is registered, so a matching name
// shows "navcall" is registered.
TEST(UrlSchemes, TheProgramsLinkSchemeIsKnownToTheBrowserEngine) {
    EXPECT_EQ(QWebEngineUrlScheme::schemeByName("navcall").name(), QByteArray("navcall"));
}

// Starts false and becomes true only once the session manager has asked to end.
TEST_F(EngineTest, SessionEndingAfterTheSessionManagerAsked) {
    EXPECT_FALSE(engine->SessionEnding());
    engine->QueryEndSession();
    EXPECT_TRUE(engine->SessionEnding());
}

// ---------------------------------------------------------------------------
// Downloads into the cache

TEST_F(EngineTest, AnAddressIsFetchedOncePerRunWhateverItsLetterCase) {
    // Answers every non-empty request with a small page.
    RawServer server([](RawConn &conn) {
        if (!conn.ReadRequest().isEmpty())
            conn.Send(RawServer::Answer("banner", "200 OK", "text/html"));
    });
    const QString base = server.Url(u"/"_s);
    const QString cache = dir.filePath(u"cache/Banners/a.html"_s);
    int done = 0;
    // The two addresses differ only in letter case. Only the first is fetched, so its callback
    // fires once and the second target file is never written.
    engine->DownloadtoCache(base + u"Banner/A.html"_s, cache,
                            [&](QObject *, const QString &, qint64) { ++done; });
    engine->DownloadtoCache(base + u"BANNER/a.HTML"_s, dir.filePath(u"cache/other.html"_s),
                            [&](QObject *, const QString &, qint64) { ++done; });
    // After the first callback, events run for another 200 ms so a second callback would have had
    // time to arrive.
    ASSERT_TRUE(WaitFor([&] { return done > 0; }));
    RunEventsFor(200);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(cache)); // its folder was made
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"cache/other.html"_s)));

    // Cancelled: the file still arrives, nobody is told.
    engine->DownloadtoCache(base + u"b.html"_s, dir.filePath(u"cache/b.html"_s),
                            [&](QObject *, const QString &, qint64) { ++done; });
    // Cancelling in another letter case matches the same download. The file is still written but
    // the callback is not called.
    engine->DownloadtoCacheCancel(base + u"B.HTML"_s);
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dir.filePath(u"cache/b.html"_s)); }));
    RunEventsFor(200);
    EXPECT_EQ(done, 1);
    // One entry for "Banner/A.html" (its case variant adds none) and one for "b.html", cancelled
    // or not.
    EXPECT_EQ(engine->DownloadCacheList().size(), 2);
}

} // namespace

#include "test_engine.moc"
