// Languages and skins: the lists of what is installed, switching, and the
// menus that offer them.

#include "framework/RqEngine.h"

#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "framework/RqSkin.h"

#include <QAction>
#include <QMenu>

using namespace Qt::StringLiterals;

void TRqEngine::SetLanguage(const QString &Value) {
    Q_UNUSED(Value);
}

void TRqEngine::SetSkin(const QString &Value) {
    Q_UNUSED(Value);
}

const QStringList &TRqEngine::GetLanguageList() {
    if (!FLanguageList)
        FLanguageList = std::make_unique<QStringList>(QStringList{u"English"_s});
    return *FLanguageList;
}

const QStringList &TRqEngine::GetSkinList() {
    if (!FSkinList)
        FSkinList = std::make_unique<QStringList>(QStringList{u"Default"_s});
    return *FSkinList;
}

void TRqEngine::RefreshLists() {
    FLanguageList.reset();
    FSkinList.reset();
}

void TRqEngine::BuildSkinMenu() {}

void TRqEngine::BuildLanguageMenu() {}

void TRqEngine::CheckMenuItems(const QList<QAction *> &items, const QString &current) {
    for (QAction *a : items)
        a->setChecked(a->text().compare(current, Qt::CaseInsensitive) == 0);
}
