// The album step against the sandbox: the tiles and their selection, album
// captions and sizes, covers and their cache, the create dialog, and what the
// page says when the service fails.

#include "UploadTestUtil.h"
#include "app/uCreateAlbum.h"
#include "net/SingleDownloader.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace uptest;
using namespace Qt::StringLiterals;

namespace {

using AlbumPage = UploadFixture;

// The captions of the list in the order shown.
QStringList Shown(TfrmAlbum *page) {
    QStringList out;
    TPtListview *list = page->lstAlbum;
    // Walks the item indices of section 0 rather than the item store, so the captions come out in
    // the order the list sorted them, not the order they were added.
    for (qint32 i : list->Sections()[0]->Items())
        out << list->Items()[i]->Caption();
    return out;
}

// Picture requests the service received.
int CoverRequests(const sandbox::FacebookSandbox &service) {
    int n = 0;
    // Counts every request whose target contains "/picture", whatever the album, from the
    // service's log since it started or was last cleared.
    for (const auto &r : service.Requests())
        n += r.target.find("/picture") != std::string::npos ? 1 : 0;
    return n;
}

} // namespace

// The number of chosen photos decides which tile the page selects: one photo picks the
// just-on-wall tile, three pick the create tile, none leaves nothing selected. Albums show as name
// and count, so the seeded 12 photos give "Holiday(12)".
TEST_F(AlbumPage, TheTileOfTheChoiceIsSelectedAndAlbumsShowNameAndSize) {
    StartService([](json &s) {
        s["albums"][1]["name"] = "Holiday";
        s["albums"][1]["seeded"] = 12;
    });
    struct Case {
        int photos;
        QString selected;
    } cases[] = {{1, kJustOnWallMarker}, {3, kCreateAlbumMarker}, {0, QString()}};
    for (const Case &c : cases) {
        // Each case starts the program afresh, so the selection reflects only that start's photo
        // count.
        StartProgram();
        if (c.photos > 0)
            ChoosePhotos(Photos(c.photos));
        TfrmAlbum *page = AlbumStep();
        EXPECT_EQ(page->GetSelectedAlbumID(), c.selected) << c.photos;
        EXPECT_EQ(Shown(page),
                  (QStringList{u"Click here to create a new album."_s, u"Just on wall."_s,
                               u"Wall Photos(3)"_s, u"Holiday(12)"_s, u"Full Album(200)"_s}));
        if (c.photos == 0) {
            // With no photos nothing is selected, so Next shows the album box and the wizard stays
            // on the album step.
            main->btnNextClick();
            EXPECT_EQ(boxes->Keys.value(0), u"MsgBox.Album"_s);
            EXPECT_EQ(main->WizardWindow(), wwAlbums);
        }
    }
    // The program from the last case, with no photos, is still running; choosing a tile by caption
    // yields that album's id and its seeded size.
    ASSERT_TRUE(SelectAlbum(u"Holiday(12)"_s));
    EXPECT_EQ(Albums()->GetSelectedAlbumID(), AlbumAid("Holiday"));
    EXPECT_EQ(Albums()->GetSelectedAlbumSize(), 12);
}

TEST_F(AlbumPage, CoversAreDownloadedOnceAndAFailedOneLeavesTheOthersToCome) {
    StartService();
    // The first album's cover fails; the chain goes on to the next ones.
    service->FailNext("10150146071791729/picture", 1, sandbox::FaultMode::HtmlPage);
    StartProgram();
    ChoosePhotos(Photos(2));
    TfrmAlbum *page = AlbumStep();
    const QString wall = TfrmAlbum::GetAlbumPic(u"10150146071791729"_s);
    const QString trip = TfrmAlbum::GetAlbumPic(u"10150146071791730"_s);
    const QString full = TfrmAlbum::GetAlbumPic(u"10150146071791731"_s);
    // Covers are fetched one after another, so the last album's file together with an idle
    // downloader means the whole chain ran. The missing wall cover beside a present trip cover
    // shows the failure did not stop it.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(full) && !page->sd->Busy(); }));
    EXPECT_FALSE(QFile::exists(wall));
    EXPECT_TRUE(QFile::exists(trip));
    EXPECT_TRUE(page->AlbumPictureList().isEmpty());
    // Three requests, one per album: the failed cover is not tried again during this visit.
    EXPECT_EQ(CoverRequests(*service), 3);
    // The covers lie in the data folder, named by the albums' Graph ids.
    EXPECT_EQ(QFileInfo(trip).absolutePath() + u'/', GlobalSettings()->UserDataPath());

    // Back and in again: cached covers are shown without a download; the one
    // that failed is fetched now.
    main->btnPreviousClick();
    // The log is cleared so that the count below covers only the second visit to the step.
    service->ClearRequests();
    page = AlbumStep();
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(wall) && !page->sd->Busy(); }));
    // The only request left is for the cover that failed; the two cached covers are read from
    // disk.
    EXPECT_EQ(CoverRequests(*service), 1);
    QStringList files;
    // Starting at index 2 skips the create tile and the just-on-wall tile, so the files follow the
    // album order.
    for (int i = 2; i < page->lstAlbum->Items().Count(); ++i)
        files << page->lstAlbum->Items()[i]->FileName();
    EXPECT_EQ(files, (QStringList{wall, trip, full}));
}

TEST(AlbumCovers, ServerSentIdsMakeSafeFileNames) {
    struct Case {
        QString id;
        bool kept;
    } cases[] = {
        {u"10150146071791729"_s, true},
        {u"abc_DEF-9"_s, true},
        {u"../../.bashrc"_s, false},
        {u"a/b"_s, false},
        {u""_s, false},
        {u"setting.dat"_s, false},
        {QString(65, u'1'), false},
    };
    for (const Case &c : cases) {
        // Ids made of letters, digits, underscores and hyphens are kept as they are. Separators,
        // an empty id, the settings file's name and a 65-character id are all replaced by "id-"
        // plus 40 more characters, 43 in all.
        const QString name = SafeIdFileName(c.id);
        if (c.kept) {
            EXPECT_EQ(name, c.id);
        } else {
            EXPECT_TRUE(name.startsWith(u"id-"_s)) << name.toStdString();
            EXPECT_EQ(name.size(), 43);
        }
    }
    // Different ids that would both be replaced still get different names.
    EXPECT_NE(SafeIdFileName(u"a/b"_s), SafeIdFileName(u"a/c"_s));
}

TEST_F(AlbumPage, CreatingAnAlbumSelectsItAndTheWizardMovesOn) {
    StartProgram();
    ChoosePhotos(Photos(3));
    TfrmAlbum *page = AlbumStep();
    bool shown = false;
    // The test checks the flag only after btnAddClick returns, so the zero-delay timer must fire
    // while the dialog is showing; it fills the form and presses Create.
    QTimer::singleShot(0, page, [&] {
        TfrmCreateAlbum *dialog = page->CreateDialog();
        ASSERT_TRUE(dialog);
        shown = dialog->isVisible();
        dialog->edtAlbumName->setText(u"Trip"_s);
        dialog->edtLocation->setText(u"Coast"_s);
        dialog->cbbShareAlbum->setCurrentIndex(2);
        dialog->btnCreate->click();
        // Both buttons stay disabled while the creation request is under way.
        EXPECT_FALSE(dialog->btnCreate->isEnabled());
        EXPECT_FALSE(dialog->btnCancel->isEnabled());
    });
    page->btnAddClick();
    EXPECT_TRUE(shown);
    // Once the album exists, the wizard has already moved on to the upload step, and the new album
    // is selected with no photos.
    EXPECT_EQ(main->WizardWindow(), wwUploading);
    EXPECT_EQ(page->GetSelectedAlbumID(), AlbumAid("Trip"));
    EXPECT_EQ(page->lstAlbum->Selected()->Caption(), u"Trip(0)"_s);
    main->btnCancelClick(); // answered OK: not a yes, the run goes on
}

TEST_F(AlbumPage, EachSharingRowSendsWhatItSays) {
    StartProgram();
    const char *expected[] = {"everyone", "friends of friends", "friends"};
    for (int row = 0; row < 3; ++row) {
        // A fresh dialog for each row, signed in with the running program's token.
        TfrmCreateAlbum dialog(main.get(), main->CurrentToken());
        EXPECT_EQ(dialog.cbbShareAlbum->count(), 3);
        dialog.edtAlbumName->setText(u"Row "_s + QString::number(row));
        dialog.cbbShareAlbum->setCurrentIndex(row);
        dialog.btnCreateClick();
        const std::string name = "Row " + std::to_string(row);
        // Waits until the service lists the album, then checks the visibility it stored against
        // the row's label.
        ASSERT_TRUE(WaitFor([&] { return !AlbumAid(name).isEmpty(); })) << name;
        const json state = service->State();
        for (const json &a : state["albums"]) {
            if (a["name"] == name) {
                EXPECT_EQ(a["visible"], expected[row]) << name;
            }
        }
    }
}

TEST(CreateAlbum, ShareRowsAreTheThreeNonEmptyLines) {
    const QStringList english{u"Everyone"_s, u"Friends Of Friends"_s, u"Friends Only"_s};
    struct Case {
        QStringList rows, shown;
    } cases[] = {
        {english, english},
        {{u"Alle"_s, u""_s, u"Freunde von Freunden"_s, u" "_s, u"Nur Freunde"_s, u""_s},
         {u"Alle"_s, u"Freunde von Freunden"_s, u"Nur Freunde"_s}},
        {{u"A"_s, u"B"_s, u"C"_s, u"D"_s}, {u"A"_s, u"B"_s, u"C"_s}},
        {{u"Alle"_s, u""_s}, {u"Alle"_s, u"Friends Of Friends"_s, u"Friends Only"_s}},
    };
    // Blank and space-only lines are dropped and only the first three rows are kept. A list that
    // runs short is filled from the English rows at the same positions, so "Alle" plus a blank
    // line becomes "Alle" followed by the two English rows.
    for (const Case &c : cases)
        EXPECT_EQ(TfrmCreateAlbum::ShareRows(c.rows), c.shown) << c.rows.join(u'|').toStdString();
    EXPECT_EQ(TfrmCreateAlbum::RowVisibility(0), avEveryone);
    EXPECT_EQ(TfrmCreateAlbum::RowVisibility(1), avFriendsOfFriends);
    EXPECT_EQ(TfrmCreateAlbum::RowVisibility(2), avFriends);
    // Any row past the third falls back to everyone.
    EXPECT_EQ(TfrmCreateAlbum::RowVisibility(3), avEveryone); // never "networks"
}

TEST_F(AlbumPage, ATranslationWithBlankLinesStillOffersThreeRowsAndItsMonthNames) {
    // A language file beside the test whose share list has blank lines.
    const QString langDir = tmp.filePath(u"lang"_s);
    QDir().mkpath(langDir);
    QFile lan(langDir + u"/Leer.lan"_s);
    ASSERT_TRUE(lan.open(QIODevice::WriteOnly));
    // Items are separated by <BR>, with empty entries at both ends and in the middle; Date.Locale
    // gives the language whose month names are used.
    lan.write(
        "[Info]\r\nLanguage=Leer\r\n\r\n[AppRes]\r\nDate.Locale=de_DE\r\n\r\n"
        "[TfrmCreateAlbum]\r\n"
        "cbbShareAlbum.Items=<BR>Alle<BR><BR>Freunde von Freunden<BR>Nur Freunde<BR><BR>\r\n");
    lan.close();
    // The language path is stored relative to the program's binary folder.
    ExtraSettings = "Path.Languages=" +
                    QDir(QStringLiteral(LUMAFINCH_BIN_DIR)).relativeFilePath(langDir).toUtf8() +
                    "\n";
    StartProgram();
    // The language is switched before the dialog is built, so its share list is filled from the
    // translated items.
    main->RqEngine1->SetLanguage(u"Leer"_s);
    TfrmCreateAlbum dialog(main.get(), main->CurrentToken());
    QStringList rows;
    for (int i = 0; i < dialog.cbbShareAlbum->count(); ++i)
        rows << dialog.cbbShareAlbum->itemText(i);
    EXPECT_EQ(rows, (QStringList{u"Alle"_s, u"Freunde von Freunden"_s, u"Nur Freunde"_s}));
    EXPECT_EQ(TfrmCreateAlbum::LanguageLocale().language(), QLocale::German);
    // The month name follows the locale, while the order stays month, day, comma, year: 7 March
    // 2026 in de_DE gives "März 7, 2026".
    EXPECT_EQ(TfrmCreateAlbum::DefaultAlbumName(QDate(2026, 3, 7), QLocale(u"de_DE"_s)),
              u"März 7, 2026"_s);
    EXPECT_EQ(TfrmCreateAlbum::DefaultAlbumName(QDate(2026, 12, 24), QLocale(u"en_US"_s)),
              u"December 24, 2026"_s);
}

TEST_F(AlbumPage, FailuresSayWhyAndGiveTheButtonsBack) {
    StartService();
    service->FailNext("photos.getAlbums", 1, sandbox::FaultMode::Unavailable);
    StartProgram();
    ChoosePhotos(Photos(2));
    main->ShowWindow(wwAlbums);
    TfrmAlbum *page = Albums();
    // Waits until the section caption leaves its loading text, then expects it to carry the
    // service's own error message.
    ASSERT_TRUE(WaitFor([&] { return page->SectionCaption() != u"Loading..."_s; }));
    EXPECT_EQ(page->SectionCaption(),
              u"The albums could not be loaded: Service temporarily unavailable"_s);

    // A failed creation: the reason in a box, both buttons back.
    service->FailNext("photos.createAlbum", 1, sandbox::FaultMode::Drop);
    TfrmCreateAlbum dialog(main.get(), main->CurrentToken());
    dialog.edtAlbumName->setText(u"Trip"_s);
    dialog.btnCreateClick();
    // When the failure comes back, both buttons are enabled again and exactly one box has been
    // shown.
    ASSERT_TRUE(WaitFor([&] { return dialog.btnCreate->isEnabled(); }));
    EXPECT_TRUE(dialog.btnCancel->isEnabled());
    EXPECT_EQ(boxes->Keys, QStringList{u"MsgBox.CreateAlbumFailed"_s});

    // An empty name is refused before anything is sent.
    dialog.edtAlbumName->clear();
    // An empty name shows its own box, and the button stays usable because nothing was sent.
    dialog.btnCreateClick();
    EXPECT_EQ(boxes->Keys.last(), u"MsgBox.CreateAlbum"_s);
    EXPECT_TRUE(dialog.btnCreate->isEnabled());
}

TEST_F(AlbumPage, AClickOnTheCreateTileOpensTheDialogAndCancelChangesNothing) {
    StartProgram();
    ChoosePhotos(Photos(3));
    TfrmAlbum *page = AlbumStep();
    const QStringList before = Shown(page);
    bool opened = false;
    QTimer::singleShot(0, page, [&] {
        opened = page->CreateDialog() && page->CreateDialog()->isVisible();
        if (page->CreateDialog())
            page->CreateDialog()->btnCancel->click();
    });
    // With three photos the create tile is the one selected, so a click on the list opens the
    // dialog.
    ASSERT_EQ(page->GetSelectedAlbumID(), kCreateAlbumMarker);
    page->lstAlbum->OnClick(page->lstAlbum);
    EXPECT_TRUE(opened);
    // Cancel clears the page's dialog pointer, leaves the list unchanged, keeps the wizard on the
    // album step and creates no album.
    EXPECT_EQ(page->CreateDialog(), nullptr);
    EXPECT_EQ(Shown(page), before);
    EXPECT_EQ(main->WizardWindow(), wwAlbums);
    EXPECT_EQ(AlbumAid("Trip"), QString());
}

TEST_F(AlbumPage, NextNeedsAnAlbumWithRoomForTheChosenPhotos) {
    StartService([](json &s) {
        s["albums"][1]["name"] = "Holiday";
        // 195 seeded photos: adding 4 makes 199 and passes, adding 5 makes 200 and is refused, and
        // the album of 200 refuses even one more.
        s["albums"][1]["seeded"] = 195;
    });
    struct Case {
        int photos;
        QString album; // selected by caption; empty keeps the tile the sort chose
        QString refusal;
    } cases[] = {
        {3, {}, u"MsgBox.Album"_s}, // the create tile is no album
        {5, u"Holiday(195)"_s, u"MsgBox.AlbumFull"_s},
        {4, u"Holiday(195)"_s, {}},
        {1, u"Full Album(200)"_s, u"MsgBox.AlbumFull"_s},
        {1, {}, {}}, // just on the wall
    };
    for (const Case &c : cases) {
        StartProgram();
        ChoosePhotos(Photos(c.photos));
        TfrmAlbum *page = AlbumStep();
        if (!c.album.isEmpty()) {
            ASSERT_TRUE(SelectAlbum(c.album)) << c.album.toStdString();
        }
        EXPECT_EQ(page->NextRefusal(), c.refusal) << c.photos << " " << c.album.toStdString();
    }
    // An album the page accepts goes on to the upload with its id.
    main->btnNextClick();
    EXPECT_TRUE(boxes->Keys.isEmpty());
    EXPECT_EQ(main->WizardWindow(), wwUploading);
    EXPECT_EQ(main->State().AlbumID, kJustOnWallMarker);
}
