/*
 * Maps a language table's name or "Locale" entry to a locale code, and swaps Qt's own translation
 * catalogues on the application for that code. The translators are owned by a static list, so each
 * apply call first uninstalls and frees those of the previous call before it loads new ones.
 */
#include "framework/RqQtTranslation.h"

#include "framework/RqDebugLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Owns the installed translators so they outlive the call that installs them; the application is
// only given pointers to them.
std::vector<std::unique_ptr<QTranslator>> &Installed() {
    static std::vector<std::unique_ptr<QTranslator>> installed;
    return installed;
}

} // namespace

QString RqLocaleOfLanguage(const QString &aLanguage, const QString &aLocaleEntry) {
    // An explicit locale entry wins over the language name, trimmed.
    if (!aLocaleEntry.trimmed().isEmpty())
        return aLocaleEntry.trimmed();
    const QString name = aLanguage.trimmed();
    if (name.isEmpty())
        return {};
    // The first known locale whose native or English language name matches, ignoring case,
    // decides.
    const QList<QLocale> all =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale &locale : all) {
        // The C locale is skipped because it names no language.
        if (locale.language() == QLocale::C)
            continue;
        if (locale.nativeLanguageName().compare(name, Qt::CaseInsensitive) == 0 ||
            QLocale::languageToString(locale.language()).compare(name, Qt::CaseInsensitive) == 0) {
            // The language's own code ("de"), not one country's form of it.
            const QString code = QLocale::languageToCode(locale.language());
            // English yields empty, so no catalogue is loaded and Qt keeps its built-in texts.
            return code == u"en"_s ? QString() : code;
        }
    }
    return {};
}

QStringList RqApplyQtTranslation(const QString &aLocale, const QString &aFolder) {
    QCoreApplication *app = QCoreApplication::instance();
    // Each translator is uninstalled before the list frees it, so the application is never left
    // with a dangling pointer.
    for (auto &t : Installed()) {
        if (app)
            QCoreApplication::removeTranslator(t.get());
    }
    Installed().clear();
    QStringList loaded;
    if (aLocale.isEmpty() || !app)
        return loaded;
    const QString folder =
        aFolder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : aFolder;
    const QLocale locale(aLocale);
    // qtbase: dialogs, buttons, edit menus; qtwebengine: the browser's menus.
    for (const QString &catalogue : {u"qtbase"_s, u"qtwebengine"_s}) {
        auto translator = std::make_unique<QTranslator>();
        // A catalogue missing for this locale is skipped, and its translator is freed at once.
        if (!translator->load(locale, catalogue, u"_"_s, folder))
            continue;
        loaded << QFileInfo(translator->filePath()).fileName();
        QCoreApplication::installTranslator(translator.get());
        Installed().push_back(std::move(translator));
    }
    if (loaded.isEmpty())
        RqDebugLog::Log(u"RqQtTranslation"_s,
                        u"No Qt translation for "_s + aLocale + u" in "_s + folder);
    return loaded;
}
