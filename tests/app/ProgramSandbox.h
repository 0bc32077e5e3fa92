#pragma once

// Runs of the real program (build/bin/lumafinch) on the offscreen platform,
// each sandbox with its own HOME, XDG folders and runtime folder, talking to
// the running instance over the instance channel the way a second start does.

#include "framework/RqInstance.h"
#include "framework/RqSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace progtest {

using namespace Qt::StringLiterals;

constexpr int kStartMs = 20000; // generous: the machine is shared

// Whether the process has ended (waitForFinished alone says false for one
// that ended while its output was being read).
inline bool Ended(QProcess *p, int ms = kStartMs) {
    return p->state() == QProcess::NotRunning || p->waitForFinished(ms);
}

class Sandbox {
public:
    Sandbox() {
        for (const char16_t *d : {u"home", u"data", u"run", u"cache", u"config"})
            QDir().mkpath(Root(QString::fromUtf16(d)));
        QFile(Root(u"run"_s))
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile blocker(Root(u"blocked"_s)); // all-users folder can never be made
        blocker.open(QIODevice::WriteOnly);
        blocker.close();
        const TRqIniFile shipped(QStringLiteral(LUMAFINCH_BIN_DIR) + u"/const.dat"_s);
        FAppId = shipped.ReadInteger(u"setting"_s, u"App.ID"_s, 0);
        FGuid = shipped.ReadString(u"setting"_s, u"App.GUID"_s);
        FEnv = QProcessEnvironment::systemEnvironment();
        FEnv.insert(u"HOME"_s, Root(u"home"_s));
        FEnv.insert(u"XDG_DATA_HOME"_s, Root(u"data"_s));
        FEnv.insert(u"XDG_RUNTIME_DIR"_s, Root(u"run"_s));
        FEnv.insert(u"XDG_CACHE_HOME"_s, Root(u"cache"_s));
        FEnv.insert(u"XDG_CONFIG_HOME"_s, Root(u"config"_s));
        FEnv.insert(u"LUMAFINCH_ALLUSERS_DIR"_s, Root(u"blocked/lib"_s));
        FEnv.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }
    ~Sandbox() {
        for (auto &p : FProcs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString Root(const QString &sub = {}) const {
        return sub.isEmpty() ? FRoot.path() : FRoot.filePath(sub);
    }
    QString DataFolder() const { return Root(u"data/LumafinchForFacebook/"_s); }
    QString SettingFile() const { return DataFolder() + u"setting.dat"_s; }
    int AppId() const { return FAppId; }
    const QString &Guid() const { return FGuid; }
    // Changes the environment of the processes started from now on (an empty
    // value removes the variable).
    void Env(const QString &name, const QString &value) {
        if (value.isEmpty())
            FEnv.remove(name);
        else
            FEnv.insert(name, value);
    }
    // The environment the processes get (for starting other programs the same way).
    const QProcessEnvironment &Environment() const { return FEnv; }
    TRqInstanceNames Names() const { return TRqInstanceNames(FGuid, Root(u"run"_s)); }
    TRqInstanceClient Client() const { return TRqInstanceClient(Names(), 5000); }

    void Settings(const QByteArray &text) {
        QDir().mkpath(DataFolder());
        QFile f(SettingFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    int RunTimes() const {
        return TRqIniFile(SettingFile()).ReadInteger(u"setting"_s, u"RunTimes"_s, -1);
    }

    // The folder the processes started from now on run in (empty: this
    // process's own).
    void SetWorkingDirectory(const QString &dir) { FCwd = dir; }

    QProcess *Start(const QStringList &args, bool gui = true,
                    const std::function<void()> &inChild = {}) {
        auto p = std::make_unique<QProcess>();
        if (!FCwd.isEmpty())
            p->setWorkingDirectory(FCwd);
        if (inChild)
            p->setChildProcessModifier(inChild);
        QProcessEnvironment env = FEnv;
        if (!gui)
            for (const char16_t *v : {u"QT_QPA_PLATFORM", u"DISPLAY", u"WAYLAND_DISPLAY"})
                env.remove(QString::fromUtf16(v));
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(LUMAFINCH_BIN_DIR) + u"/lumafinch"_s);
        p->setArguments(args);
        p->start();
        EXPECT_TRUE(p->waitForStarted(kStartMs));
        FProcs.push_back(std::move(p));
        return FProcs.back().get();
    }

    // Polls the channel until an instance of this program answers.
    std::optional<QString> WaitRunning(int ms = kStartMs) const {
        QDeadlineTimer deadline(ms);
        const TRqInstanceClient client = Client();
        do {
            if (auto socket = client.FindRunning(FAppId))
                return socket;
            QThread::msleep(50);
        } while (!deadline.hasExpired());
        return std::nullopt;
    }

    void Close(QProcess *p, const QString &socket) {
        Client().Send(socket, QString::fromUtf16(RqMsg::CloseApp));
        EXPECT_TRUE(Ended(p));
    }

private:
    QTemporaryDir FRoot;
    QProcessEnvironment FEnv;
    int FAppId = 0;
    QString FGuid;
    QString FCwd;
    std::vector<std::unique_ptr<QProcess>> FProcs;
};

// Everything the process wrote to standard error so far (and keeps it).
inline QString Stderr(QProcess *p, QString &seen, const QString &waitFor = {}, int ms = 0) {
    QDeadlineTimer deadline(ms);
    for (;;) {
        seen += QString::fromUtf8(p->readAllStandardError());
        if (waitFor.isEmpty() || seen.contains(waitFor) || deadline.hasExpired())
            return seen;
        p->waitForReadyRead(50);
    }
}

} // namespace progtest
