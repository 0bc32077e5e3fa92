// The upload page and the results page against the sandbox: the log, the
// counter and the gauges as the page shows them, what arrives at the service,
// stopping and closing through the main window, full albums, the results and
// the failure details. The run on its own: test_run_object.cpp.

#include "UploadTestUtil.h"
#include "app/uViewDetail.h"
#include "framework/RqMessageBox.h"
#include "framework/RqWebBanner.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

using namespace uptest;
using namespace Qt::StringLiterals;

namespace {

// Adds helpers on top of UploadFixture for taking the wizard from the album step into a run and
// for reading the progress page's log.
struct UploadRun : UploadFixture {
    // Photos into the album of that name, from the album step on.
    void ToAlbum(const std::string &album) {
        AlbumStep();
        // Album captions have the form "Name(count)". The first try builds that caption with the
        // count the album page reports for its current selection. That count is only right when
        // the named album is already the one selected. When this lookup fails, SelectAlbumNamed
        // finds the album by the name alone.
        ASSERT_TRUE(SelectAlbum(Q(album) + u'(' +
                                QString::number(Albums()->GetSelectedAlbumSize()) + u')') ||
                    SelectAlbumNamed(album));
        // Next has to land on the uploading step. If it does not, the ASSERT leaves this helper
        // early.
        main->btnNextClick();
        ASSERT_EQ(main->WizardWindow(), wwUploading);
    }
    // Matches on the prefix "album(" rather than the bare name, so "Trip" does not pick "Trip to
    // the Coast(3)". It selects the first match in list order and returns false when no caption
    // fits.
    bool SelectAlbumNamed(const std::string &album) {
        TPtListview *list = Albums()->lstAlbum;
        for (int i = 0; i < list->Items().Count(); ++i)
            if (list->Items()[i]->Caption().startsWith(Q(album) + u'(')) {
                list->Items()[i]->SetSelected(true);
                return true;
            }
        return false;
    }
    QStringList Log() const { return Progress()->LogLines(); }
    bool Logged(const QString &line) const { return Log().contains(line); }
};

// Keeps the service's photos whose "aid" equals the album id, in the service's own order. The
// result is an empty array when none match.
json PhotosIn(const json &state, const QString &aid) {
    json out = json::array();
    for (const json &p : state["photos"])
        if (Q(p["aid"].get<std::string>()) == aid)
            out.push_back(p);
    return out;
}

} // namespace

TEST_F(UploadRun, ThreePhotosGoUpWithTheirCaptionsByteForByte) {
    StartProgram();
    const QStringList files = Photos(3);
    ChoosePhotos(files, {u"Beach"_s, u""_s, u"Dünen & Meer"_s});
    ToAlbum("Trip to the Coast");
    ASSERT_TRUE(RunEnds());
    // Each file logs "Uploading #n [caption]" and then "#n Uploaded.". An empty caption shows as
    // "[]".
    EXPECT_EQ(Log(), (QStringList{
                         u"Start to check user profile..."_s,
                         u"User profile verified."_s,
                         u"Alice Finch"_s,
                         u"Uploading #1 [Beach]"_s,
                         u"#1 Uploaded."_s,
                         u"Uploading #2 []"_s,
                         u"#2 Uploaded."_s,
                         u"Uploading #3 [Dünen & Meer]"_s,
                         u"#3 Uploaded."_s,
                         u"Finished"_s,
                     }));
    EXPECT_EQ(Progress()->lblTransfered->text(), u"3/3"_s);
    // The total gauge gives each file 1000 steps, so three finished files fill it to 3000.
    EXPECT_EQ(Progress()->sgTotal->maximum(), 3000);
    EXPECT_EQ(Progress()->sgTotal->value(), 3000);
    EXPECT_TRUE(Progress()->lblSpeed->text().startsWith(u"Speed: "_s));
    EXPECT_EQ(Progress()->lblTimeLeft->text(), u"Time left: 0:00:00"_s);

    // The photos are compared by index, so the service must keep them in the order they were
    // chosen.
    const json photos = PhotosIn(service->State(), AlbumAid("Trip to the Coast"));
    ASSERT_EQ(photos.size(), 3u);
    const QStringList captions{u"Beach"_s, u""_s, u"Dünen & Meer"_s};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Q(photos[i]["caption"].get<std::string>()), captions[i]);
        EXPECT_EQ(
            QByteArray::fromStdString(service->PhotoBytes(photos[i]["pid"].get<std::string>())),
            ReadAll(files[i]))
            << i;
    }
    // The results: three successes, a link to the last photo.
    TfrmFinished *results = Results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->lblCountInfo->text(), u"3 files upload succeeded."_s);
    EXPECT_EQ(results->lblFailedInfo->text(), u"0 files upload failed."_s);
    EXPECT_EQ(results->ResultURL(), Progress()->fb->LastUploadedPicture().link);
    EXPECT_EQ(results->wbBanner->Page().Query, u"result=all"_s);
    // section(u'_', 1) takes only the field between the first and second underscore of the last
    // photo's pid; that field must appear in the link.
    EXPECT_TRUE(
        results->ResultURL().contains(Q(photos[2]["pid"].get<std::string>()).section(u'_', 1)));
}

// What the results banner is told: all sent, some failed, or nothing sent.
TEST(ResultsBanner, TheRunIsToldByOneWord) {
    struct Case {
        int succeeded, failed;
        const char16_t *word;
    };
    // The last case shows that a run with nothing sent and nothing failed still reads "none".
    const Case cases[] = {{3, 0, u"all"}, {2, 1, u"some"}, {0, 4, u"none"}, {0, 0, u"none"}};
    for (const Case &c : cases) {
        TUploadOutcome o;
        o.Succeeded = c.succeeded;
        o.Failed = c.failed;
        EXPECT_EQ(TfrmFinished::ResultWord(o), QString::fromUtf16(c.word))
            << c.succeeded << "/" << c.failed;
    }
}

TEST_F(UploadRun, TwoFailuresShowFourLinesInTheDetails) {
    StartService();
    // The next two photos.upload calls fail as unavailable, so both photos of this run fail and
    // none succeed.
    service->FailNext("photos.upload", 2, sandbox::FaultMode::Unavailable);
    StartProgram();
    const QStringList files = Photos(2);
    ChoosePhotos(files, {u"one"_s, u"two"_s});
    ToAlbum("Trip to the Coast");
    ASSERT_TRUE(RunEnds());
    // With no success there is no last item to view, so the button and the count label are
    // disabled.
    EXPECT_FALSE(Results()->btnViewLast->isEnabled());
    EXPECT_FALSE(Results()->lblCountInfo->isEnabled());
    EXPECT_EQ(Results()->wbBanner->Page().Query, u"result=none"_s);
    EXPECT_EQ(Results()->Outcome().FailureLines, Progress()->FailedInfo());
    TfrmViewDetail detail(main.get(), Results()->Outcome().FailureLines);
    // Each failure adds two lines: a header with the number and caption, then the error text.
    EXPECT_EQ(detail.mmLog->toPlainText().split(u'\n'),
              (QStringList{u"#1 [one] upload failed"_s, u"An unknown error occurred"_s,
                           u"#2 [two] upload failed"_s, u"An unknown error occurred"_s}));
}

TEST_F(UploadRun, StoppingDuringTheFirstFileCountsNothing) {
    StartService();
    // At 64 KB/s a 2 MB file takes about 32 seconds, so the stop lands inside the first file.
    service->SetThrottle(64 * 1024);
    StartProgram();
    const QString big = tmp.filePath(u"big.jpg"_s);
    WriteAll(big, QByteArray(2 * 1024 * 1024, 'x'));
    ChoosePhotos({big});
    ToAlbum("Trip to the Coast");
    // Waits until bytes have moved, so the stop happens mid-transfer rather than before the run
    // began.
    ASSERT_TRUE(WaitFor([this] { return Progress()->sgCurrent->value() > 0; }));
    boxes->Answers = {mrYes};
    main->btnCancelClick();
    EXPECT_EQ(boxes->Keys.last(), u"MsgBox.Quit"_s);
    EXPECT_EQ(main->WizardWindow(), wwFinished);
    // Late replies from the stopped run must not move the page or change its counts.
    RunEventsFor(800); // nothing of the stopped run comes back
    EXPECT_EQ(main->WizardWindow(), wwFinished);
    EXPECT_EQ(Results()->lblCountInfo->text(), u"0 files upload succeeded."_s);
    EXPECT_EQ(Results()->lblFailedInfo->text(), u"0 files upload failed."_s);
    EXPECT_FALSE(Results()->btnViewLast->isEnabled());
    EXPECT_FALSE(Results()->btnViewFailed->isEnabled());
    EXPECT_FALSE(Log().contains(u"Finished"_s));
}

TEST_F(UploadRun, TheResultsLinkTheLastItemOfTheirOwnRun) {
    StartProgram();
    const QString a = tmp.filePath(u"a.mov"_s), b = tmp.filePath(u"b.avi"_s);
    WriteAll(a, QByteArray(70000, 'a'));
    WriteAll(b, QByteArray(90000, 'b'));
    ChooseVideos({a, b}, {u"First"_s, u"Second"_s});
    // The video run is started by jumping straight to the upload step.
    main->ShowWindow(wwUploading);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Progress()->SucceededCount(), 2);
    EXPECT_EQ(Progress()->FailedCount(), 0);
    const json state = service->State();
    ASSERT_EQ(state["videos"].size(), 2u);
    EXPECT_EQ(state["videos"][1]["title"], "Second");
    // Results link the video; a photo run afterwards links its photo.
    EXPECT_EQ(Results()->ResultURL(), Progress()->fb->LastUploadedVideo().link);
    const QString videoLink = Results()->ResultURL();

    boxes->Answers = {mrYes};
    // Answering Yes to the Finished prompt starts the wizard again at the choice, with the video
    // list emptied.
    main->btnFinishedClick();
    EXPECT_EQ(main->WizardWindow(), wwSwitch);
    EXPECT_EQ(frmUploadVideos()->GetVideosCount(), 0);
    ChoosePhotos(Photos(1));
    ToAlbum("Trip to the Coast");
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Results()->ResultURL(), Progress()->fb->LastUploadedPicture().link);
    EXPECT_NE(Results()->ResultURL(), videoLink);
    QStringList opened;
    // Swaps in a handler that only records the address, then puts the previous one back.
    const TRqOpenUrlHandler old = RqSetOpenUrlHandler([&](const QString &u) { opened << u; });
    Results()->btnViewLast->click();
    RqSetOpenUrlHandler(old);
    EXPECT_EQ(opened, QStringList{Results()->ResultURL()});
}

TEST_F(UploadRun, AnAlbumNearlyFullTakesOnlyWhatFits) {
    // The second album starts with 195 items. Five more photos are refused with the album-full
    // message, while four are taken.
    StartService([](json &s) {
        s["albums"][1]["name"] = "Nearly Full";
        s["albums"][1]["seeded"] = 195;
    });
    StartProgram();
    ChoosePhotos(Photos(5));
    AlbumStep();
    ASSERT_TRUE(SelectAlbum(u"Nearly Full(195)"_s));
    main->btnNextClick();
    EXPECT_EQ(boxes->Keys, QStringList{u"MsgBox.AlbumFull"_s});
    EXPECT_EQ(main->WizardWindow(), wwAlbums);

    main->btnPreviousClick();
    main->ShowWindow(wwPictureUploads);
    frmUploadPhotos()->ClearPhotos();
    // The "q" prefix gives the four photos names that differ from the first five.
    ChoosePhotos(Photos(4, u"q"_s));
    ToAlbum("Nearly Full");
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Progress()->SucceededCount(), 4);
    EXPECT_EQ(PhotosIn(service->State(), AlbumAid("Nearly Full")).size(), 4u);
}

TEST_F(UploadRun, ClosingDuringARunAsksAndNoKeepsItGoing) {
    StartService();
    service->SetThrottle(64 * 1024);
    StartProgram();
    const QString big = tmp.filePath(u"big.jpg"_s);
    WriteAll(big, QByteArray(1024 * 1024, 'x'));
    ChoosePhotos({big});
    ToAlbum("Trip to the Coast");
    main->show();
    boxes->Answers = {mrNo};
    // Answering No means close() refuses, the window stays on the upload step and the run is not
    // stopped.
    EXPECT_FALSE(main->close());
    EXPECT_EQ(boxes->Keys.last(), u"MsgBox.Quit"_s);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->WizardWindow(), wwUploading);
    EXPECT_FALSE(Progress()->Stopped());
}

TEST(UploadGauges, SixtyFourBitCountsFitAndAZeroTotalNeverDivides) {
    const qint64 g = 1024LL * 1024 * 1024;
    struct Case {
        qint64 maximum, value;
        int fitMax, fitValue;
    } fits[] = {
        {0, 0, 0, 0},
        {1000, 500, 1000, 500},
        {3 * g, 3 * g, int(3 * g / 2), int(3 * g / 2)},
        {3 * g, g, int(3 * g / 2), int(g / 2)},
        {100, 150, 100, 100},
        {100, -5, 100, 0},
    };
    for (const Case &c : fits) {
        const TGaugeValues v = FitGauge(c.maximum, c.value);
        EXPECT_EQ(v.Maximum, c.fitMax) << c.maximum;
        EXPECT_EQ(v.Value, c.fitValue) << c.maximum;
    }
    struct Total {
        int index;
        qint64 total, done;
        int value;
    } totals[] = {
        {1, 0, 0, 0},
        {1, 0, 10, 0},
        {2, 1000, 500, 1500},
        {1, 2000, 1, 0},
        {1, 2000, 3, 2},
        {1, 2000, 5, 2}, // 1.5 and 2.5 round to even
        {3, 3 * g, 3 * g, 3000},
        {1, 3 * g, g, 333},
    };
    for (const Total &t : totals)
        EXPECT_EQ(TotalGaugeValue(t.index, t.total, t.done), t.value)
            << t.index << " " << t.total << " " << t.done;
}

TEST(ResultsPage, OnlyWebAddressesGoToTheBrowser) {
    struct Case {
        QString url;
        bool opened;
    } cases[] = {
        {u"https://www.facebook.com/photo.php?pid=1"_s, true},
        {u"HTTP://127.0.0.1:8080/photo.php?pid=1"_s, true},
        {u"file:///etc/passwd"_s, false},
        {u"javascript:alert(1)"_s, false},
        {u"navcall:close"_s, false},
        {u"/photo.php"_s, false},
        {u""_s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TfrmFinished::IsWebAddress(c.url), c.opened) << c.url.toStdString();
}

TEST(UploadRate, ABurstIntoTheSendBufferFadesOutOfTheSpeed) {
    // 4 MB vanish into the socket at once, then the line carries 64 KB/s.
    TUploadRate rate;
    rate.Add(0, 0);
    double sent = 4 * 1048576.0;
    // Right after the burst, the rate still counts the 4 MB sent in half a second.
    rate.Add(500, sent);
    EXPECT_GT(rate.BytesPerSecond(), 1048576.0); // nothing to tell them apart yet
    for (qint64 ms = 1000; ms <= 30000; ms += 500) {
        sent += 32 * 1024;
        rate.Add(ms, sent);
    }
    // After about 30 seconds of steady 32 KB per 500 ms, the burst must no longer weigh on the
    // rate.
    EXPECT_NEAR(rate.BytesPerSecond(), 64 * 1024, 1);
    // A rate with no samples or only one sample reports 0.
    TUploadRate empty;
    EXPECT_EQ(empty.BytesPerSecond(), 0);
    empty.Add(0, 0);
    EXPECT_EQ(empty.BytesPerSecond(), 0);
}

TEST(UploadRate, SpeedAndTimeLeftReadPlainly) {
    struct Bytes {
        double bytes;
        QString text;
    } sizes[] = {{0, u"0 B"_s},
                 {1023, u"1023 B"_s},
                 {1536, u"1.5 KB"_s},
                 {5.25 * 1048576, u"5.3 MB"_s},
                 {150.0 * 1048576, u"150 MB"_s},
                 {3.0 * 1073741824, u"3.0 GB"_s}};
    for (const Bytes &b : sizes)
        EXPECT_EQ(FormatBytes(b.bytes), b.text) << b.bytes;
    struct Time {
        qint64 seconds;
        QString text;
    } times[] = {
        {-3, u"0:00:00"_s}, {0, u"0:00:00"_s}, {65, u"0:01:05"_s}, {3 * 3600 + 7, u"3:00:07"_s}};
    for (const Time &t : times)
        EXPECT_EQ(FormatDuration(t.seconds), t.text) << t.seconds;
}
