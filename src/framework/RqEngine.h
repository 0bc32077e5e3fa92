#pragma once

// The application engine: one per program, placed on the main window as
// "RqEngine1". It gathers what every window shares: texts by key, message
// boxes with a remembered "do not display again" answer, web pages by name,
// the language and the skin with their menus, the window title, the about,
// splash and update windows, background downloads into a cache, and the
// running instance's answers to a second instance.
//
// The first engine created is the global one (GlobalEngine()); the settings
// store consults its SettingOverwrite and SettingDefault lists.
//
// Sources: RqEngine.cpp (life cycle, instance channel, texts, title,
// session), RqEngineMessages.cpp (message boxes), RqEngineWeb.cpp (pages,
// "navcall:" links, downloads), RqEngineLook.cpp (languages, skins, menus),
// RqEngineWindows.cpp (about, splash, update).

#include "framework/RqMessageBox.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSkin.h"
#include "framework/RqWindowHost.h"
#include "net/DownloaderDef.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QDBusConnection;
class TRqColorScheme;
class TSingleDownloader;

// What GetURLParam reports about the running system.
struct TRqSystemInfo {
    int OSMajor = 0;
    int OSMinor = 0;
    QString ServicePack; // the system's name here ("Debian GNU/Linux 12 (bookworm)")
    int LanguageId = 0;  // the system's default language as a Windows language id
    QString Channel;     // installation channel; "unknow" without a registry
};

class TRqEngine : public QObject, public TRqWindowHost {
    Q_OBJECT
    Q_PROPERTY(TRqSkinData *SkinData READ SkinData WRITE SetSkinData)
    Q_PROPERTY(QMenu *SkinMenuItem READ SkinMenuItem WRITE SetSkinMenuItem)
    Q_PROPERTY(TRqMultiLangData *LanguageData READ LanguageData WRITE SetLanguageData)
    Q_PROPERTY(QMenu *LanguageMenuItem READ LanguageMenuItem WRITE SetLanguageMenuItem)
    Q_PROPERTY(QStringList SettingOverwrite READ SettingOverwrite WRITE SetSettingOverwrite)
    Q_PROPERTY(QStringList SettingDefault READ SettingDefault WRITE SetSettingDefault)
    Q_PROPERTY(bool TitleIncludeVer READ TitleIncludeVer WRITE SetTitleIncludeVer)

public:
    // owner: the main window. The first engine becomes the global one.
    explicit TRqEngine(QWidget *owner);
    ~TRqEngine() override;

    // Call once the main window has built its controls and set the
    // properties above: applies skin and language, builds the menus, then
    // queues InitPost for when the event loop runs.
    void Loaded();
    // The second half of start-up; "Rq IfBusy" answers 1 until it ends.
    void InitPost();

    // ---- texts
    QString GetLibString(const QString &strName) const override;
    QString GetAppString(const QString &strName) const;
    QString GetLibStringEx(const QString &strName, const QStringList &Args) const override;
    QString GetAppStringEx(const QString &strName, const QStringList &Args) const;
    // The global engine's text, or "[LibRes]"/"[AppRes]" + the key when there
    // is none.
    static QString MessageText(const QString &strName, bool bLib);

    // ---- message boxes (through RqShowMessageBox)
    // A box of the application's text key with "{1}", "{2}", ... filled from
    // args; the result of the button pressed. A note (amNote) does not wait:
    // it answers mrNone at once and stays until the user closes it.
    int Ask(const QString &key, TMsgDlgType type, TMsgDlgButtons buttons,
            const QStringList &args = {}, TRqAskMode mode = amModal);
    // The full form: iNumber > 0 offers "do not show again" (remembered under
    // that number with the answer); bLib takes the key from the framework's
    // texts.
    int ShowMessageEx(const QString &strMsg, const QStringList &Args, int iNumber,
                      TMsgDlgType DlgType, TMsgDlgButtons Buttons, int iDefaultResult, bool bLib);
    void ShowErrorMessage(const QString &strError, const QString &strErrorParam, bool bLib);

    // ---- web pages
    QString GetURL(const QString &strPage, bool bAddParams) const override;
    QString GetURLParam() const;
    void ShowPage(const QString &strPage);
    void ShowPageByURL(const QString &strURL) override;
    // Before-navigate of the embedded browsers: a "navcall:" link is
    // cancelled and carried out (PAGE=name opens that page); any other
    // address is left alone.
    void WebBeforeNavigate2(QObject *ASender, const QString &URL, bool &Cancel);
    // The name=value pieces of a "navcall:" link, values decoded; pieces
    // that cannot be decoded or have an empty value are left out.
    static QStringList NavCallParams(const QString &URL);
    // The system values of the query; see TRqSystemInfo.
    static TRqSystemInfo SystemInfo();

    // ---- language and skin
    QString Language() const override { return FLanguage; }
    void SetLanguage(const QString &Value);
    QString Skin() const { return FSkin; }
    void SetSkin(const QString &Value);
    // Whether the person picked the skin from the menu (an earlier version's
    // saved skin other than the default counts as picked): the desktop's
    // light or dark preference then no longer decides it.
    bool SkinChosen() const;
    // The desktop's preference, applied while no skin was picked: the dark
    // skin ("Skin.Dark") for dark, the default otherwise. Not remembered, so
    // the next start follows the desktop again.
    void FollowDesktopScheme(bool dark);
    // Listens to the desktop's colour scheme on bus (the session bus at
    // start); a later call listens on the new bus instead.
    void StartFollowingDesktopScheme(const QDBusConnection &bus);
    const QStringList &GetLanguageList();
    const QStringList &GetSkinList();
    const QStringList &LanguageList() { return GetLanguageList(); }
    const QStringList &SkinList() { return GetSkinList(); }
    // The translator named by the current language file.
    QString LanguageTranslator() const override { return FLanguageTranslator; }
    // Re-reads the lists (for example after files were added).
    void RefreshLists();

    // ---- title
    QString GetAppName() const;
    QString AppName() const { return GetAppName(); }
    QString AppTitle() const { return FAppTitle; }
    bool TitleIncludeVer() const { return FTitleIncludeVer; }
    void SetTitleIncludeVer(bool Value);
    void RefreshTitle();

    // ---- windows (about, splash, update: RqEngineWindows.cpp)
    void AppAbout();
    void SplashClose();
    void AppUpdate(bool bWait);
    void AppUpdateAuto();
    bool AppWaitFirstUpdate();
    QWidget *ParentHWND() const { return FParentHWND; }
    void SetParentHWND(QWidget *Value) { FParentHWND = Value; }
    QWidget *AboutForm() const { return FAboutForm; }
    QWidget *UpdateForm() const { return FUpdateForm; }

    // ---- downloads into a cache (one fetch per address per engine, letter
    // case ignored)
    void DownloadtoCache(const QString &strURL, const QString &strCacheFile,
                         TOnDoneFileEvent onDone);
    void DownloadtoCacheCancel(const QString &strURL);
    // Addresses fetched or being fetched, in order.
    QStringList DownloadCacheList() const { return FDownloadCacheList; }

    // ---- session
    // True within 300000 ms after the session manager asked to end.
    bool GetSessionEnding() const;
    bool SessionEnding() const { return GetSessionEnding(); }
    // Called on the session manager's commit request.
    void QueryEndSession();

    // ---- busy state, command line
    bool InInited() const { return FInInited; }
    QString ParamFile() const { return FParamFile; }

    // ---- properties
    QWidget *Form() const override { return FForm; }
    TRqSkinData *SkinData() const override { return FSkinData; }
    void SetSkinData(TRqSkinData *v) { FSkinData = v; }
    QMenu *SkinMenuItem() const { return FSkinMenuItem; }
    void SetSkinMenuItem(QMenu *v) { FSkinMenuItem = v; }
    TRqMultiLangData *LanguageData() const override { return FLanguageData; }
    void SetLanguageData(TRqMultiLangData *v) { FLanguageData = v; }
    QMenu *LanguageMenuItem() const { return FLanguageMenuItem; }
    void SetLanguageMenuItem(QMenu *v) { FLanguageMenuItem = v; }
    const QStringList &SettingOverwrite() const { return FSettingOverwrite; }
    void SetSettingOverwrite(const QStringList &v) { FSettingOverwrite = v; }
    const QStringList &SettingDefault() const { return FSettingDefault; }
    void SetSettingDefault(const QStringList &v) { FSettingDefault = v; }

    // Events; fired only when set.
    std::function<void(QObject *Sender)> OnSkinChanged;
    std::function<void(QObject *Sender)> OnLanguageChanged;
    std::function<void(QObject *Sender)> OnTitleChange;
    std::function<void(const QString &strFileName)> OnCmdFile;

Q_SIGNALS:
    // After every change of skin or language, for any number of listeners
    // (the events above have one owner each).
    void LookChanged();

private:
    void InstallInstanceHandlers();
    void RemoveInstanceHandlers();
    void ApplyProcessDefaults();
    void PostCmdParam();
    void BuildMenu(QMenu *parent, const QStringList &list, const QString &current,
                   QList<QAction *> &items, const std::function<void(const QString &)> &choose);
    void BuildSkinMenu();
    void BuildLanguageMenu();
    void ApplySkin(const QString &Value, bool remember);
    void CheckMenuItems(const QList<QAction *> &items, const QString &current);
    QString ProgramFolder() const;
    QString LanguageFolder() const;
    QString SkinFolder() const;
    // A "SkinRes" text: the language's, else the skin's own.
    QString SkinText(const QString &name) const;

    QPointer<QWidget> FForm;
    bool FInLoaded = false;
    bool FInInited = true;
    QString FParamFile;
    QString FAppTitle;
    QString FSkin;
    QString FLanguage;
    QString FLanguageTranslator;
    std::unique_ptr<QStringList> FSkinList;
    std::unique_ptr<QStringList> FLanguageList;
    std::unique_ptr<QStringList> FBuiltinLanguage; // current table before the first switch
    QString FDefaultSkin;
    bool FDefaultSkinForm = true;
    QList<QAction *> FSkinMenuItems;
    QList<QAction *> FLanguageMenuItems;
    bool FSkinMenuBuilt = false;
    bool FLanguageMenuBuilt = false;
    QStringList FDownloadCacheList;
    QList<TSingleDownloader *> FDownloaderList; // owned; entry i belongs to URL i
    qint64 FQueryEndSessionTime = 0;            // monotonic ms; 0 before any query
    bool FTitleIncludeVer = true;

    QPointer<TRqSkinData> FSkinData;
    QPointer<TRqColorScheme> FColorScheme;
    QPointer<QMenu> FSkinMenuItem;
    QPointer<TRqMultiLangData> FLanguageData;
    QPointer<QMenu> FLanguageMenuItem;
    QStringList FSettingOverwrite;
    QStringList FSettingDefault;
    QPointer<QWidget> FParentHWND;

    // Kept by the windows' operations (RqEngineWindows.cpp).
    QPointer<QWidget> FAboutForm;
    QPointer<QWidget> FUpdateForm;
};

// The global engine: the first one created, none before it and after it is
// destroyed.
TRqEngine *GlobalEngine();

// Registers the program's own URL schemes ("navcall") with the browser
// engine. Must run before the application object exists: the program entry
// and the test mains call it first thing. It also sets the application
// attributes the browser engine needs at that point.
void RqRegisterUrlSchemes();
