#pragma once

// Helpers of the login and accounts tests: the stand-in service with the
// program's settings pointed at it, every folder the program or the browser
// could write to (data, XDG folders, thumbnail cache) in a temporary folder,
// and the debug log kept in memory so a test can look for a token in it.

#include "FacebookSandbox.h"
#include "WizardTestUtil.h"
#include "common/QtPrinters.h"
#include "framework/RqDebugLog.h"
#include "listview/ThumbLoaderCache.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace logintest {

// The debug log's lines (written from any thread).
struct TLog {
    std::mutex Lock;
    QStringList Lines;
};
inline TLog &Log() {
    static TLog log;
    return log;
}
inline QString LogText() {
    std::lock_guard lock(Log().Lock);
    return Log().Lines.join(u'\n');
}

// XDG folders and the thumbnail cache of the whole test run, set before any
// test touches them.
class TPrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(var, FHome.filePath(QString::fromLatin1(var)).toUtf8());
        SetThumbnailCacheFolder(FHome.filePath(QStringLiteral("thumbnails")));
        RqDebugLog::SetSink([](const QString &line) {
            std::lock_guard lock(Log().Lock);
            Log().Lines << line;
        });
        RqDebugLog::SetEnabled(true);
    }
    void TearDown() override {
        RqDebugLog::SetSink(nullptr);
        SetThumbnailCacheFolder({});
    }

private:
    QTemporaryDir FHome;
};

// The stand-in service and settings pointing at it; extra lines go into the
// user's setting.dat after the service's.
struct TServiceEnv {
    QTemporaryDir dir;
    std::unique_ptr<sandbox::FacebookSandbox> service;
    std::unique_ptr<wiztest::TAppEnv> env;

    bool Start(const QByteArray &extra = {}, const sandbox::TlsFiles &tls = {}) {
        service = std::make_unique<sandbox::FacebookSandbox>(
            dir.filePath(QStringLiteral("service")).toStdString(), tls);
        if (!service->Start())
            return false;
        env = std::make_unique<wiztest::TAppEnv>(QByteArray::fromStdString(service->ProfileText()) +
                                                 extra);
        return true;
    }
    QString Base() const { return QString::fromStdString(service->BaseURL()); }
    QString Token(int i) const { return QString::fromStdString(service->Accounts()[i].token); }
    QString Id(int i) const { return QString::fromStdString(service->Accounts()[i].id); }
};

} // namespace logintest
