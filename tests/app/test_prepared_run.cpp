// Photos prepared on their way up: the upload run through the preparing publisher
// against the sandbox (what arrives under each choice, the log lines of the preparation,
// the bars counting what goes on the wire, the folder of prepared files gone after a run
// and after a stop), and the upload page handing the choices and the alt text over.

#include "PhotoFixtures.h"
#include "UploadTestUtil.h"
#include "app/uGraphPublisher.h"
#include "app/uPreparingPublisher.h"
#include "app/uRestPublisher.h"
#include "app/uUploadRun.h"
#include "facebook/Facebook.h"
#include "facebook/FacebookGraph.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "photo/PhotoMeta.h"
#include "photo/PhotoPreparer.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

using namespace uptest;
using namespace Qt::StringLiterals;

namespace {

// A Page of the Graph sandbox and one of its albums.
const QString kHarbour = u"10160000000000101"_s;
const QString kSpringFair = u"10160000000001001"_s;
const std::vector<std::string> kScopes = {"pages_show_list", "pages_read_engagement",
                                          "pages_manage_posts"};

struct PreparedRun : UploadFixture {
    std::unique_ptr<QWidget> owner; // holds the engine for the texts; never shown
    std::unique_ptr<TFacebook> client;
    std::unique_ptr<TFacebookGraph> graph; // the client of a Graph run
    QString graphToken;
    std::unique_ptr<TUploadRun> run;
    TPreparingPublisher *publisher = nullptr;
    QStringList log;
    // The largest current bar while each file was sent, by file.
    QMap<int, int> currentMaximum;

    // A run through the REST publisher, or through the Graph one with graph set.
    void MakeRun(const TPhotoPrepOptions &options, bool graphApi = false) {
        if (!service)
            StartService();
        run.reset();
        graph.reset();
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
        std::unique_ptr<TUploadPublisher> inner;
        if (graphApi) {
            graphToken = Q(service->IssueGraphToken("alice@example.com", kScopes));
            inner = MakeGraphPublisher();
        } else {
            inner = std::make_unique<TRestPublisher>(client.get());
        }
        auto preparing = std::make_unique<TPreparingPublisher>(std::move(inner));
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

    // The Graph client and publisher against the sandbox, without their waits.
    std::unique_ptr<TUploadPublisher> MakeGraphPublisher() {
        if (!graph) {
            graph = std::make_unique<TFacebookGraph>();
            graph->SetEndpoints(
                {u"v27.0"_s, Q(service->GraphHostURL()), Q(service->GraphVideoHostURL())});
            graph->SetDelayFunction([this](int, std::function<void()> step) {
                QTimer::singleShot(0, graph.get(), std::move(step));
            });
        }
        auto publisher = std::make_unique<TGraphPublisher>(graph.get());
        publisher->SetDelayFunction([this](int, std::function<void()> step) {
            QTimer::singleShot(0, graph.get(), std::move(step));
        });
        return publisher;
    }

    TUploadRequest GraphPhotos(const QStringList &paths) {
        TUploadRequest r;
        r.Token = graphToken;
        r.Destination = {kSpringFair, false, kHarbour};
        for (const QString &path : paths)
            r.Files.append({path, QFileInfo(path).baseName(), {}, {}});
        return r;
    }

    // The photos the Graph sandbox kept, in the order sent.
    json GraphReceived() const { return service->State()["graph"]["photos"]; }
    QByteArray GraphBytes(const json &photo) const {
        return ReadAll(Q(service->GraphFilePath(photo["id"].get<std::string>())));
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
        graph.reset();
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

// Facebook's Graph interface refuses photos over 4 MB and formats it does not read, so
// even with "Original" those are fitted (and the log says why); a photo under every limit
// still goes byte for byte.
TEST_F(PreparedRun, GraphOriginalFitsOnlyWhatFacebookWouldRefuse) {
    PhotoMetaInitialize();
    const QString large = tmp.filePath(u"large.jpg"_s);
    const QString bmp = tmp.filePath(u"scan.bmp"_s);
    const QString small = tmp.filePath(u"small.jpg"_s);
    // 3000 px wide only: the size alone, not the pixels, is over the limit.
    ASSERT_TRUE(
        phototest::WriteCameraJpeg(large, phototest::MakePhoto(3000, 2000, 5, 64), 1, false, 100));
    ASSERT_GT(QFileInfo(large).size(), PhotoLimits::kMaxBytes);
    ASSERT_TRUE(phototest::MakePhoto(600, 400, 6).save(bmp, "BMP"));
    ASSERT_TRUE(phototest::WriteCameraJpeg(small, phototest::MakePhoto(800, 600, 7), 1, true));

    StartService();
    MakeRun({false, false, true}, true);
    run.reset();
    // First without preparing: the sandbox refuses the large file as Facebook does.
    {
        TUploadRun plain(MakeGraphPublisher());
        plain.Start(GraphPhotos({large}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return plain.Step() == TUploadRun::Finished; }, 60000));
        ASSERT_EQ(plain.Outcome().Failed, 1);
        EXPECT_EQ(plain.Outcome().Files[0].Failure, TPublishFailure::FileRefused);
        EXPECT_TRUE(plain.Outcome().Files[0].Reason.contains(u"less than 4 MB"_s))
            << plain.Outcome().Files[0].Reason.toStdString();
    }
    ASSERT_TRUE(GraphReceived().empty());

    MakeRun({false, false, true}, true);
    run->Start(GraphPhotos({large, bmp, small}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->Step() == TUploadRun::Finished; }, 60000));
    const QString lines = log.join(u'\n');
    ASSERT_EQ(run->Outcome().Succeeded, 3) << lines.toStdString();
    EXPECT_TRUE(lines.contains(
        u"large.jpg is larger than 4 MB, which Facebook refuses: it is sent fitted although "
        "Original is chosen."_s))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(u"Facebook does not take scan.bmp in its format: it is sent as a "
                               "JPEG although Original is chosen."_s))
        << lines.toStdString();
    EXPECT_FALSE(lines.contains(u"small.jpg"_s)) << lines.toStdString();

    const json received = GraphReceived();
    ASSERT_EQ(received.size(), 3u);
    const QByteArray fitted = GraphBytes(received[0]);
    EXPECT_LE(fitted.size(), PhotoLimits::kMaxBytes);
    const QImage sent = QImage::fromData(fitted, "JPEG");
    EXPECT_EQ(sent.size(), QSize(2048, 1365));
    const QImage scan = QImage::fromData(GraphBytes(received[1]), "JPEG");
    EXPECT_EQ(scan.size(), QSize(600, 400));
    // Under every limit, location and all: as it is.
    EXPECT_EQ(GraphBytes(received[2]), ReadAll(small));
}

// The photo's own alt text goes with it to the Graph interface; the REST one has no field
// for it and gets none.
TEST_F(PreparedRun, TheAltTextReadFromThePhotoGoesWithItOnGraph) {
    PhotoMetaInitialize();
    const QStringList photos = CameraPhotos();
    phototest::EditMetadata(photos[1], [](Exiv2::Image &image) {
        phototest::SetLangAlt(image.xmpData(), "Xmp.iptc.AltTextAccessibility",
                              "Two gulls on a post");
    });
    const auto withAltText = [&](TUploadRequest r) {
        for (TUploadFile &file : r.Files)
            file.AltText = ReadPhotoTexts(file.Path).AltText;
        return r;
    };
    StartService();
    MakeRun({true, true, true}, true);
    const TUploadRequest graphRequest = withAltText(GraphPhotos(photos));
    ASSERT_EQ(graphRequest.Files[1].AltText, u"Two gulls on a post"_s);
    run->Start(graphRequest);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->Step() == TUploadRun::Finished; }, 60000));
    ASSERT_EQ(run->Outcome().Succeeded, 2) << log.join(u'\n').toStdString();
    const json received = GraphReceived();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["alt_text_custom"], "");
    EXPECT_EQ(received[1]["alt_text_custom"], "Two gulls on a post");
    EXPECT_FALSE(received[0]["params"].contains("alt_text_custom"));

    MakeRun({true, true, false});
    service->ClearRequests();
    run->Start(withAltText(PhotosTo(photos)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->Step() == TUploadRun::Finished; }, 60000));
    ASSERT_EQ(run->Outcome().Succeeded, 2) << log.join(u'\n').toStdString();
    int parts = 0;
    for (const sandbox::ReceivedRequest &request : service->Requests())
        for (const sandbox::FormPart &part : request.parts) {
            ++parts;
            EXPECT_NE(part.name, "alt_text_custom");
        }
    EXPECT_GT(parts, 0);
}

// A 12 MB camera photo goes as a fitted JPEG of well under 1 MB: the file's bar and the
// run's bar count that, not the chosen file, and the run's bar never goes back; the first try of
// the first photo fails on the way and goes again; the next photo is made while one is sent.
TEST_F(PreparedRun, TheBarsCountWhatIsSent) {
    PhotoMetaInitialize();
    QStringList photos;
    for (int i = 0; i < 2; ++i) {
        photos << tmp.filePath(u"DSC_%1.jpg"_s.arg(i + 1));
        ASSERT_TRUE(phototest::WriteCameraJpeg(
            photos.last(), phototest::MakePhoto(6000, 4000, 11 + i, 40), 1, true, 95));
    }
    const qint64 chosen = QFileInfo(photos[0]).size();
    ASSERT_GT(chosen, 10'000'000);
    StartService();
    MakeRun({true, true, true}, true);
    constexpr qint64 kRate = 1'000'000;
    service->SetThrottle(kRate);
    sandbox::GraphFault fault;
    fault.route = "photos";
    fault.preset = "service"; // a passing fault: the photo goes again
    service->FailGraph(fault);

    QList<TUploadGauges> seen;
    run->OnGauges = [&](const TUploadGauges &g) { seen << g; };
    qint64 lastLeft = -1;
    run->OnSpeed = [&](double, qint64 left) { lastLeft = left; };
    run->Start(GraphPhotos(photos));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->Step() == TUploadRun::Finished; }, 120000));
    ASSERT_EQ(run->Outcome().Succeeded, 2) << log.join(u'\n').toStdString();

    const json received = GraphReceived();
    ASSERT_EQ(received.size(), 2u);
    const qint64 wire =
        qMax(received[0]["bytes"].get<qint64>(), received[1]["bytes"].get<qint64>());
    ASSERT_LT(wire * 5, chosen);

    ASSERT_FALSE(seen.isEmpty());
    int largestCurrent = 0;
    for (int i = 0; i < seen.size(); ++i) {
        const TUploadGauges &g = seen[i];
        SCOPED_TRACE(i);
        EXPECT_LE(g.CurrentValue, g.CurrentMaximum);
        EXPECT_LE(g.TotalValue, g.TotalMaximum);
        if (i > 0) {
            EXPECT_GE(g.TotalValue, seen[i - 1].TotalValue) << "the run's bar went back";
        }
        largestCurrent = qMax(largestCurrent, g.CurrentMaximum);
    }
    // The file's bar is the fitted photo and its form fields, never the chosen file.
    EXPECT_GE(largestCurrent, wire);
    EXPECT_LT(largestCurrent, wire + 4096);
    EXPECT_EQ(seen.last().TotalMaximum, 2000);
    EXPECT_EQ(seen.last().TotalValue, 2000);
    EXPECT_EQ(seen.last().Counted, 2);

    // The first photo went twice: the passing fault, then the photo again.
    int photoCalls = 0;
    for (const sandbox::ReceivedRequest &request : service->Requests())
        photoCalls +=
            request.method == "POST" &&
            request.target.find(kSpringFair.toStdString() + "/photos") != std::string::npos;
    EXPECT_EQ(photoCalls, 3);
    EXPECT_EQ(lastLeft, 0);
}

namespace {

// Sends the file it is handed in ten steps of 30 ms, at a pace the test knows: what the
// run makes of a publisher's progress, without a network's buffers in between.
class TPacedPublisher : public TUploadPublisher {
public:
    QList<qint64> Sent;           // the sizes of the files handed in
    bool FailFirstHalfway = true; // the first try breaks off after five steps
    void CheckProfile(const TUploadRequest &, TDone done) override {
        TPublishAnswer answer;
        answer.Ok = true;
        answer.Name = u"Tester"_s;
        done(answer);
    }
    void FindWallAlbum(const TUploadRequest &, TDone done) override { done({}); }
    void PublishFile(const TUploadRequest &, const TUploadFile &file, const QString &,
                     TProgress progress, TDone done) override {
        const qint64 size = QFileInfo(file.Path).size();
        Sent << size;
        auto step = std::make_shared<int>(0);
        auto *timer = new QTimer(&FOwner);
        timer->setInterval(30);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, step, size, progress, done] {
            ++*step;
            progress(size, size * *step / 10);
            if (*step == 5 && FailFirstHalfway) {
                FailFirstHalfway = false;
                timer->deleteLater();
                TPublishAnswer answer;
                answer.Transfer = true;
                answer.Failure = TPublishFailure::Transient;
                done(answer);
            } else if (*step == 10) {
                timer->deleteLater();
                TPublishAnswer answer;
                answer.Ok = true;
                answer.ID = QString::number(Sent.size());
                done(answer);
            }
        });
        timer->start();
    }
    void Abort() override { qDeleteAll(FOwner.findChildren<QTimer *>()); }

private:
    QObject FOwner;
};

} // namespace

// Three fitted camera photos, the first broken off halfway and sent again: once the first
// is on its way, the time left is that of the fitted files, never the chosen files' 12 MB
// each, and the run's bar does not go back for the try again.
TEST_F(PreparedRun, TheTimeLeftExpectsFittedPhotos) {
    PhotoMetaInitialize();
    QStringList photos;
    for (int i = 0; i < 3; ++i) {
        photos << tmp.filePath(u"DSC_%1.jpg"_s.arg(i + 1));
        ASSERT_TRUE(phototest::WriteCameraJpeg(
            photos.last(), phototest::MakePhoto(6000, 4000, 21 + i, 40), 1, false, 95));
    }
    const qint64 chosen = QFileInfo(photos[0]).size();
    ASSERT_GT(chosen, 10'000'000);
    MakeRun({true, true, false});
    auto paced = std::make_unique<TPacedPublisher>();
    TPacedPublisher *inner = paced.get();
    auto preparing = std::make_unique<TPreparingPublisher>(std::move(paced));
    preparing->SetOptions({true, true, false});
    TPreparingPublisher *outer = preparing.get();
    run = std::make_unique<TUploadRun>(std::move(preparing));
    run->OnEnd = [outer](const TUploadOutcome &) { outer->Finish(); };
    struct Shown {
        int file;
        double rate;
        qint64 left;
    };
    QList<Shown> shown;
    QList<int> total;
    run->OnGauges = [&](const TUploadGauges &g) { total << g.TotalValue; };
    run->OnSpeed = [&](double rate, qint64 left) {
        shown << Shown{run->Outcome().Started, rate, left};
    };
    run->Start(PhotosTo(photos));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->Step() == TUploadRun::Finished; }, 120000));
    ASSERT_EQ(run->Outcome().Succeeded, 3);
    ASSERT_EQ(inner->Sent.size(), 4);
    for (int i = 1; i < total.size(); ++i)
        EXPECT_GE(total[i], total[i - 1]) << "the run's bar went back at " << i;
    EXPECT_EQ(total.last(), 3000);
    const qint64 wire = *std::max_element(inner->Sent.begin(), inner->Sent.end());
    ASSERT_GT(wire, 0);
    ASSERT_LT(wire * 5, chosen);

    bool timed = false;
    for (const Shown &s : shown) {
        if (s.rate <= 0 || s.left <= 0)
            continue;
        timed = true;
        // Seconds left at the speed shown: at most the rest of three fitted photos, and
        // the second the figure is rounded up to.
        EXPECT_LE(double(s.left) * s.rate, 3.0 * double(wire) + s.rate * 1.01)
            << "file " << s.file << ": " << s.left << " s at " << s.rate << " B/s";
    }
    EXPECT_TRUE(timed);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last().left, 0);
}
