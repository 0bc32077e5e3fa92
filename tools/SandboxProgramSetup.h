#pragma once

// What the upload demo and the upload bench share: waiting in the event loop,
// and the program's settings in a temporary folder pointing at a sandbox,
// with nothing written into the real home.

#include "FacebookSandbox.h"
#include "framework/RqSettings.h"
#include "listview/ThumbLoaderCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

inline bool WaitFor(const std::function<bool()> &cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// XDG folders and the thumbnail cache inside tmp; call before anything reads them.
inline void KeepOutOfHome(const QTemporaryDir &tmp) {
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(var, tmp.filePath(QString::fromLatin1(var)).toLocal8Bit());
    SetThumbnailCacheFolder(tmp.filePath(QStringLiteral("thumbnails")));
}

// The settings store with the data folder in tmp and setting.dat holding the
// sandbox's profile; programFolder holds the shipped data (with a "/").
inline bool UseSandboxSettings(const QTemporaryDir &tmp, const sandbox::FacebookSandbox &service,
                               const QString &programFolder) {
    TRqSettingsPaths paths;
    paths.ProgramFolder = programFolder;
    paths.ProgramFile = programFolder + QStringLiteral("lumafinch");
    paths.PerUserBase = tmp.filePath(QStringLiteral("data"));
    // A file where the machine-wide folder would be: it is never used.
    paths.AllUsersBase = tmp.filePath(QStringLiteral("none/lib"));
    QFile(tmp.filePath(QStringLiteral("none"))).open(QIODevice::WriteOnly);
    QDir().mkpath(tmp.filePath(QStringLiteral("data/LumafinchForFacebook")));
    QFile dat(tmp.filePath(QStringLiteral("data/LumafinchForFacebook/setting.dat")));
    if (!dat.open(QIODevice::WriteOnly))
        return false;
    dat.write("[setting]\n" + QByteArray::fromStdString(service.ProfileText()));
    dat.close();
    SetGlobalSettingsPaths(paths);
    GlobalSettings();
    return true;
}
