// The main window with the shipped data: its menu offers the shipped skins and
// languages, and switching changes every open window.

#include "app/AppWindows.h"
#include "app/uMain.h"
#include "common/QtPrinters.h"
#include "framework/RqEngine.h"
#include "framework/RqSettings.h"
#include "framework/RqSkin.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The shipped program folder (build/bin) with a data folder of the test's own.
class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<TDornFBUMainForm> form;

    void SetUp() override {
        TRqSettingsPaths paths;
        // The program folder is the build's bin folder, so the skins, the languages and
        // lang/Deutsch.lan all come from the shipped data.
        paths.ProgramFolder = QStringLiteral(LUMAFINCH_BIN_DIR) + u'/';
        paths.ProgramFile = paths.ProgramFolder + u"lumafinch"_s;
        paths.PerUserBase = dir.filePath(u"home"_s);
        // A regular file named "blocked" is created and the all-users base is placed beneath it,
        // so no folder can ever be made at that path.
        QFile blocker(dir.filePath(u"blocked"_s));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        paths.AllUsersBase = dir.filePath(u"blocked/lib"_s);
        // The paths are set before the global settings are destroyed, and both happen before the
        // form is built, so the form does not pick up settings left behind by an earlier test.
        SetGlobalSettingsPaths(paths);
        DestroyGlobalSettings();
        RqRegisterWizardPages();
        form = std::make_unique<TDornFBUMainForm>();
    }
    void TearDown() override {
        // The form goes before the settings it used. The application style sheet is cleared
        // because choosing a skin sets it for the whole process, and later tests run in that same
        // process.
        form.reset();
        qApp->setStyleSheet({});
        DestroyGlobalSettings();
    }
    // Compares the data key of each action rather than its text, so the list is the same whatever
    // language the menu is shown in.
    static QStringList Names(const QMenu *menu) {
        QStringList names;
        for (const QAction *a : menu->actions())
            names << a->data().toString();
        return names;
    }
    // Returns the first action with that data key, or nullptr. Callers dereference the result at
    // once, so an unknown name crashes the test instead of failing it.
    static QAction *Item(const QMenu *menu, const QString &name) {
        for (QAction *a : menu->actions())
            if (a->data().toString() == name)
                return a;
        return nullptr;
    }
};

TEST_F(MainWindowTest, TheMenuOffersTheShippedSkinsAndLanguagesAndTheWindowCommands) {
    EXPECT_EQ(GlobalEngine(), form->RqEngine1);
    EXPECT_EQ(form->RqEngine1->objectName(), u"RqEngine1"_s);
    EXPECT_EQ(Names(form->miSkins), (QStringList{u"Default"_s, u"Graphite"_s, u"Ocean"_s}));
    EXPECT_EQ(Names(form->miLanguage), (QStringList{u"English"_s, u"Deutsch"_s}));
    EXPECT_TRUE(form->miLanguage->menuAction()->isVisible());
    EXPECT_TRUE(Item(form->miSkins, u"Default"_s)->isChecked());
    EXPECT_TRUE(Item(form->miLanguage, u"English"_s)->isChecked());
    const QList<QAction *> items = form->pmSysIcon->actions();
    EXPECT_TRUE(items.contains(form->CheckforUpdate1));
    EXPECT_TRUE(items.contains(form->About1));
    EXPECT_EQ(form->CheckforUpdate1->text(), u"Check for &Update"_s);
    EXPECT_EQ(form->About1->text(), u"&About..."_s);
    EXPECT_EQ(form->windowTitle(), form->RqEngine1->AppTitle());
    // The built-in skin is also checked to be non-empty, so this equality cannot pass merely
    // because no style sheet was set at all.
    EXPECT_EQ(qApp->styleSheet(), TRqSkinData::BuiltinSkin());
    EXPECT_FALSE(TRqSkinData::BuiltinSkin().isEmpty());
}

TEST_F(MainWindowTest, SwitchingLanguageAndSkinChangesEveryOpenWindowAndIsRemembered) {
    // A second window open at the same time, translated through the main
    // window's language data as every framework window is.
    TDornFBUMainForm other;
    other.RqMultiLang->SetLanguageData(form->RqMultiLangData);
    Item(form->miLanguage, u"Deutsch"_s)->trigger();
    for (const TDornFBUMainForm *w : {form.get(), &other}) {
        EXPECT_EQ(w->miLanguage->title(), u"Sprache"_s);
        EXPECT_EQ(w->CheckforUpdate1->text(), u"Nach &Updates suchen"_s);
    }
    // The translator name and the message text come from the German data just chosen, so they show
    // that the engine switched too, not only the menus.
    EXPECT_EQ(form->RqEngine1->LanguageTranslator(), u"Lumafinch-Team"_s);
    EXPECT_EQ(TRqEngine::MessageText(u"MsgBox.Quit"_s, false),
              u"M\u00f6chten Sie das Hochladen wirklich beenden?"_s);

    Item(form->miSkins, u"Graphite"_s)->trigger();
    const QString graphite = qApp->styleSheet();
    EXPECT_TRUE(graphite.contains(u"Graphite"_s)) << graphite;

    Item(form->miLanguage, u"English"_s)->trigger();
    for (const TDornFBUMainForm *w : {form.get(), &other})
        EXPECT_EQ(w->miLanguage->title(), u"Language"_s);
    EXPECT_EQ(TRqEngine::MessageText(u"MsgBox.Quit"_s, false),
              u"Are you sure to quit the uploading?"_s);

    // The settings keep the last choice of each, not the first.
    EXPECT_EQ(GlobalSettings()->GetSettingString(u"Skin"_s), u"Graphite"_s);
    EXPECT_EQ(GlobalSettings()->GetSettingString(u"Language"_s), u"English"_s);
}

TEST_F(MainWindowTest, TheShippedTranslationHasEveryTextOfTheBuiltInTables) {
    TRqMultiLangLan german;
    TRqMultiLangLan english;
    german.LoadFromFile(QStringLiteral(LUMAFINCH_BIN_DIR) + u"/lang/Deutsch.lan"_s);
    TRqMultiLangData builtin;
    builtin.LoadBuiltinTables();
    english.SetData(builtin.CurrentData());
    for (const QString &section : english.SectionNames()) {
        QStringList entries;
        english.GetSectionStrings(section, entries);
        QStringList translated;
        german.GetSectionStrings(section, translated);
        for (const QString &entry : entries) {
            // Splits at the first '=': "Quit=Yes=No" gives the key "Quit" and the text "Yes=No".
            const QString key = entry.section(u'=', 0, 0);
            const QString en = entry.section(u'=', 1);
            SCOPED_TRACE(QString(section + u'/' + key).toStdString());
            const std::optional<QString> de = RqListValue(translated, key);
            // A missing key stops the test at the first gap; the trace above names its section and
            // key.
            ASSERT_TRUE(de.has_value());
            // A text is translated unless it is a name or the same in German.
            const QString word = QString(en).remove(u'&');
            if (!en.contains(u"{AppName}"_s) && !en.startsWith(u"Lumafinch"_s) && word != u"OK"_s &&
                word != u"Details"_s && word != u"Information"_s) {
                EXPECT_NE(*de, en);
            }
        }
    }
}

} // namespace
