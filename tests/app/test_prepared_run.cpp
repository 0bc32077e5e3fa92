// Photos prepared on their way up: the upload run through the preparing publisher
// against the sandbox (what arrives under each choice, the log lines of the preparation,
// the bars counting what goes on the wire, the folder of prepared files gone after a run
// and after a stop), and the upload page handing the choices and the alt text over.

#include "PhotoFixtures.h"
#include "UploadTestUtil.h"
#include "app/uPreparingPublisher.h"
#include "app/uRestPublisher.h"
#include "app/uUploadRun.h"
#include "facebook/Facebook.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "photo/PhotoMeta.h"
#include "photo/PhotoPreparer.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QRadioButton>
#include <QTest>

using namespace uptest;
using namespace Qt::StringLiterals;

namespace {

struct PreparedRun : UploadFixture {
    std::unique_ptr<QWidget> owner; // holds the engine for the texts; never shown
    std::unique_ptr<TFacebook> client;
    std::unique_ptr<TUploadRun> run;
    TPreparingPublisher *publisher = nullptr;
    QStringList log;
    // The largest current bar while each file was sent, by file.
    QMap<int, int> currentMaximum;

    void MakeRun(const TPhotoPrepOptions &options) {
        if (!service)
            StartService();
        run.reset();
        client.reset();
        owner.reset();
        env = std::make_unique<TAppEnv>(QByteArray::fromStdString(service->ProfileText()));
        owner = std::make_unique<QWidget>();
        auto *data = new TRqMultiLangData(owner.get());
        data->LoadBuiltinTables();
        auto *engine = new TRqEngine(owner.get());
        engine->SetLanguageData(data);
        client = std::make_unique<TFacebook>();
        client->SetGraphURL(Q(service->GraphURL()));
        client->SetRestURL(Q(service->RestURL()));
        auto preparing =
            std::make_unique<TPreparingPublisher>(std::make_unique<TRestPublisher>(client.get()));
        publisher = preparing.get();
        publisher->SetOptions(options);
        publisher->OnLog = [this](const QString &line) { log << line; };
        run = std::make_unique<TUploadRun>(std::move(preparing));
        run->OnLog = [this](const QString &line) { log << line; };
        run->OnGauges = [this](const TUploadGauges &g) {
            if (run->Step() == TUploadRun::SendFile && g.CurrentValue > 0)
                currentMaximum[run->Outcome().Started - 1] =
                    qMax(currentMaximum.value(run->Outcome().Started - 1), g.CurrentMaximum);
        };
        // As the upload page does.
        run->OnEnd = [this](const TUploadOutcome &) { publisher->Finish(); };
        log.clear();
        currentMaximum.clear();
    }

    // A camera photo over every limit of "fit", with a location, and a small one
    // without, which nothing needs to change.
    QStringList CameraPhotos() {
        PhotoMetaInitialize();
        const QString large = tmp.filePath(u"IMG_0001.jpg"_s);
        const QString small = tmp.filePath(u"small.jpg"_s);
        if (!QFile::exists(large)) {
            EXPECT_TRUE(
                phototest::WriteCameraJpeg(large, phototest::MakePhoto(4000, 3000, 3), 1, true));
            EXPECT_TRUE(
                phototest::WriteCameraJpeg(small, phototest::MakePhoto(800, 600, 4), 1, false));
        }
        return {large, small};
    }

    TUploadRequest PhotosTo(const QStringList &paths) {
        TUploadRequest r;
        r.Token = Token();
        r.Destination.AlbumID = AlbumAid("Trip to the Coast");
        for (const QString &path : paths)
            r.Files.append({path, QFileInfo(path).baseName(), {}, {}});
        return r;
    }

    // The bytes the service keeps of each photo in the album, in the order sent.
    QList<QByteArray> Received() const {
        QList<QByteArray> out;
        const QString aid = AlbumAid("Trip to the Coast");
        const json state = service->State();
        for (const json &p : state["photos"])
            if (Q(p["aid"].get<std::string>()) == aid)
                out << QByteArray::fromStdString(service->PhotoBytes(p["pid"].get<std::string>()));
        return out;
    }

    QStringList RunFolders() const {
        return QDir(TPhotoPreparer::DefaultFolder())
            .entryList({u"run-*"_s}, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    }

    void TearDown() override {
        run.reset();
        client.reset();
        owner.reset();
        UploadFixture::TearDown();
    }
};

} // namespace

TEST_F(PreparedRun, WhatArrivesFollowsTheChoice) {
    struct Case {
        const char *name;
        TPhotoPrepOptions options;
        bool largeUntouched;
    } cases[] = {
        {"fit, location removed", {true, true, false}, false},
        {"original, location kept", {false, false, false}, true},
    };
    const QStringList photos = CameraPhotos();
    const QByteArray large = ReadAll(photos[0]), small = ReadAll(photos[1]);
    ASSERT_TRUE(phototest::ViewMetadata(photos[0]).ExifGps);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        QDir(tmp.filePath(u"sbx"_s)).removeRecursively();
        StartService();
        MakeRun(c.options);
        run->Start(PhotosTo(photos));
        ASSERT_TRUE(QTest::qWaitFor([&] { return run->Step() == TUploadRun::Finished; }, 60000))
            << log.join(u'|').toStdString();
        EXPECT_EQ(run->Outcome().Succeeded, 2) << log.join(u'|').toStdString();
        // The run names the chosen files, whatever went on the wire.
        EXPECT_TRUE(log.contains(u"Uploading #1 [IMG_0001]"_s));
        EXPECT_EQ(run->Request().Files[0].Path, photos[0]);

        const QList<QByteArray> received = Received();
        ASSERT_EQ(received.size(), 2);
        EXPECT_EQ(received[1], small);
        if (c.largeUntouched) {
            EXPECT_EQ(received[0], large);
            EXPECT_FALSE(log.join(u'\n').contains(u"is sent as a JPEG"_s));
            EXPECT_GE(currentMaximum.value(0), large.size());
        } else {
            const QImage sent = QImage::fromData(received[0], "JPEG");
            EXPECT_EQ(std::max(sent.width(), sent.height()), 2048);
            const QString copy = tmp.filePath(u"received.jpg"_s);
            ASSERT_TRUE(phototest::WriteBytes(copy, received[0]));
            const phototest::TMetaView meta = phototest::ViewMetadata(copy);
            EXPECT_TRUE(meta.Readable);
            EXPECT_FALSE(meta.ExifGps);
            EXPECT_FALSE(meta.XmpGps);
            EXPECT_EQ(meta.Make, "Lumafinch Test Camera");
            // The preparation's line follows the file's own.
            const int at = int(log.indexOf(u"Uploading #1 [IMG_0001]"_s));
            ASSERT_GE(at, 0);
            EXPECT_TRUE(log.value(at + 1).startsWith(
                u"IMG_0001.jpg is sent as a JPEG of 2048 × 1536 pixels"_s))
                << log.value(at + 1).toStdString();
            // The bar counts the fitted file (and the form fields around it).
            EXPECT_GE(currentMaximum.value(0), received[0].size());
            EXPECT_LT(currentMaximum.value(0), received[0].size() + 4096);
        }
        // The small photo is counted as it is, in both runs.
        EXPECT_GE(currentMaximum.value(1), small.size());
        EXPECT_LT(currentMaximum.value(1), small.size() + 4096);
        EXPECT_TRUE(QTest::qWaitFor([&] { return RunFolders().isEmpty(); }, 10000))
            << RunFolders().join(u' ').toStdString();
        // The files chosen are never changed.
        EXPECT_EQ(ReadAll(photos[0]), large);
    }
}

TEST_F(PreparedRun, AStopRemovesThePreparedPhotos) {
    const QString large = CameraPhotos()[0];
    const QString copy = tmp.filePath(u"IMG_0002.jpg"_s);
    ASSERT_TRUE(QFile::copy(large, copy));
    StartService();
    MakeRun({true, true, false});
    // Slow enough that the first photo is still on its way when the run stops, by which
    // time the second one is prepared.
    service->SetThrottle(20000);
    run->Start(PhotosTo({large, copy}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return currentMaximum.contains(0); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QDir(publisher->Preparer()->RunFolder() + u"/1"_s).exists(); }, 60000));
    EXPECT_EQ(RunFolders().size(), 2); // the folder and its lock
    run->Stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return RunFolders().isEmpty(); }, 10000))
        << RunFolders().join(u' ').toStdString();
}

TEST_F(PreparedRun, ALastPhotoGoneBeforeItsTurnLeavesNoPreparedPhotos) {
    // The run fails a file it cannot open without calling the publisher: the end of the
    // run still clears the folder.
    const QString large = CameraPhotos()[0];
    StartService();
    MakeRun({true, true, false});
    run->Start(PhotosTo({large, tmp.filePath(u"gone.jpg"_s)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->Step() == TUploadRun::Finished; }, 60000));
    EXPECT_EQ(run->Outcome().Succeeded, 1);
    EXPECT_EQ(run->Outcome().Failed, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return RunFolders().isEmpty(); }, 10000))
        << RunFolders().join(u' ').toStdString();
}

TEST_F(PreparedRun, AVideoGoesAsItIs) {
    StartService();
    MakeRun({true, true, false});
    const QString video = tmp.filePath(u"clip.mov"_s);
    const QByteArray bytes(70000, 'v');
    ASSERT_TRUE(phototest::WriteBytes(video, bytes));
    TUploadRequest r;
    r.Token = Token();
    r.Kind = TUploadKind::Video;
    r.Files.append({video, u"Clip"_s, {}, {}});
    run->Start(r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->Step() == TUploadRun::Finished; }, 30000));
    const json videos = service->State()["videos"];
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(QByteArray::fromStdString(service->VideoBytes(videos[0]["vid"].get<std::string>())),
              bytes);
    EXPECT_FALSE(publisher->Preparer()->Running());
}

// Through the window: the photo step's choices reach the run, the alt text read from the
// photo is in the request, and the preparation's lines are in the page's log.
TEST_F(PreparedRun, TheUploadPageSendsAsThePhotoStepChose) {
    PhotoMetaInitialize();
    const QStringList photos = CameraPhotos();
    phototest::EditMetadata(photos[1], [](Exiv2::Image &image) {
        phototest::SetLangAlt(image.xmpData(), "Xmp.iptc.AltTextAccessibility",
                              "Two gulls on a post");
    });
    StartProgram();
    main->ShowWindow(wwPictureUploads);
    frmUploadPhotos()->AddPhotos(photos);
    frmUploadPhotos()->cbRemoveLocation->setChecked(true);
    frmUploadPhotos()->rbFit->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([] { return !frmUploadPhotos()->ReadingTexts(); }, 10000));
    main->btnNextClick();
    AlbumStep();
    TPtListview *albums = Albums()->lstAlbum;
    for (int i = 0; i < albums->Items().Count(); ++i)
        if (albums->Items()[i]->Caption().startsWith(u"Trip to the Coast("_s))
            albums->Items()[i]->SetSelected(true);
    ASSERT_EQ(Albums()->GetSelectedAlbumID(), AlbumAid("Trip to the Coast"));
    main->btnNextClick();
    ASSERT_EQ(main->WizardWindow(), wwUploading);
    ASSERT_TRUE(RunEnds(60000)) << Progress()->LogLines().join(u'|').toStdString();
    EXPECT_EQ(Progress()->Run()->Request().Files[1].AltText, u"Two gulls on a post"_s);
    EXPECT_TRUE(Progress()->Run()->Request().Files[0].AltText.isEmpty());
    EXPECT_TRUE(Progress()->LogLines().join(u'\n').contains(u"IMG_0001.jpg is sent as a JPEG"_s))
        << Progress()->LogLines().join(u'|').toStdString();
    const QList<QByteArray> received = Received();
    ASSERT_EQ(received.size(), 2);
    EXPECT_LT(received[0].size(), ReadAll(photos[0]).size());
}
