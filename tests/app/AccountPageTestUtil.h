#pragma once

// What the accounts page shows and what setting.dat holds, read the same way by
// every test of the page.

#include "app/uAccountInfo.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace accountpage {

using namespace Qt::StringLiterals;

// The items' captions (names), or their extensions (tokens), in list order.
inline QStringList Captions(const TfrmAccountInfo *aPage) {
    QStringList out;
    for (int i = 0; i < aPage->AccountCount(); ++i)
        out << aPage->AccountItem(i)->Caption();
    return out;
}
inline QStringList Tokens(const TfrmAccountInfo *aPage) {
    QStringList out;
    for (int i = 0; i < aPage->AccountCount(); ++i)
        out << aPage->AccountItem(i)->Extension();
    return out;
}

// A setting's value, "<none>" when it is not there at all.
inline QString Setting(const QString &aKey) {
    return GlobalSettings()->GetSettingExists(aKey) ? GlobalSettings()->GetSettingString(aKey)
                                                    : u"<none>"_s;
}
inline QByteArray SettingFile() {
    QFile f(GlobalSettings()->SettingFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace accountpage
