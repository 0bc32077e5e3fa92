#pragma once

// Qt's own texts (the file dialog's buttons, standard dialog buttons, context menus of
// edits and of the browser) in the program's language: Qt's translation catalogues for
// that language, installed beside the program's table and replaced when the language
// changes.

#include <QString>
#include <QStringList>

// The locale name ("de") of a language table: its "Info" entry "Locale" when it has
// one, else the language whose own name (or English name) is the table's "Language"
// ("Deutsch", "German"); empty for English and for a name no locale has.
QString RqLocaleOfLanguage(const QString &aLanguage, const QString &aLocaleEntry = {});

// Installs Qt's catalogues for aLocale ("de", "pt_BR") from aFolder (empty: Qt's own
// translations folder) on the application, removing those of the previous call; an empty
// locale, or one without catalogues, leaves Qt's built-in English. Returns the
// catalogues loaded ("qtbase_de.qm", ...).
QStringList RqApplyQtTranslation(const QString &aLocale, const QString &aFolder = {});
