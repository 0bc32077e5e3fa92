// The engine's life cycle, its answers on the instance channel, texts by
// key, the window title and the session state.

#include "framework/RqEngine.h"

#include "facebook/Facebook.h"
#include "framework/RqDebugLog.h"
#include "framework/RqInstance.h"
#include "framework/RqMain.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "framework/RqSkin.h"
#include "net/SingleDownloader.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <QWebEngineUrlScheme>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"RqEngine"_s;
// The first engine constructed becomes the global one. Later engines skip the process-wide set-up
// in the constructor.
TRqEngine *g_globalEngine = nullptr;

// Milliseconds on a clock that never goes back; never 0 once running.
qint64 TickCount() {
    // The clock starts on the first call. Adding 1 keeps every result above 0, so
    // FQueryEndSessionTime can use 0 to mean no request.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1;
}

} // namespace

TRqEngine *GlobalEngine() {
    return g_globalEngine;
}

// The body runs once per process. Both scheme registration and the context-sharing attribute have
// to happen before the application object is created.
void RqRegisterUrlSchemes() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // Links of the program's own pages: never loaded, carried out by the
    // engine when a view is about to navigate to one.
    QWebEngineUrlScheme scheme("navcall");
    // Path syntax: navcall addresses have no host or port part.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
    // The browser shares its graphics contexts with the windows; the
    // attribute only takes effect before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

TRqEngine::TRqEngine(QWidget *owner) : QObject(owner), FForm(owner) {
    setObjectName(u"RqEngine1"_s);
    FTitleIncludeVer = true;
    // Stays true from construction until InitPost ends. The IfBusy handler reports it to other
    // instances.
    FInInited = true;
    FSettingDefault =
        QStringList{u"Path.Skins=skins"_s, u"Path.Languages=lang"_s, u"Skin.Dark=Graphite"_s};
    // Only the first engine installs the settings-list provider, process defaults, instance
    // handlers and end-of-session hook. The provider looks up g_globalEngine on every call, so
    // without an engine it yields empty lists.
    if (!g_globalEngine) {
        g_globalEngine = this;
        SetEngineSettingListsProvider([] {
            TRqEngineSettingLists lists;
            if (g_globalEngine) {
                lists.SettingOverwrite = &g_globalEngine->FSettingOverwrite;
                lists.SettingDefault = &g_globalEngine->FSettingDefault;
            }
            return lists;
        });
        ApplyProcessDefaults();
        InstallInstanceHandlers();
        // commitDataRequest comes when the desktop session is about to end; only the time of the
        // request is recorded.
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            connect(app, &QGuiApplication::commitDataRequest, this,
                    [this](QSessionManager &) { QueryEndSession(); });
    }
    FAboutForm = nullptr;
}

TRqEngine::~TRqEngine() {
    // Only the global engine takes back the handlers and the provider, so destroying any other
    // engine leaves them in place.
    if (g_globalEngine == this) {
        RemoveInstanceHandlers();
        SetEngineSettingListsProvider({});
        g_globalEngine = nullptr;
    }
    FSkinList.reset();
    FLanguageList.reset();
    FDownloadCacheList.clear();
    // A running transfer is abandoned; its file is not written.
    qDeleteAll(FDownloaderList);
    FDownloaderList.clear();
}

void TRqEngine::ApplyProcessDefaults() {
    // Every Facebook client talks to the addresses the settings name
    // (Facebook itself unless a profile points elsewhere).
    TFacebook::SetDefaultEndpoints(FacebookEndpointsFromSettings(*GlobalSettings()));
}

// ---------------------------------------------------------------- channel

void TRqEngine::InstallInstanceHandlers() {
    TRqInstanceServer *server = RqInstanceServer();
    // Nothing is installed when there is no instance server.
    if (!server)
        return;
    // The handlers can outlive the engine. Through QPointer they see that it is gone and then
    // leave it alone.
    QPointer<TRqEngine> self(this);
    server->SetHandler(QString::fromUtf16(RqMsg::GetAppID), [](const TRqInstanceRequest &) {
        // GetAppID answers with the App.ID setting as its number.
        return TRqInstanceAnswer{GlobalSettings()->GetSettingInteger(u"App.ID"_s), {}};
    });
    server->SetHandler(QString::fromUtf16(RqMsg::CloseApp), [](const TRqInstanceRequest &) {
        // Answer first; the loop ends right after.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
        return TRqInstanceAnswer{0, {}};
    });
    server->SetHandler(QString::fromUtf16(RqMsg::IfBusy), [self](const TRqInstanceRequest &) {
        // Answers 1 while the engine is still starting, that is until InitPost finishes, otherwise
        // 0.
        return TRqInstanceAnswer{self && self->FInInited ? 1 : 0, {}};
    });
    // There is no notification-area icon to restore from, so the sender goes
    // on to raise the window itself.
    server->SetHandler(QString::fromUtf16(RqMsg::BringtoFront), [](const TRqInstanceRequest &) {
        return TRqInstanceAnswer{0, {}};
    });
    server->SetHandler(QString::fromUtf16(RqMsg::CmdLine), [self](const TRqInstanceRequest &r) {
        if (self) {
            // The handed-over text replaces FParamFile and reaches OnCmdFile through the event
            // queue, so the answer goes back to the sender first.
            self->FParamFile = r.Text;
            RqDebugLog::Log(kTag, u"Command line handed over: "_s + r.Text);
            self->PostCmdParam();
        }
        return TRqInstanceAnswer{0, {}};
    });
}

void TRqEngine::RemoveInstanceHandlers() {
    TRqInstanceServer *server = RqInstanceServer();
    if (!server)
        return;
    // Without the engine the window is no longer busy starting, and a
    // hand-over has nobody to go to.
    server->SetHandler(QString::fromUtf16(RqMsg::IfBusy), [](const TRqInstanceRequest &) {
        return TRqInstanceAnswer{0, {}};
    });
    server->SetHandler(QString::fromUtf16(RqMsg::CmdLine), [](const TRqInstanceRequest &) {
        return TRqInstanceAnswer{0, {}};
    });
}

void TRqEngine::PostCmdParam() {
    // Queued, so OnCmdFile runs later from the event loop and reads FParamFile as it stands at
    // that moment.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (OnCmdFile)
                OnCmdFile(FParamFile);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- start-up

void TRqEngine::Loaded() {
    // FInLoaded marks the time the stored skin and language are being applied. It is reset on
    // normal exit and also before an exception is rethrown.
    FInLoaded = true;
    try {
        TRqSettings *settings = GlobalSettings();
        if (FSkinData) {
            FDefaultSkin = FSkinData->StoredSkin();
            FDefaultSkinForm = FSkinData->SkinnableForm();
            const QString skin = settings->GetSettingString(u"Skin"_s);
            // An empty stored setting falls back to the Default skin, just as the language falls
            // back to English below.
            SetSkin(skin.isEmpty() ? u"Default"_s : skin);
            if (FSkinMenuItem)
                BuildSkinMenu();
            // The desktop's colour scheme is followed only when skin data is present.
            StartFollowingDesktopScheme(QDBusConnection::sessionBus());
        }
        if (FLanguageData) {
            const QString language = settings->GetSettingString(u"Language"_s);
            SetLanguage(language.isEmpty() ? u"English"_s : language);
            if (FLanguageMenuItem)
                BuildLanguageMenu();
        }
    } catch (...) {
        FInLoaded = false;
        throw;
    }
    FInLoaded = false;
    // The rest of start-up waits until the event loop turns, after the callers of Loaded have
    // finished.
    QMetaObject::invokeMethod(this, &TRqEngine::InitPost, Qt::QueuedConnection);
}

void TRqEngine::InitPost() {
    // Fires the language and skin callbacks once with the final state and refreshes the title. It
    // then starts automatic updates if the setting asks, and hands a file from the command line to
    // OnCmdFile. Only after all that does IfBusy answer 0.
    if (OnLanguageChanged)
        OnLanguageChanged(this);
    if (OnSkinChanged)
        OnSkinChanged(this);
    RefreshTitle();
    if (GlobalSettings()->GetSettingBool(u"Update.BeginAuto"_s))
        AppUpdateAuto();
    const QStringList params = RqParams();
    // Only the first parameter is checked, and it is used only if RqIsFileParam accepts it.
    if (!params.isEmpty() && RqIsFileParam(params.front())) {
        FParamFile = params.front();
        PostCmdParam();
    }
    FInInited = false;
}

// ---------------------------------------------------------------- texts

namespace {
// Returns an empty string both when there is no language data and when the section lacks the name,
// so callers cannot tell these apart.
QString LangText(TRqMultiLangData *data, const QString &section, const QString &name) {
    QString value;
    if (data && data->GetProp(section, QString(), name, value))
        return value;
    return {};
}
} // namespace

QString TRqEngine::GetLibString(const QString &strName) const {
    return LangText(FLanguageData, u"LibRes"_s, strName);
}

QString TRqEngine::GetAppString(const QString &strName) const {
    return LangText(FLanguageData, u"AppRes"_s, strName);
}

QString TRqEngine::GetLibStringEx(const QString &strName, const QStringList &Args) const {
    return FillPlaceholders(GetLibString(strName), Args);
}

QString TRqEngine::GetAppStringEx(const QString &strName, const QStringList &Args) const {
    return FillPlaceholders(GetAppString(strName), Args);
}

// Replaces {1}, {2}, … in turn with the arguments; a placeholder without an argument stays as it
// is. "Version {1}" with {"2.0"} gives "Version 2.0". Text put in by an earlier argument is
// searched again by the later ones.
QString TRqWindowHost::FillPlaceholders(const QString &text, const QStringList &Args) {
    QString result = text;
    for (qsizetype i = 0; i < Args.size(); ++i)
        result.replace(u'{' + QString::number(i + 1) + u'}', Args.at(i));
    return result;
}

// Works through the global engine. With no engine or an empty text it returns the key tagged with
// its table, such as "[LibRes]btnOk.Caption", so a missing entry stays visible.
QString TRqEngine::MessageText(const QString &strName, bool bLib) {
    QString text;
    if (TRqEngine *engine = GlobalEngine())
        text = bLib ? engine->GetLibString(strName) : engine->GetAppString(strName);
    if (text.isEmpty())
        text = (bLib ? u"[LibRes]"_s : u"[AppRes]"_s) + strName;
    return text;
}

QString TRqEngine::SkinText(const QString &name) const {
    // The language table's SkinRes section comes first, and the skin's own resource string is the
    // fallback.
    QString text = LangText(FLanguageData, u"SkinRes"_s, name);
    if (text.isEmpty() && FSkinData)
        text = FSkinData->ResourceStr(name);
    return text;
}

// ---------------------------------------------------------------- title

QString TRqEngine::GetAppName() const {
    // The language file's app name wins over the App.Name setting.
    if (FLanguageData) {
        if (const QString name = FLanguageData->AppName(); !name.isEmpty())
            return name;
    }
    return GlobalSettings()->GetSettingString(u"App.Name"_s);
}

void TRqEngine::SetTitleIncludeVer(bool Value) {
    FTitleIncludeVer = Value;
    RefreshTitle();
}

void TRqEngine::RefreshTitle() {
    TRqSettings *settings = GlobalSettings();
    QString name = GetAppName();
    // Name and version are joined by two spaces. FAppTitle is updated even under App.NoAutoTitle;
    // that setting only skips the window title and OnTitleChange.
    if (FTitleIncludeVer)
        name += u"  "_s + settings->GetSettingString(u"App.Ver"_s);
    FAppTitle = name;
    if (settings->GetSettingBool(u"App.NoAutoTitle"_s))
        return;
    if (FForm)
        FForm->setWindowTitle(name);
    if (OnTitleChange)
        OnTitleChange(this);
}

// ---------------------------------------------------------------- session

void TRqEngine::QueryEndSession() {
    // Records when the session manager asked. GetSessionEnding treats the session as ending for
    // five minutes after that.
    FQueryEndSessionTime = TickCount();
}

bool TRqEngine::GetSessionEnding() const {
    // 300000 ms is 5 minutes. A value of 0 means no request yet, which TickCount never returns.
    return FQueryEndSessionTime != 0 && TickCount() - FQueryEndSessionTime < 300000;
}

QString TRqEngine::ProgramFolder() const {
    return GlobalSettings()->ConstDataPath();
}
