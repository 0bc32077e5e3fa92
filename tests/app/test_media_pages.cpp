// The photo and video pages: adding files, list files, the add tile, editing, the
// delete mark and the open dialog.

#include "WizardTestUtil.h"
#include "app/uMain.h"
#include "app/uUploadPhotos.h"
#include "app/uUploadVideo.h"
#include "framework/RqDebugLog.h"
#include "listview/PtListview.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace wiztest;
using namespace Qt::StringLiterals;

namespace {

QStringList g_log;
void KeepLog(const QString &line) {
    g_log << line;
}

struct MediaFixture : ::testing::Test {
    TAppEnv env;
    TBoxes boxes;
    std::unique_ptr<TDornFBUMainForm> main =
        std::make_unique<TDornFBUMainForm>(nullptr, QStringList{u"pic"_s});
    TfrmUploadPhotos *page = frmUploadPhotos();

    QString P(const QString &name) const { return env.Path(name); }
    QStringList Paths(const TMediaPage *p = nullptr) const {
        p = p ? p : page;
        QStringList out;
        for (int i = 0; i < p->Count(); ++i)
            out << p->FileItem(i)->FileName();
        return out;
    }
    // The add tile is the last entry shown and the selected item.
    void ExpectAddTileLastAndSelected(TMediaPage *p, const char *when) {
        TPtListview *lv = p->lstPhotos;
        ASSERT_EQ(lv->Sections().Count(), 1) << when;
        const QList<qint32> &entries = lv->Sections().GetSection(0)->Items();
        ASSERT_FALSE(entries.isEmpty()) << when;
        EXPECT_EQ(lv->Items().GetItem(entries.last()), p->AddTile()) << when;
        EXPECT_EQ(entries.size(), lv->Items().Count()) << when;
        EXPECT_EQ(lv->Selected(), p->AddTile()) << when;
        EXPECT_TRUE(p->AddTile()->Selected()) << when;
    }
};

} // namespace

TEST_F(MediaFixture, PathsAreListedOnceAndComparedExactly) {
    const QString a = P(u"p/a.jpg"_s), upper = P(u"p/A.JPG"_s);
    const QString cwd = QDir::currentPath();
    QDir().mkpath(P(u"p"_s));
    QDir::setCurrent(P(u"p"_s));
    page->AddPhotos({a, a, upper, u"a.jpg"_s, u"./../p/a.jpg"_s, u"sub/../b.gif"_s});
    QDir::setCurrent(cwd);
    EXPECT_EQ(Paths(), (QStringList{a, upper, P(u"p/b.gif"_s)}));
    page->AddPhotos({upper, a});
    EXPECT_EQ(page->GetPhotosCount(), 3);
}

TEST_F(MediaFixture, OnlySupportedFilesAndTheListFileCount) {
    const QStringList added = {P(u"x.jpeg"_s), P(u"y.GIF"_s), P(u"z.Bmp"_s), P(u"w.png"_s)};
    page->AddPhotos({P(u"notes.txt"_s), P(u"letter.doc"_s), P(u"noext"_s), P(u"dir.jpg/file"_s),
                     P(u"clip.avi"_s), P(u"lumafinchforfacebook_video.txt"_s)});
    EXPECT_EQ(page->GetPhotosCount(), 0);
    page->AddPhotos(added);
    EXPECT_EQ(Paths(), added);
}

TEST_F(MediaFixture, ListFiles) {
    const QString a = P(u"a.jpg"_s), b = P(u"b.png"_s), c = P(u"c.gif"_s);
    const QString self = P(u"self/lumafinchforfacebook_pic.txt"_s);
    ListFile(self, a + u"::"_s + self + u"\r\n"_s + b + u"\r\n"_s);
    const QString one = P(u"one/lumafinchforfacebook_pic.txt"_s);
    const QString two = P(u"two/LumafinchForFacebook_PIC.TXT"_s);
    ListFile(one, b + u"::"_s + two);
    ListFile(two, c + u"::"_s + one);
    const QString three =
        ListFile(P(u"three/lumafinchforfacebook_pic.txt"_s), c + u"::"_s + a + u"::"_s + b);
    const QString missing = P(u"gone/lumafinchforfacebook_pic.txt"_s);
    const QString relative =
        ListFile(P(u"rel/lumafinchforfacebook_pic.txt"_s), u"x.jpg\nsub/y.jpg\n"_s);
    const QString other = ListFile(P(u"lists/other.txt"_s), a);
    const QString utf8 = P(u"utf8/lumafinchforfacebook_pic.txt"_s);
    WriteAll(utf8, QString(b + u"\n"_s + P(u"caf\u00e9.jpg"_s) + u"\n"_s).toUtf8());

    struct Case {
        const char *what;
        QStringList input, expected;
        bool logged = false;
    } cases[] = {
        {"three paths separated by ::", {three}, {c, a, b}},
        {"a list naming itself", {self, c}, {a, b, c}, true},
        {"two lists naming each other", {one}, {b, c}, true},
        {"an unreadable list is skipped", {missing, a}, {a}, true},
        {"another .txt file", {other}, {}},
        {"a list written as UTF-8", {utf8}, {b, P(u"caf\u00e9.jpg"_s)}},
        {"relative entries count from the list's folder",
         {relative},
         {P(u"rel/x.jpg"_s), P(u"rel/sub/y.jpg"_s)}},
    };
    RqDebugLog::SetEnabled(true);
    RqDebugLog::SetSink(&KeepLog);
    for (const Case &c : cases) {
        page->ClearPhotos();
        g_log.clear();
        page->AddPhotos(c.input);
        EXPECT_EQ(Paths(), c.expected) << c.what;
        EXPECT_EQ(!g_log.isEmpty(), c.logged) << c.what << ": " << g_log.join(u'|').toStdString();
        ExpectAddTileLastAndSelected(page, c.what);
    }
    RqDebugLog::SetSink(nullptr);
    RqDebugLog::SetEnabled(false);
}

TEST_F(MediaFixture, AddTileCountsAndPaths) {
    ExpectAddTileLastAndSelected(page, "empty");
    EXPECT_EQ(page->GetPhotosCount(), 0);
    EXPECT_EQ(page->GetPhotoPath(0), QString());
    EXPECT_EQ(page->AddTile()->FileName(), QStringLiteral(LUMAFINCH_BIN_DIR "/res/drag.png"));
    EXPECT_EQ(page->AddTile()->Caption(),
              u"Click here to select photos to upload or drag photos here"_s);
    EXPECT_FALSE(page->AddTile()->DrawButton());

    const QString a = P(u"a.jpg"_s), b = P(u"b.jpg"_s);
    page->AddPhotos({a});
    page->AddPhotos({b});
    ExpectAddTileLastAndSelected(page, "after adding");
    EXPECT_EQ(page->GetPhotosCount(), 2);
    EXPECT_EQ(page->GetPhotoPath(0), a);
    EXPECT_EQ(page->GetPhotoCaption(1), u"b.jpg"_s);
    EXPECT_EQ(page->GetPhotoPath(2), QString());
    EXPECT_EQ(page->GetPhotoPath(-1), QString());
    const TPtListItem *item = page->FileItem(0);
    EXPECT_TRUE(item->DrawButton());
    EXPECT_EQ(item->Extension(), u"\r\n(Click to edit this description.)"_s);
    // Adding hands the focus to Next.
    EXPECT_EQ(main->focusWidget(), static_cast<QWidget *>(main->btnNext));
}

TEST_F(MediaFixture, DeleteMarkRemovesTheFileAndSelectsTheAddTile) {
    const QString a = Photo(P(u"a.png"_s)), b = Photo(P(u"b.png"_s));
    page->AddPhotos({a, b});
    ASSERT_TRUE(ShownAndActive(main.get()));
    TPtListview *lv = page->lstPhotos;
    ASSERT_TRUE(WaitFor([&] {
        lv->repaint();
        return page->FileItem(0)->Loaded();
    }));
    const QRect P0 = page->FileItem(0)->PictureRect();
    const QPoint mark(RectRight(P0) - 5, P0.y() + 5);
    QTest::mouseClick(lv, Qt::LeftButton, {}, P0.center()); // select a file first
    EXPECT_EQ(lv->Selected(), page->FileItem(0));
    QTest::mouseMove(lv, mark);
    QTest::mouseClick(lv, Qt::LeftButton, {}, mark);
    EXPECT_EQ(Paths(), QStringList{b});
    ExpectAddTileLastAndSelected(page, "after the delete mark");
    page->AddPhotos({a}); // a removed file can be added again
    EXPECT_EQ(Paths(), (QStringList{b, a}));
    page->ClearPhotos();
    page->AddPhotos({b});
    EXPECT_EQ(Paths(), QStringList{b});
}

TEST_F(MediaFixture, AddTileAndButtonOpenTheDialog) {
    TDialog dialog;
    const QString a = P(u"IMG_0001.JPG"_s), b = P(u"img.jpg"_s);
    dialog.Files = {a, b};
    ASSERT_TRUE(ShownAndActive(main.get()));
    TPtListview *lv = page->lstPhotos;
    ASSERT_TRUE(WaitFor([&] {
        lv->repaint();
        return page->AddTile()->Loaded();
    }));
    QTest::mouseClick(lv, Qt::LeftButton, {}, page->AddTile()->PictureRect().center());
    EXPECT_EQ(dialog.Opened, 1);
    EXPECT_EQ(Paths(), (QStringList{a, b}));
    EXPECT_TRUE(dialog.Filter.startsWith(u"All (*.png;*.jpg;*.jpeg;*.gif;*.bmp) ("_s))
        << dialog.Filter.toStdString();

    dialog.Files.clear(); // cancelled
    page->btnAdd->click();
    EXPECT_EQ(dialog.Opened, 2);
    EXPECT_EQ(page->GetPhotosCount(), 2);
}

TEST(MediaDialogFilter, MatchesEverySpellingOfTheExtensions) {
    const QString filter = MediaDialogFilter(u"All"_s, {u".jpg"_s, u".mpeg"_s});
    EXPECT_EQ(filter, u"All (*.jpg;*.mpeg) (*.[jJ][pP][gG] *.[mM][pP][eE][gG])"_s);
    // The patterns, read from the last parenthesis as the dialogs read them.
    const QString patterns = filter.section(u'(', -1).chopped(1);
    struct Case {
        const char16_t *name;
        bool shown;
    } cases[] = {{u"IMG_0001.JPG", true}, {u"img.jpg", true}, {u"a.Jpg", true},
                 {u"clip.MPEG", true},    {u"a.jpgx", false}, {u"notes.txt", false}};
    for (const Case &c : cases) {
        bool shown = false;
        for (const QString &p : patterns.split(u' ')) {
            const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p));
            shown = shown || re.match(QString::fromUtf16(c.name)).hasMatch();
        }
        EXPECT_EQ(shown, c.shown) << QString::fromUtf16(c.name).toStdString();
    }
}

namespace {
void TypeText(QWidget *w, const QString &text) {
    QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(w, &e);
}
void Key(QWidget *w, int key, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, m);
    QApplication::sendEvent(w, &e);
}
} // namespace

TEST_F(MediaFixture, CaptionEditedInPlace) {
    page->AddPhotos({Photo(P(u"beach.png"_s)), Photo(P(u"hill.png"_s))});
    ASSERT_TRUE(ShownAndActive(main.get()));
    TPtListview *lv = page->lstPhotos;
    lv->repaint();
    TPtListItem *item = page->FileItem(0);
    QTest::mouseClick(lv, Qt::LeftButton, {}, item->PictureRect().center());
    ASSERT_EQ(lv->Selected(), item);
    lv->repaint();
    const QRect text = item->TextRect();
    QTest::mousePress(lv, Qt::LeftButton, {}, text.topLeft() + QPoint(4, 4));
    QTest::mouseRelease(lv, Qt::LeftButton, {}, text.topLeft() + QPoint(4, 4));
    ASSERT_TRUE(page->pnlMemo->isVisible());
    EXPECT_TRUE(WaitFor([&] { return page->mmCaption->hasFocus(); }, 5000));
    EXPECT_EQ(page->mmCaption->toPlainText(), u"beach.png"_s);
    EXPECT_EQ(item->Caption(), QString()); // not drawn under the memo
    EXPECT_TRUE(lv->DisableFocus());

    TypeText(page->mmCaption, u"Sunset"_s); // replaces the selected text
    Key(page->mmCaption, Qt::Key_Return);
    EXPECT_FALSE(page->pnlMemo->isVisible());
    EXPECT_EQ(item->Caption(), u"Sunset\r\n"_s);
    EXPECT_EQ(page->GetPhotoCaption(0), u"Sunset\r\n"_s);
    EXPECT_FALSE(lv->DisableFocus());

    // Ctrl+Enter breaks the line; leaving the memo stores the text.
    QTest::mouseClick(lv, Qt::LeftButton, {}, item->PictureRect().center());
    lv->repaint();
    QTest::mousePress(lv, Qt::LeftButton, {}, item->TextRect().topLeft() + QPoint(4, 4));
    ASSERT_TRUE(page->pnlMemo->isVisible());
    EXPECT_EQ(page->mmCaption->toPlainText(), u"Sunset\n"_s);
    TypeText(page->mmCaption, u"Sun"_s);
    Key(page->mmCaption, Qt::Key_Return, Qt::ControlModifier);
    TypeText(page->mmCaption, u"set"_s);
    EXPECT_TRUE(page->pnlMemo->isVisible());
    page->btnClear->setFocus();
    EXPECT_FALSE(page->pnlMemo->isVisible());
    EXPECT_EQ(item->Caption(), u"Sun\r\nset\r\n"_s);
}

TEST_F(MediaFixture, VideoPageEditsTheDescriptionAndShowsTheIcon) {
    main->ShowWindow(wwVideoUploads);
    TfrmUploadVideos *videos = frmUploadVideos();
    ASSERT_NE(videos, nullptr);
    const QString clip = P(u"clips/Holiday.MOV"_s);
    WriteAll(clip, "not really a video");
    videos->AddPhotos({clip, P(u"x.jpg"_s)});
    ASSERT_EQ(videos->GetVideosCount(), 1);
    TPtListItem *item = videos->FileItem(0);
    EXPECT_EQ(videos->GetVideoCapt(0), u"Holiday.MOV"_s);
    EXPECT_EQ(videos->GetVideoDesc(0), QString());
    EXPECT_TRUE(item->DisplayDescription());
    EXPECT_EQ(item->Extension(), u"\r\n(Click to add a description.)"_s);
    EXPECT_EQ(videos->AddTile()->FileName(),
              QStringLiteral(LUMAFINCH_BIN_DIR "/res/drag_video.png"));
    EXPECT_FALSE(videos->cbAutoconvert->isVisible());

    ASSERT_TRUE(ShownAndActive(main.get()));
    TPtListview *lv = videos->lstPhotos;
    ASSERT_TRUE(WaitFor([&] {
        lv->repaint();
        return item->Loaded();
    }));
    QImage icon;
    ASSERT_TRUE(
        LoadThumbnail(QStringLiteral(LUMAFINCH_BIN_DIR "/res/video_icon.png"), 100, 100, icon));
    EXPECT_EQ(*item->Bitmap(), icon);

    QTest::mouseClick(lv, Qt::LeftButton, {}, item->PictureRect().center());
    lv->repaint();
    QTest::mousePress(lv, Qt::LeftButton, {}, item->TextRect().topLeft() + QPoint(4, 4));
    ASSERT_TRUE(videos->pnlMemo->isVisible());
    EXPECT_EQ(videos->mmCaption->toPlainText(), QString());
    TypeText(videos->mmCaption, u"Our trip"_s);
    Key(videos->mmCaption, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(videos->GetVideoDesc(0), u"Our trip\r\n"_s);
    EXPECT_EQ(videos->GetVideoCapt(0), u"Holiday.MOV"_s);
}
