#pragma once

// What the framework's windows (about, update, the form helper) ask of the
// engine that makes them. The engine hands itself to each window it creates
// as this interface, so the windows need neither the engine's header nor a
// global look-up, and the engine and its windows include each other in one
// direction only.

#include <QString>
#include <QStringList>

class QWidget;
class TRqMultiLangData;
class TRqSkinData;

class TRqWindowHost {
public:
    // Texts of the framework's own table ("LibRes"); "{1}", "{2}", ... filled.
    virtual QString GetLibString(const QString &strName) const = 0;
    virtual QString GetLibStringEx(const QString &strName, const QStringList &Args) const = 0;
    // A web page by name ("Update", "support"), with the system values when
    // bAddParams.
    virtual QString GetURL(const QString &strPage, bool bAddParams) const = 0;
    virtual void ShowPageByURL(const QString &strURL) = 0;
    // The language in use and its translator's name.
    virtual QString Language() const = 0;
    virtual QString LanguageTranslator() const = 0;
    virtual TRqSkinData *SkinData() const = 0;
    virtual TRqMultiLangData *LanguageData() const = 0;
    // The main window.
    virtual QWidget *Form() const = 0;

    // Every "{i}" (i = 1..Args.size()) becomes Args[i-1].
    static QString FillPlaceholders(const QString &text, const QStringList &Args);
    // Opens an address in the user's web browser (RqSetOpenUrlHandler); only
    // an http or https address with a host (IsOpenableURL), anything else is
    // refused and logged.
    static void OpenURL(const QString &strURL);
    static bool IsOpenableURL(const QString &strURL);

protected:
    ~TRqWindowHost() = default;
};
