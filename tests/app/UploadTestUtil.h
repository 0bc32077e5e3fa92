#pragma once

// The album, upload and results steps against the sandbox: a service with
// its record as a test wants it, the program's settings pointing at it, a main
// window with the real pages of those steps, and ways to reach each step.

#include "FacebookSandbox.h"
#include "WizardTestUtil.h"
#include "app/AppShared.h"
#include "app/uAlbum.h"
#include "app/uFinished.h"
#include "app/uMain.h"
#include "app/uProgress.h"
#include "app/uUploadPhotos.h"
#include "app/uUploadRun.h"
#include "app/uUploadVideo.h"
#include "framework/RqEngine.h"
#include "listview/PtListview.h"
#include "listview/ThumbLoaderCache.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace uptest {

using nlohmann::json;
using namespace wiztest;
using namespace Qt::StringLiterals;

inline QString Q(const std::string &s) {
    return QString::fromStdString(s);
}

inline QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A clock the test holds: it keeps the waits asked for and lets one end when
// told (or at once when Instant).
struct TTestClock : TRunClock {
    QList<int> Waits;
    std::function<void()> Pending;
    int Cancels = 0;
    bool Instant = false;
    double Next = 0.5;
    void Wait(int ms, std::function<void()> done) override {
        Waits << ms;
        if (Instant)
            QTimer::singleShot(0, std::move(done));
        else
            Pending = std::move(done);
    }
    void Cancel() override {
        ++Cancels;
        Pending = nullptr;
    }
    double Random() override { return Next; }
    void Fire() {
        auto done = std::move(Pending);
        Pending = nullptr;
        if (done)
            done();
    }
};

struct UploadFixture : ::testing::Test {
    QTemporaryDir tmp;
    std::unique_ptr<sandbox::FacebookSandbox> service;
    std::unique_ptr<TAppEnv> env;
    std::unique_ptr<TBoxes> boxes;
    std::unique_ptr<TDornFBUMainForm> main;

    static QByteArray ExtraSettings;
    // The interface the program speaks; the steps' own tests speak REST.
    sandbox::ProfileApi Api = sandbox::ProfileApi::Rest;

    // Starts the service; edit, when given, changes its first record.
    void StartService(const std::function<void(json &)> &edit = {}) {
        const std::string dir = tmp.filePath(u"sbx"_s).toStdString();
        if (edit) {
            {
                sandbox::FacebookSandbox seed(dir);
                ASSERT_TRUE(seed.Start()) << seed.ErrorText();
                seed.Stop();
            }
            const QString record = tmp.filePath(u"sbx/sandbox.json"_s);
            json state = json::parse(ReadAll(record).toStdString());
            edit(state);
            QFile f(record);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray::fromStdString(state.dump()));
        }
        service = std::make_unique<sandbox::FacebookSandbox>(dir);
        ASSERT_TRUE(service->Start()) << service->ErrorText();
    }

    // The program with its settings pointing at the service, on the choice
    // step, with the account's token chosen.
    void StartProgram(const QString &token = {}) {
        if (!service)
            StartService();
        boxes.reset();
        main.reset();
        env = std::make_unique<TAppEnv>(QByteArray::fromStdString(service->ProfileText(Api)) +
                                        ExtraSettings);
        boxes = std::make_unique<TBoxes>();
        main = std::make_unique<TDornFBUMainForm>(nullptr, QStringList());
        main->SetCurrentToken(token.isEmpty() ? Token() : token);
    }

    QString Token(int account = 0) const { return Q(service->Accounts()[account].token); }

    // Photos of distinct colours in the test's folder.
    QStringList Photos(int n, const QString &prefix = u"p"_s) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << Photo(tmp.filePath(prefix + QString::number(i + 1) + u".png"_s), {40, 30},
                         QColor::fromHsv(i * 47 % 360, 200, 200));
        return out;
    }

    // Chooses the photos (with captions) and steps to the accounts step.
    void ChoosePhotos(const QStringList &paths, const QStringList &captions = {}) {
        main->ShowWindow(wwPictureUploads);
        frmUploadPhotos()->AddPhotos(paths);
        for (int i = 0; i < captions.size(); ++i)
            frmUploadPhotos()->FileItem(i)->SetCaption(captions[i]);
        main->btnNextClick();
        ASSERT_EQ(main->WizardWindow(), wwAccounts);
    }

    void ChooseVideos(const QStringList &paths, const QStringList &titles = {}) {
        main->ShowWindow(wwVideoUploads);
        frmUploadVideos()->AddPhotos(paths);
        for (int i = 0; i < titles.size(); ++i)
            frmUploadVideos()->FileItem(i)->SetCaption(titles[i]);
        main->btnNextClick();
        ASSERT_EQ(main->WizardWindow(), wwAccounts);
    }

    TfrmAlbum *Albums() const { return qobject_cast<TfrmAlbum *>(main->WizardPage(wwAlbums)); }
    TfrmProgress *Progress() const {
        return qobject_cast<TfrmProgress *>(main->WizardPage(wwUploading));
    }
    TfrmFinished *Results() const {
        return qobject_cast<TfrmFinished *>(main->WizardPage(wwFinished));
    }

    // The album step with the albums listed.
    TfrmAlbum *AlbumStep() {
        main->ShowWindow(wwAlbums);
        TfrmAlbum *page = Albums();
        EXPECT_TRUE(page);
        EXPECT_TRUE(WaitFor([page] {
            return page->SectionCaption() == u"Please select an album to upload."_s;
        })) << page->SectionCaption().toStdString();
        return page;
    }

    // Selects the album listed with this caption.
    bool SelectAlbum(const QString &caption) {
        TPtListview *list = Albums()->lstAlbum;
        for (int i = 0; i < list->Items().Count(); ++i) {
            if (list->Items()[i]->Caption() == caption) {
                list->Items()[i]->SetSelected(true);
                return true;
            }
        }
        return false;
    }

    bool RunEnds(int ms = 30000) {
        return WaitFor([this] { return main->WizardWindow() == wwFinished; }, ms);
    }

    QString AlbumAid(const std::string &name) const {
        const json state = service->State();
        for (const json &a : state["albums"])
            if (a["name"] == name)
                return Q(a["aid"].get<std::string>());
        return {};
    }

    void SetUp() override {
        // Runs try failed files again without waiting.
        TUploadRun::SetDefaultClock([] {
            auto c = std::make_unique<TTestClock>();
            c->Instant = true;
            return c;
        });
        SetThumbnailCacheFolder(tmp.filePath(u"thumbnails"_s));
        // Nothing of the program reaches the real home.
        for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(var, tmp.filePath(QString::fromLatin1(var)).toLocal8Bit());
    }

    void TearDown() override {
        if (service)
            service->ResetControls(); // a throttled body still arriving ends at once
        main.reset();
        boxes.reset();
        env.reset();
        SetThumbnailCacheFolder({});
        ExtraSettings.clear();
        TUploadRun::SetDefaultClock({});
    }
};

inline QByteArray UploadFixture::ExtraSettings;

} // namespace uptest
