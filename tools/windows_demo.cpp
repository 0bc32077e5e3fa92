// windows_demo: shows one of the framework windows as the program would, for
// looking at it by eye (e.g. under xvfb-run) in any skin and language.
//
// Usage: windows_demo about|update|splash|banner [--skin NAME] [--language NAME]
//                     [--info TEXT] [--state result|error|connecting|compact]
//                     [--grab FILE.png] [--wait MS]
// With --grab the screen is saved after MS milliseconds (default 1500) and
// the demo ends.

#include "framework/RqAboutForm.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "framework/RqMultiLangWidgets.h"
#include "framework/RqSettings.h"
#include "framework/RqSkin.h"
#include "framework/RqSplashForm.h"
#include "framework/RqUpdateForm.h"
#include "framework/RqWebBanner.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// Returns the word after the first occurrence of name, or def when name is absent or is the last
// word; for example {"about", "--wait"} gives def for "--wait", because index 1 has nothing after
// it.
QString Option(const QStringList &args, const QString &name, const QString &def = {}) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : def;
}
} // namespace

int main(int argc, char **argv) {
    RqRegisterUrlSchemes();
    QApplication app(argc, argv);
    // Dropping the program path leaves the window name at index 0, which is why Option accepts an
    // index of 0.
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: windows_demo about|update|splash|banner [--skin NAME] "
                             "[--language NAME] [--info TEXT] [--grab FILE.png] [--wait MS]\n");
        return 2;
    }
    RqMultiLangRegisterWidgetProps();
    const QString window = args.front();

    // The bare widget is the Qt parent of the language and skin data, the engine and every demo
    // form, so they are all deleted with it when main returns.
    QWidget main;
    main.setWindowTitle(QStringLiteral("Lumafinch for Facebook"));
    auto *language = new TRqMultiLangData(&main);
    language->LoadBuiltinTables();
    auto *skin = new TRqSkinData(&main);
    skin->SetStoredSkin(TRqSkinData::BuiltinSkin());
    // The engine receives its language and skin data before Loaded(). The --skin and --language
    // options are applied only afterwards, and an absent or empty option keeps the builtin tables
    // and builtin skin.
    TRqEngine engine(&main);
    engine.SetLanguageData(language);
    engine.SetSkinData(skin);
    engine.Loaded();
    if (!Option(args, QStringLiteral("--skin")).isEmpty())
        engine.SetSkin(Option(args, QStringLiteral("--skin")));
    if (!Option(args, QStringLiteral("--language")).isEmpty())
        engine.SetLanguage(Option(args, QStringLiteral("--language")));

    if (window == u"about") {
        auto *about = new TfrmRqAboutForm(&main, &engine);
        about->move(40, 40);
        about->show();
    } else if (window == u"update") {
        // The update window as it looks in each state, without a server.
        auto *form = new TfrmRqUpdateForm(&main, &engine);
        // Any state other than "connecting" or "compact", including a misspelt one, falls through
        // to the result layout below.
        const QString state = Option(args, QStringLiteral("--state"), QStringLiteral("result"));
        if (state == u"connecting" || state == u"compact") {
            if (state == u"compact") {
                form->pnProcess->show();
                form->pnInfo->hide();
                form->pnLogo->hide();
                form->pnOK->hide();
                form->setWindowFlags(form->windowFlags() | Qt::FramelessWindowHint);
                // The frameless compact form is at least as wide as the process panel wants and
                // exactly as tall as that panel.
                form->setFixedWidth(std::max(form->width(), form->pnProcess->sizeHint().width()));
                form->setFixedHeight(form->pnProcess->sizeHint().height());
            } else {
                form->setFixedHeight(form->sizeHint().height());
            }
        } else {
            // The error state shows the library's network-error text with each <BR> turned into a
            // line break, and only the single OK panel. Any other state shows the --info text or
            // the built-in announcement, with the OK/Cancel panel.
            const bool error = state == u"error";
            form->lbInfo->setText(
                error ? engine.GetLibString(QStringLiteral("Update.NetError"))
                            .replace(QStringLiteral("<BR>"), QStringLiteral("\n"))
                      : Option(args, QStringLiteral("--info"),
                               QStringLiteral("Lumafinch for Facebook 2.0 is out: faster "
                                              "uploads and albums sorted by date.")));
            form->pnOkCancel->setVisible(!error);
            form->pnOK->setVisible(error);
            form->btnOK->setEnabled(true);
            form->btnOK2->setEnabled(true);
            form->StartAutoClose();
        }
        form->move(40, 40);
        form->show();
    } else if (window == u"splash") {
        // The main widget is only resized here and never shown; the splash form is what appears.
        main.resize(300, 200);
        RqShowSplashForm();
    } else if (window == u"banner") {
        auto *layout = new QVBoxLayout(&main);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *banner = new TRqWebBanner(&main);
        banner->setFixedSize(522, 79);
        layout->addWidget(banner);
        layout->addStretch(1);
        main.resize(522, 200);
        main.move(40, 40);
        main.show();
        banner->SetBannerName(QStringLiteral("Title"));
        banner->Loaded();
    } else {
        // An unknown window name ends with exit code 2 before the event loop starts.
        std::fprintf(stderr, "unknown window\n");
        return 2;
    }

    const QString grab = Option(args, QStringLiteral("--grab"));
    if (!grab.isEmpty()) {
        // A --wait value that is not a number converts to 0, so the grab fires on the first pass
        // of the event loop.
        QTimer::singleShot(Option(args, QStringLiteral("--wait"), QStringLiteral("1500")).toInt(),
                           [grab] {
                               QScreen *screen = QGuiApplication::primaryScreen();
                               // Window id 0 grabs the whole primary screen, not just the demo's
                               // window. A failed save is reported, but the program still quits.
                               if (!screen->grabWindow(0).save(grab))
                                   std::fprintf(stderr, "cannot save %s\n", qPrintable(grab));
                               QCoreApplication::quit();
                           });
    }
    // Without --grab, the loop keeps the windows up until the application quits.
    return app.exec();
}
