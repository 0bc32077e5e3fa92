#pragma once

// Helpers of the wizard tests: settings in a temporary folder with the shipped
// data of the build as program folder, message boxes and open dialogs answered
// without a modal loop, photo files on disk, and synthesised input.

#include "app/AppWindows.h"
#include "app/uMain.h"
#include "app/uMediaPage.h"
#include "common/EventLoopWait.h"
#include "framework/RqInstance.h"
#include "framework/RqMessageBox.h"
#include "framework/RqSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace wiztest {

inline void WriteAll(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// Settings of one test: the build's shipped data as program folder, the data
// folder in a temporary folder, the program's pages registered. settingDat,
// when given, is the user's setting.dat before the start.
struct TAppEnv {
    QTemporaryDir dir;
    explicit TAppEnv(const QByteArray &settingDat = {}) {
        TRqSettingsPaths paths;
        paths.ProgramFolder = QStringLiteral(LUMAFINCH_BIN_DIR "/");
        paths.ProgramFile = paths.ProgramFolder + QStringLiteral("lumafinch");
        paths.PerUserBase = dir.filePath(QStringLiteral("data"));
        paths.AllUsersBase = dir.filePath(QStringLiteral("blocked/lib"));
        WriteAll(dir.filePath(QStringLiteral("blocked")), {});
        if (!settingDat.isEmpty())
            WriteAll(dir.filePath(QStringLiteral("data/LumafinchForFacebook/setting.dat")),
                     "[setting]\n" + settingDat);
        DestroyGlobalSettings();
        SetGlobalSettingsPaths(paths);
        GlobalSettings();
        RqRegisterWizardPages();
    }
    ~TAppEnv() { DestroyGlobalSettings(); }
    QString Path(const QString &name) const { return dir.filePath(name); }
};

// Answers every message box with the next answer (OK when none is left) and
// keeps the keys asked for. Notes wait for nobody: they show as they would.
struct TBoxes {
    QStringList Keys;
    QList<int> Answers;
    TRqMessageBoxHandler Old;
    TBoxes() {
        Old = RqSetMessageBoxHandler([this](TRqMessageBox &box) {
            if (!box.Modal)
                return RqDefaultMessageBox(box);
            Keys << box.Key;
            return Answers.isEmpty() ? int(mrOk) : Answers.takeFirst();
        });
    }
    ~TBoxes() { RqSetMessageBoxHandler(Old); }
};

// Answers the open dialog with the given files and keeps the filter shown.
struct TDialog {
    QStringList Files;
    QString Filter;
    int Opened = 0;
    TMediaOpenDialog Old;
    TDialog() {
        Old = RqSetMediaOpenDialog([this](QWidget *, const QString &filter) {
            ++Opened;
            Filter = filter;
            return Files;
        });
    }
    ~TDialog() { RqSetMediaOpenDialog(Old); }
};

// A small picture file.
inline QString Photo(const QString &path, QSize size = {40, 30}, QColor color = Qt::darkCyan) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    img.save(path, "PNG");
    return path;
}

// A list file as the desktop writes it: UTF-16 little-endian with a mark.
inline QString ListFile(const QString &path, const QString &text) {
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    WriteAll(path, bytes);
    return path;
}

inline bool ShownAndActive(QWidget *w) {
    w->show();
    w->activateWindow();
    return QTest::qWaitForWindowExposed(w) && QTest::qWaitForWindowActive(w, 5000);
}

// Sends a request from another thread, as a second process would, while this
// thread answers it.
inline std::optional<TRqInstanceAnswer> SendFromThread(const TRqInstanceNames &names,
                                                       const QString &socket, const QString &name,
                                                       const QString &text, const QString &target) {
    std::optional<TRqInstanceAnswer> answer;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        answer = TRqInstanceClient(names, 10000).Send(socket, name, text, target);
        done = true;
    });
    WaitFor([&] { return done.load(); });
    sender.join();
    return answer;
}

} // namespace wiztest
