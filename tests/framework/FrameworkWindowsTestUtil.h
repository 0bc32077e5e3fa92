#pragma once

// A program folder, data folder and settings in a temporary folder, with a
// main window carrying the engine and the built-in language tables: what the
// framework windows need around them.

#include "common/EventLoopWait.h"
#include "common/QtPrinters.h"
#include "framework/RqEngine.h"
#include "framework/RqMessageBox.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

#include <unistd.h>

inline bool WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A picture of the given size, saved as PNG.
inline bool WritePicture(const QString &path, int width, int height) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(30, 90, 160, 200));
    return image.save(path, "PNG");
}

// Before the browser engine starts: its sandbox cannot run as root (the
// program itself never sets this).
inline bool PrepareBrowserProcess() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}

// A key pressed and released on a widget (what reaches it first when it has
// no focused child).
inline void KeyClick(QWidget *w, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

struct WindowsFixture {
    QTemporaryDir dir;
    TRqSettingsPaths paths;
    std::unique_ptr<QWidget> main;
    TRqMultiLangData *language = nullptr;
    TRqEngine *engine = nullptr;
    QStringList opened; // addresses handed to the user's web browser
    QStringList boxes;  // keys of the message boxes shown
    TRqOpenUrlHandler oldOpen;
    TRqMessageBoxHandler oldBox;

    // constText: further const.dat lines; earlierStarts: how many times the
    // program ran before (RunTimes).
    explicit WindowsFixture(const QByteArray &constText = {}, int earlierStarts = 0) {
        paths.ProgramFolder = dir.filePath(QStringLiteral("prog/"));
        paths.ProgramFile = dir.filePath(QStringLiteral("prog/lumafinch"));
        paths.PerUserBase = dir.filePath(QStringLiteral("home/.local/share"));
        paths.AllUsersBase = dir.filePath(QStringLiteral("blocked/var/lib"));
        WriteFile(paths.ProgramFolder + QStringLiteral("const.dat"),
                  "[setting]\nApp.ConfigPath=Word\nApp.Name=Lumafinch for Facebook\n"
                  "App.Ver=2.0.9.6\nApp.Copyright=Copyright (C) The Lumafinch authors\n" +
                      constText);
        SetGlobalSettingsPaths(paths);
        for (int i = 0; i < earlierStarts; ++i) {
            GlobalSettings();
            DestroyGlobalSettings();
        }
        GlobalSettings();
        main = std::make_unique<QWidget>();
        language = new TRqMultiLangData(main.get());
        language->setObjectName(QStringLiteral("RqMultiLangData1"));
        language->LoadBuiltinTables();
        engine = new TRqEngine(main.get());
        engine->SetLanguageData(language);
        oldOpen = RqSetOpenUrlHandler([this](const QString &url) { opened.append(url); });
        oldBox = RqSetMessageBoxHandler([this](TRqMessageBox &box) {
            boxes.append(box.Key);
            return int(mrOk);
        });
    }
    ~WindowsFixture() {
        RqSetOpenUrlHandler(oldOpen);
        RqSetMessageBoxHandler(oldBox);
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DestroyGlobalSettings();
    }
    QString Program() const { return paths.ProgramFolder; }
    TRqSettings *Settings() const { return GlobalSettings(); }
};
