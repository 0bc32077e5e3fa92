// Languages and skins: the lists of what is installed, switching, and the
// menus that offer them.

#include "framework/RqEngine.h"

#include "framework/RqDebugLog.h"
#include "framework/RqDesktopServices.h"
#include "framework/RqMultiLang.h"
#include "framework/RqQtTranslation.h"
#include "framework/RqSettings.h"
#include "framework/RqSkin.h"

#include <QAction>
#include <QActionGroup>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"RqEngine"_s;
// Set once the person picks a skin from the menu.
const QString kSkinChosen = u"Skin.Chosen"_s;

// Files of the folder matching pattern, by path without letter case.
QStringList FolderFiles(const QString &folder, const QString &pattern) {
    QStringList files;
    const QFileInfoList found =
        QDir(folder).entryInfoList({pattern}, QDir::Files | QDir::Readable, QDir::NoSort);
    for (const QFileInfo &fi : found)
        files << fi.absoluteFilePath();
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return files;
}

QString WithoutLastExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// The list: first, then the names of the files (each named once, letter
// case ignored).
QStringList NameList(const QString &first, const QStringList &names) {
    QStringList list{first};
    for (const QString &name : names) {
        const bool known = std::any_of(list.cbegin(), list.cend(), [&](const QString &n) {
            return n.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!known && !name.isEmpty())
            list << name;
    }
    return list;
}

// Stores the choice; an unchanged one is not written again (every start would
// otherwise rewrite the settings file).
void RememberSetting(const QString &key, const QString &value) {
    TRqSettings *settings = GlobalSettings();
    if (!settings->GetSettingExists(key) || settings->GetSettingString(key) != value)
        settings->SetSettingstring(key, value);
}

} // namespace

QString TRqEngine::LanguageFolder() const {
    return ProgramFolder() + GlobalSettings()->GetSettingString(u"Path.Languages"_s) + u'/';
}

QString TRqEngine::SkinFolder() const {
    return ProgramFolder() + GlobalSettings()->GetSettingString(u"Path.Skins"_s) + u'/';
}

void TRqEngine::SetLanguage(const QString &Value) {
    if (!FLanguageData)
        return;
    const QString name = Value.isEmpty() ? u"Default"_s : Value;
    if (name == FLanguage)
        return;
    if (!FBuiltinLanguage) {
        // The table in use before the first switch is the program's English:
        // switching back to English restores it.
        FBuiltinLanguage = std::make_unique<QStringList>(FLanguageData->CurrentData());
    }
    const QString file = LanguageFolder() + name + u".lan"_s;
    bool loaded = false;
    if (QFileInfo(file).isFile()) {
        try {
            FLanguageData->LoadCurrentFromFile(file);
            loaded = true;
        } catch (const std::exception &e) {
            // A broken file counts as missing: the program goes on in English.
            RqDebugLog::Log(kTag, u"Language file not loaded: "_s + QString::fromUtf8(e.what()));
        }
    }
    if (loaded) {
        FLanguage = name;
        FLanguageTranslator = FLanguageData->CurrentLanguageTranslator();
    } else {
        if (!FLanguage.isEmpty() && FLanguage != u"English"_s) {
            // Back to the English table of the start, and every open window
            // with it (an empty current table would lose the application's
            // texts the fallback table lacks, and leave windows in the old
            // language).
            FLanguageData->SetCurrentData(*FBuiltinLanguage);
            FLanguageData->ApplyClients();
        }
        FLanguage = u"English"_s;
        FLanguageTranslator.clear();
    }
    // Qt's own dialogs and menus speak the same language.
    QString locale;
    if (loaded) {
        QString entry, language = FLanguageData->CurrentLanguage();
        FLanguageData->GetProp(u"Info"_s, QString(), u"Locale"_s, entry);
        locale = RqLocaleOfLanguage(language.isEmpty() ? FLanguage : language, entry);
    }
    RqApplyQtTranslation(locale);
    RememberSetting(u"Language"_s, FLanguage);
    CheckMenuItems(FLanguageMenuItems, FLanguage);
    if (FSkinData) {
        // The skin's texts follow the language ("SkinRes").
        QStringList texts;
        FLanguageData->GetSectionStrings(u"SkinRes"_s, texts);
        FSkinData->SetResourceStrs(texts);
    }
    if (!FInLoaded && OnLanguageChanged)
        OnLanguageChanged(this);
    Q_EMIT LookChanged();
    RefreshTitle();
}

void TRqEngine::SetSkin(const QString &Value) {
    ApplySkin(Value, true);
}

bool TRqEngine::SkinChosen() const {
    TRqSettings *settings = GlobalSettings();
    if (settings->GetSettingExists(kSkinChosen))
        return settings->GetSettingBool(kSkinChosen);
    const QString saved = settings->GetSettingString(u"Skin"_s);
    return !saved.isEmpty() && saved.compare(u"Default"_s, Qt::CaseInsensitive) != 0;
}

void TRqEngine::FollowDesktopScheme(bool dark) {
    if (!FSkinData || SkinChosen())
        return;
    QString name = u"Default"_s;
    if (dark) {
        name = GlobalSettings()->GetSettingString(u"Skin.Dark"_s);
        if (name.isEmpty())
            name = u"Default"_s;
    }
    RqDebugLog::Log(kTag, u"Following the desktop's "_s + (dark ? u"dark"_s : u"light"_s) +
                              u" colour scheme: "_s + name);
    ApplySkin(name, false);
}

void TRqEngine::StartFollowingDesktopScheme(const QDBusConnection &bus) {
    delete FColorScheme;
    FColorScheme = new TRqColorScheme(this, bus);
    FColorScheme->OnChanged = [this](TRqColorScheme::TScheme scheme) {
        FollowDesktopScheme(scheme == TRqColorScheme::csPreferDark);
    };
    FColorScheme->Start();
}

void TRqEngine::ApplySkin(const QString &Value, bool remember) {
    if (!FSkinData)
        return;
    const QString name = Value.isEmpty() ? u"Default"_s : Value;
    if (name == FSkin)
        return;
    QString file = SkinFolder() + name + u".skn"_s;
    bool skinnableForm = true;
    if (!QFileInfo(file).isFile()) {
        file = SkinFolder() + name + u".nsf.skn"_s;
        skinnableForm = false;
    }
    bool loaded = false;
    if (QFileInfo(file).isFile()) {
        loaded = FSkinData->LoadFromCompressedFile(file);
        if (!loaded)
            RqDebugLog::Log(kTag, u"Skin file not loaded: "_s + file);
    }
    if (loaded) {
        FSkinData->SetSkinnableForm(skinnableForm);
        FSkin = name;
    } else {
        if (!FSkin.isEmpty()) {
            FSkinData->SetStoredSkin(FDefaultSkin);
            FSkinData->SetSkinnableForm(FDefaultSkinForm);
        }
        FSkin = u"Default"_s;
    }
    if (remember)
        RememberSetting(u"Skin"_s, FSkin);
    CheckMenuItems(FSkinMenuItems, FSkin);
    if (!FInLoaded && OnSkinChanged)
        OnSkinChanged(this);
    Q_EMIT LookChanged();
}

const QStringList &TRqEngine::GetLanguageList() {
    if (!FLanguageList) {
        QStringList names;
        for (const QString &file : FolderFiles(LanguageFolder(), u"*.lan"_s))
            names << WithoutLastExtension(QFileInfo(file).fileName());
        FLanguageList = std::make_unique<QStringList>(NameList(u"English"_s, names));
    }
    return *FLanguageList;
}

const QStringList &TRqEngine::GetSkinList() {
    if (!FSkinList) {
        QStringList names;
        for (const QString &file : FolderFiles(SkinFolder(), u"*.skn"_s))
            names << WithoutLastExtension(WithoutLastExtension(QFileInfo(file).fileName()));
        FSkinList = std::make_unique<QStringList>(NameList(u"Default"_s, names));
    }
    return *FSkinList;
}

void TRqEngine::RefreshLists() {
    FLanguageList.reset();
    FSkinList.reset();
}

void TRqEngine::BuildMenu(QMenu *parent, const QStringList &list, const QString &current,
                          QList<QAction *> &items,
                          const std::function<void(const QString &)> &choose) {
    if (list.size() <= 1) {
        parent->menuAction()->setVisible(false);
        return;
    }
    auto *group = new QActionGroup(parent);
    group->setExclusive(true);
    for (const QString &entry : list) {
        // Names are shown as they are: "&" is not a mnemonic here.
        auto *action = new QAction(QString(entry).replace(u"&"_s, u"&&"_s), group);
        action->setData(entry);
        action->setCheckable(true);
        action->setChecked(entry.compare(current, Qt::CaseInsensitive) == 0);
        connect(action, &QAction::triggered, this, [choose, entry] { choose(entry); });
        items << action;
    }
    parent->addActions(items);
    parent->menuAction()->setVisible(true);
}

void TRqEngine::BuildSkinMenu() {
    if (FSkinMenuBuilt || !FSkinMenuItem)
        return;
    FSkinMenuBuilt = true;
    BuildMenu(FSkinMenuItem, GetSkinList(), FSkin, FSkinMenuItems, [this](const QString &name) {
        // A skin picked by the person stays, whatever the desktop prefers.
        GlobalSettings()->SetSettingBool(kSkinChosen, true);
        SetSkin(name);
    });
}

void TRqEngine::BuildLanguageMenu() {
    if (FLanguageMenuBuilt || !FLanguageMenuItem)
        return;
    FLanguageMenuBuilt = true;
    BuildMenu(FLanguageMenuItem, GetLanguageList(), FLanguage, FLanguageMenuItems,
              [this](const QString &name) { SetLanguage(name); });
}

void TRqEngine::CheckMenuItems(const QList<QAction *> &items, const QString &current) {
    for (QAction *a : items)
        a->setChecked(a->data().toString().compare(current, Qt::CaseInsensitive) == 0);
}
