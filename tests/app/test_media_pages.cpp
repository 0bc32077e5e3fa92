// The photo and video pages: adding files, list files, the add tile, editing, the
// delete mark and the open dialog.

#include "WizardTestUtil.h"
#include "app/uMain.h"
#include "app/uUploadPhotos.h"
#include "app/uUploadVideo.h"
#include "framework/RqDebugLog.h"
#include "listview/PtListview.h"

#include <QBuffer>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wiztest;
using namespace Qt::StringLiterals;

namespace {

// Collects the debug log lines of one case. KeepLog is a plain function, so its address can be
// handed to RqDebugLog::SetSink.
QStringList g_log;
void KeepLog(const QString &line) {
    g_log << line;
}

// Members are initialized in declaration order, so env and boxes exist before main is built, and
// page is read only once main exists.
struct MediaFixture : ::testing::Test {
    TAppEnv env;
    TBoxes boxes;
    std::unique_ptr<TDornFBUMainForm> main =
        std::make_unique<TDornFBUMainForm>(nullptr, QStringList{u"pic"_s});
    TfrmUploadPhotos *page = frmUploadPhotos();

    QString P(const QString &name) const { return env.Path(name); }
    // Lists only the file items, indices 0 to Count()-1, of the given page, or of the photo page
    // by default. The add tile is not among them.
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
        // entries holds item indices in display order. The last one must be the add tile, and its
        // size must equal the item count, so no item lies outside the one section.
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

// The six inputs resolve to three files. The repeated a, the relative "a.jpg" (taken against the
// current folder p) and "./../p/a.jpg" all become a. A.JPG differs only in case and stays
// separate. "sub/../b.gif" becomes p/b.gif even though sub does not exist.
TEST_F(MediaFixture, PathsAreListedOnceAndComparedExactly) {
    const QString a = P(u"p/a.jpg"_s), upper = P(u"p/A.JPG"_s);
    const QString cwd = QDir::currentPath();
    QDir().mkpath(P(u"p"_s));
    QDir::setCurrent(P(u"p"_s));
    page->AddPhotos({a, a, upper, u"a.jpg"_s, u"./../p/a.jpg"_s, u"sub/../b.gif"_s});
    // The current folder is restored at once, so later tests resolve relative paths as before.
    QDir::setCurrent(cwd);
    EXPECT_EQ(Paths(), (QStringList{a, upper, P(u"p/b.gif"_s)}));
    // Both paths are already listed, so nothing is added and the count stays at 3.
    page->AddPhotos({upper, a});
    EXPECT_EQ(page->GetPhotosCount(), 3);
}

TEST_F(MediaFixture, OnlySupportedFilesAndTheListFileCount) {
    const QStringList added = {P(u"x.jpeg"_s), P(u"y.GIF"_s), P(u"z.Bmp"_s), P(u"w.png"_s)};
    // Names without a supported extension are all refused, including one that only sits in a
    // folder ending in ".jpg". The next add shows that the extension check ignores letter case.
    page->AddPhotos({P(u"notes.txt"_s), P(u"letter.doc"_s), P(u"noext"_s), P(u"dir.jpg/file"_s),
                     P(u"clip.avi"_s), P(u"lumafinchforfacebook_video.txt"_s)});
    EXPECT_EQ(page->GetPhotosCount(), 0);
    page->AddPhotos(added);
    EXPECT_EQ(Paths(), added);
}

TEST_F(MediaFixture, ListFiles) {
    const QString a = P(u"a.jpg"_s), b = P(u"b.png"_s), c = P(u"c.gif"_s);
    const QString self = P(u"self/lumafinchforfacebook_pic.txt"_s);
    // Entries may be separated by "::" or by line breaks, CRLF or LF, and one list may mix both.
    ListFile(self, a + u"::"_s + self + u"\r\n"_s + b + u"\r\n"_s);
    const QString one = P(u"one/lumafinchforfacebook_pic.txt"_s);
    const QString two = P(u"two/LumafinchForFacebook_PIC.TXT"_s);
    // one and two name each other. Reading one follows no further list, so only b comes out and
    // two is logged instead of read.
    ListFile(one, b + u"::"_s + two);
    ListFile(two, c + u"::"_s + one);
    const QString three =
        ListFile(P(u"three/lumafinchforfacebook_pic.txt"_s), c + u"::"_s + a + u"::"_s + b);
    // This file is never written, so reading it fails.
    const QString missing = P(u"gone/lumafinchforfacebook_pic.txt"_s);
    const QString relative =
        ListFile(P(u"rel/lumafinchforfacebook_pic.txt"_s), u"x.jpg\nsub/y.jpg\n"_s);
    const QString other = ListFile(P(u"lists/other.txt"_s), a);
    const QString utf8 = P(u"utf8/lumafinchforfacebook_pic.txt"_s);
    WriteAll(utf8, QString(b + u"\n"_s + P(u"caf\u00e9.jpg"_s) + u"\n"_s).toUtf8());

    // A list file is read only when it is named alone by a start or a
    // hand-over (read); a list met among other files, inside another list or
    // in a selection is not.
    struct Case {
        const char *what;
        QStringList input, expected;
        // logged says whether any debug line is expected, and read is the flag passed to
        // AddPhotos. A case leaves them at false and true unless it sets them.
        bool logged = false;
        bool read = true;
    } cases[] = {
        {"three paths separated by ::", {three}, {c, a, b}},
        {"a list naming itself", {self}, {a, b}, true},
        {"a list naming another list", {one}, {b}, true},
        {"a list among other files", {three, a}, {a}, true},
        {"a list in a selection", {three}, {}, true, false},
        {"an unreadable list", {missing}, {}, true},
        {"another .txt file", {other}, {}},
        {"a list written as UTF-8", {utf8}, {b, P(u"caf\u00e9.jpg"_s)}},
        {"relative entries count from the list's folder",
         {relative},
         {P(u"rel/x.jpg"_s), P(u"rel/sub/y.jpg"_s)}},
    };
    // The log is turned on and caught for the loop, then released after it, so later tests do not
    // write into g_log.
    RqDebugLog::SetEnabled(true);
    RqDebugLog::SetSink(&KeepLog);
    for (const Case &c : cases) {
        // Each case starts from an empty page and an empty log.
        page->ClearPhotos();
        g_log.clear();
        page->AddPhotos(c.input, c.read);
        EXPECT_EQ(Paths(), c.expected) << c.what;
        // Only whether something was logged is compared, not the wording.
        EXPECT_EQ(!g_log.isEmpty(), c.logged) << c.what << ": " << g_log.join(u'|').toStdString();
        ExpectAddTileLastAndSelected(page, c.what);
    }
    RqDebugLog::SetSink(nullptr);
    RqDebugLog::SetEnabled(false);
}

// The message shown after an add (boxes come once the add has returned).
struct TShownBox {
    QStringList Keys, Texts;
    TRqMessageBoxHandler Old;
    TShownBox() {
        // The handler records each box and answers mrOk at once, so no dialog waits for a user.
        // The old handler is restored on destruction, so instances must end in the reverse order
        // of their creation.
        Old = RqSetMessageBoxHandler([this](TRqMessageBox &box) {
            Keys << box.Key;
            Texts << box.Text;
            return int(mrOk);
        });
    }
    ~TShownBox() { RqSetMessageBoxHandler(Old); }
    // Boxes arrive only after AddPhotos has returned, so callers wait up to 10 s for count of them
    // to be recorded.
    bool WaitShown(int count = 1) {
        return WaitFor([&] { return Keys.size() >= count; }, 10000);
    }
};

TEST_F(MediaFixture, ListFilesThatWouldBlockOrNeverEndAreRefusedWithAMessage) {
    const QString fifo = P(u"fifo/lumafinchforfacebook_pic.txt"_s);
    QDir().mkpath(P(u"fifo"_s));
    // A pipe with no writer: opening it for reading would wait for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = P(u"zero/lumafinchforfacebook_pic.txt"_s);
    QDir().mkpath(P(u"zero"_s));
    // A link to /dev/zero never reaches an end of file.
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, zero));
    const QString big = P(u"big/lumafinchforfacebook_pic.txt"_s);
    // One byte over the limit: 8 * 1024 * 1024 + 1 = 8388609 bytes.
    WriteAll(big, QByteArray(8 * 1024 * 1024 + 1, '\n'));
    const QString folder = P(u"folder/lumafinchforfacebook_pic.txt"_s);
    // A folder carrying the list file's name.
    QDir().mkpath(folder);
    struct Case {
        QString list, reason;
    } cases[] = {
        {fifo, u"not a regular file"_s},
        {zero, u"not a regular file"_s},
        {folder, u"not a regular file"_s},
        {big, u"larger than 8 MiB"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        TShownBox shown;
        QElapsedTimer t;
        t.start();
        page->AddPhotos({c.list}, true);
        // Staying under 10 s shows that the pipe and /dev/zero were refused without being read.
        EXPECT_LT(t.elapsed(), 10000);
        ASSERT_TRUE(shown.WaitShown());
        EXPECT_EQ(shown.Keys, QStringList{u"MsgBox.FilesRefused"_s});
        // The message names both the refused list and the reason it was refused.
        EXPECT_TRUE(shown.Texts.value(0).contains(c.list)) << shown.Texts.value(0).toStdString();
        EXPECT_TRUE(shown.Texts.value(0).contains(c.reason)) << shown.Texts.value(0).toStdString();
        EXPECT_EQ(page->GetPhotosCount(), 0);
    }
    // Just within the limit it is read.
    QByteArray justSo = P(u"a.jpg"_s).toUtf8();
    // The path is padded with newlines to exactly 8388608 bytes, so a file of exactly 8 MiB is
    // still read.
    justSo += QByteArray(8 * 1024 * 1024 - justSo.size(), '\n');
    WriteAll(big, justSo);
    page->AddPhotos({big}, true);
    EXPECT_EQ(Paths(), QStringList{P(u"a.jpg"_s)});
}

TEST_F(MediaFixture, FilesThatAreNoRegularFilesOrHaveUnrepresentableNamesAreRefused) {
    QDir().mkpath(P(u"album.jpg"_s));
    ASSERT_EQ(::mkfifo(QFile::encodeName(P(u"pipe.png"_s)).constData(), 0600), 0);
    // device.gif is a link to a device, and it is reported as a device, so the check looks at what
    // the link points to.
    ASSERT_TRUE(QFile::link(u"/dev/null"_s, P(u"device.gif"_s)));
    // A name whose bytes are not UTF-8 ("caf" Latin-1 e-acute ".jpg").
    const QByteArray latin1 = QFile::encodeName(env.Path(QString())) + "/caf\xe9.jpg";
    {
        // The file is created with open() on the raw bytes, because a QString path would be
        // encoded before it reached the file system.
        const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const QString unrepresentable = QFile::decodeName(latin1);
    const QString good = Photo(P(u"good.jpg"_s));
    struct Case {
        QString path, reason;
    } cases[] = {
        {P(u"album.jpg"_s), u"a folder"_s},
        {P(u"pipe.png"_s), u"a pipe"_s},
        {P(u"device.gif"_s), u"a device"_s},
        {unrepresentable, u"its name is not valid UTF-8"_s},
    };
    TShownBox shown;
    QStringList all;
    for (const Case &c : cases)
        all << c.path;
    // Four refused paths and one good photo in a single add give one box that lists all four,
    // while the good photo is still added.
    page->AddPhotos(all + QStringList{good});
    EXPECT_EQ(Paths(), QStringList{good});
    ASSERT_TRUE(shown.WaitShown());
    EXPECT_EQ(shown.Keys, QStringList{u"MsgBox.FilesRefused"_s});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // In the text, each refused path is followed by an em dash and then its reason.
        const QString line = c.path + u" \u2014 "_s;
        const qsizetype at = shown.Texts.value(0).indexOf(line);
        ASSERT_GE(at, 0) << shown.Texts.value(0).toStdString();
        EXPECT_TRUE(shown.Texts.value(0).mid(at + line.size()).startsWith(c.reason))
            << shown.Texts.value(0).toStdString();
    }
}

TEST_F(MediaFixture, DamagedPicturesAreListedMarkedAndToldBeforeTheRun) {
    // A gradient fills the picture, so the JPEG holds real data to cut into.
    QImage picture(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "JPG"));
    }
    const QString whole = P(u"whole.jpg"_s);
    WriteAll(whole, jpeg);
    // Cut before the end-of-image marker: Qt's reader still makes a picture.
    const QString cut = P(u"cut.jpg"_s);
    // Two thirds of the JPEG. The next check shows QImage still decodes it, so a null image cannot
    // be the only test for damage.
    WriteAll(cut, jpeg.left(jpeg.size() * 2 / 3));
    EXPECT_FALSE(QImage(cut).isNull());
    // A camera's trailer after the end of the picture is no damage.
    const QString trailer = P(u"trailer.jpg"_s);
    // 200 KiB of 0x7f bytes after the end-of-image marker.
    WriteAll(trailer, jpeg + QByteArray(200 * 1024, '\x7f'));
    const QString png = Photo(P(u"whole.png"_s), {400, 300});
    QByteArray pngBytes;
    {
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        pngBytes = f.readAll();
    }
    const QString cutPng = P(u"cut.png"_s);
    // The PNG loses its last 20 bytes.
    WriteAll(cutPng, pngBytes.left(pngBytes.size() - 20));
    const QString text = P(u"text.bmp"_s);
    WriteAll(text, "not a picture at all");
    const QString headersOnly = P(u"headers.jpg"_s);
    // Only the first 40 bytes, so nothing past the headers.
    WriteAll(headersOnly, jpeg.left(40));

    struct Case {
        QString path;
        bool damaged;
    } cases[] = {
        {whole, false}, {cut, true},  {trailer, false},    {png, false},
        {cutPng, true}, {text, true}, {headersOnly, true},
    };
    TShownBox shown;
    QStringList all;
    for (const Case &c : cases)
        all << c.path;
    page->AddPhotos(all);
    // Damaged files are still listed, so index i below matches cases[i].
    ASSERT_EQ(Paths(), all); // listed, so the user sees them marked
    ASSERT_TRUE(shown.WaitShown());
    EXPECT_EQ(shown.Keys, QStringList{u"MsgBox.PicturesDamaged"_s});
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.path.toStdString());
        // Three signs are checked for each file: Damage(i), a line in the one message, and
        // "Damaged:" in the item's extension text.
        EXPECT_EQ(!page->Damage(i).isEmpty(), c.damaged);
        EXPECT_EQ(shown.Texts.value(0).contains(c.path + u" \u2014"_s), c.damaged);
        EXPECT_EQ(page->FileItem(i)->Extension().contains(u"Damaged:"_s), c.damaged)
            << page->FileItem(i)->Extension().toStdString();
    }
}

TEST_F(MediaFixture, AddTileCountsAndPaths) {
    // An empty page shows only the add tile. GetPhotoPath(0) is empty because the tile is not a
    // photo.
    ExpectAddTileLastAndSelected(page, "empty");
    EXPECT_EQ(page->GetPhotosCount(), 0);
    EXPECT_EQ(page->GetPhotoPath(0), QString());
    EXPECT_EQ(page->AddTile()->FileName(), QStringLiteral(LUMAFINCH_BIN_DIR "/res/drag.png"));
    EXPECT_EQ(page->AddTile()->Caption(),
              u"Click here to select photos to upload or drag photos here"_s);
    // The add tile has no delete button; file items have one.
    EXPECT_FALSE(page->AddTile()->DrawButton());

    const QString a = P(u"a.jpg"_s), b = P(u"b.jpg"_s);
    page->AddPhotos({a});
    page->AddPhotos({b});
    ExpectAddTileLastAndSelected(page, "after adding");
    EXPECT_EQ(page->GetPhotosCount(), 2);
    EXPECT_EQ(page->GetPhotoPath(0), a);
    EXPECT_EQ(page->GetPhotoCaption(1), u"b.jpg"_s);
    // Index 2 is the add tile and -1 lies out of range; both give an empty path.
    EXPECT_EQ(page->GetPhotoPath(2), QString());
    EXPECT_EQ(page->GetPhotoPath(-1), QString());
    const TPtListItem *item = page->FileItem(0);
    EXPECT_TRUE(item->DrawButton());
    EXPECT_EQ(item->Extension(), u"\r\n(Click to edit this description.)"_s);
    // Adding hands the focus to Next.
    EXPECT_EQ(main->focusWidget(), static_cast<QWidget *>(main->btnNext));
}

TEST_F(MediaFixture, DeleteMarkRemovesTheFileAndSelectsTheAddTile) {
    // Photo writes real images, so their thumbnails can load.
    const QString a = Photo(P(u"a.png"_s)), b = Photo(P(u"b.png"_s));
    page->AddPhotos({a, b});
    ASSERT_TRUE(ShownAndActive(main.get()));
    TPtListview *lv = page->lstPhotos;
    // Painting loads the thumbnails. The loop repaints until the first one has loaded, and
    // PictureRect is read only after that.
    ASSERT_TRUE(WaitFor([&] {
        lv->repaint();
        return page->FileItem(0)->Loaded();
    }));
    const QRect P0 = page->FileItem(0)->PictureRect();
    // The delete mark is hit 5 pixels inside the picture's top right corner.
    const QPoint mark(RectRight(P0) - 5, P0.y() + 5);
    // A file is selected first, so the test shows that the delete mark moves the selection to the
    // add tile rather than merely keeping it there.
    QTest::mouseClick(lv, Qt::LeftButton, {}, P0.center()); // select a file first
    EXPECT_EQ(lv->Selected(), page->FileItem(0));
    QTest::mouseMove(lv, mark);
    QTest::mouseClick(lv, Qt::LeftButton, {}, mark);
    EXPECT_EQ(Paths(), QStringList{b});
    ExpectAddTileLastAndSelected(page, "after the delete mark");
    // A removed path no longer counts as listed, so it goes back in at the end. ClearPhotos frees
    // every path in the same way.
    page->AddPhotos({a}); // a removed file can be added again
    EXPECT_EQ(Paths(), (QStringList{b, a}));
    page->ClearPhotos();
    page->AddPhotos({b});
    EXPECT_EQ(Paths(), QStringList{b});
}

TEST_F(MediaFixture, AddTileAndButtonOpenTheDialog) {
    // dialog counts its openings in Opened, keeps the filter it was given in Filter, and returns
    // Files as the chosen paths.
    TDialog dialog;
    const QString a = P(u"IMG_0001.JPG"_s), b = P(u"img.jpg"_s);
    dialog.Files = {a, b};
    ASSERT_TRUE(ShownAndActive(main.get()));
    TPtListview *lv = page->lstPhotos;
    ASSERT_TRUE(WaitFor([&] {
        lv->repaint();
        // The tile's picture rect is used only after its image has loaded.
        return page->AddTile()->Loaded();
    }));
    QTest::mouseClick(lv, Qt::LeftButton, {}, page->AddTile()->PictureRect().center());
    EXPECT_EQ(dialog.Opened, 1);
    EXPECT_EQ(Paths(), (QStringList{a, b}));
    // The visible part of the filter names each extension in lower case.
    EXPECT_TRUE(dialog.Filter.startsWith(u"All (*.png;*.jpg;*.jpeg;*.gif;*.bmp) ("_s))
        << dialog.Filter.toStdString();

    // With no files returned the dialog counts as cancelled: it opens again, but the count stays
    // at 2.
    dialog.Files.clear(); // cancelled
    page->btnAdd->click();
    EXPECT_EQ(dialog.Opened, 2);
    EXPECT_EQ(page->GetPhotosCount(), 2);
}

TEST(MediaDialogFilter, MatchesEverySpellingOfTheExtensions) {
    const QString filter = MediaDialogFilter(u"All"_s, {u".jpg"_s, u".mpeg"_s});
    // Each letter becomes a class holding both of its cases, so the dialogs match names in any
    // spelling.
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
            // wildcardToRegularExpression anchors the pattern to the whole name, so "a.jpgx"
            // matches no pattern.
            const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p));
            shown = shown || re.match(QString::fromUtf16(c.name)).hasMatch();
        }
        EXPECT_EQ(shown, c.shown) << QString::fromUtf16(c.name).toStdString();
    }
}

namespace {
// Sends a single key press with no key code but with the given text. It is delivered synchronously
// and straight to w, whatever has the focus, and no release follows.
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
    // Repainting lays out the items, so PictureRect and TextRect are current.
    lv->repaint();
    TPtListItem *item = page->FileItem(0);
    QTest::mouseClick(lv, Qt::LeftButton, {}, item->PictureRect().center());
    ASSERT_EQ(lv->Selected(), item);
    lv->repaint();
    const QRect text = item->TextRect();
    // A press and release on the selected item's text opens the caption memo.
    QTest::mousePress(lv, Qt::LeftButton, {}, text.topLeft() + QPoint(4, 4));
    QTest::mouseRelease(lv, Qt::LeftButton, {}, text.topLeft() + QPoint(4, 4));
    ASSERT_TRUE(page->pnlMemo->isVisible());
    EXPECT_TRUE(WaitFor([&] { return page->mmCaption->hasFocus(); }, 5000));
    // The memo starts out holding the file name.
    EXPECT_EQ(page->mmCaption->toPlainText(), u"beach.png"_s);
    EXPECT_EQ(item->Caption(), QString()); // not drawn under the memo
    EXPECT_TRUE(lv->DisableFocus());

    TypeText(page->mmCaption, u"Sunset"_s); // replaces the selected text
    Key(page->mmCaption, Qt::Key_Return);
    EXPECT_FALSE(page->pnlMemo->isVisible());
    // Return stores the text with CRLF appended.
    EXPECT_EQ(item->Caption(), u"Sunset\r\n"_s);
    EXPECT_EQ(page->GetPhotoCaption(0), u"Sunset\r\n"_s);
    EXPECT_FALSE(lv->DisableFocus());

    // Ctrl+Enter breaks the line; leaving the memo stores the text.
    QTest::mouseClick(lv, Qt::LeftButton, {}, item->PictureRect().center());
    lv->repaint();
    // This time a press alone opens the memo.
    QTest::mousePress(lv, Qt::LeftButton, {}, item->TextRect().topLeft() + QPoint(4, 4));
    ASSERT_TRUE(page->pnlMemo->isVisible());
    // The stored CRLF shows in the memo as a plain LF.
    EXPECT_EQ(page->mmCaption->toPlainText(), u"Sunset\n"_s);
    TypeText(page->mmCaption, u"Sun"_s);
    Key(page->mmCaption, Qt::Key_Return, Qt::ControlModifier);
    TypeText(page->mmCaption, u"set"_s);
    EXPECT_TRUE(page->pnlMemo->isVisible());
    page->btnClear->setFocus();
    EXPECT_FALSE(page->pnlMemo->isVisible());
    // Each line break is stored as CRLF, including the one typed with Ctrl+Enter.
    EXPECT_EQ(item->Caption(), u"Sun\r\nset\r\n"_s);
}

TEST_F(MediaFixture, VideoPageEditsTheDescriptionAndShowsTheIcon) {
    // The video page is shown before frmUploadVideos() is read, and the check below requires the
    // page to be there.
    main->ShowWindow(wwVideoUploads);
    TfrmUploadVideos *videos = frmUploadVideos();
    ASSERT_NE(videos, nullptr);
    const QString clip = P(u"clips/Holiday.MOV"_s);
    WriteAll(clip, "not really a video");
    // The .jpg is refused on the video page, so only the clip is counted.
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
    // The clip is not a real video, so its item shows the shipped video icon, loaded here at 100
    // by 100 for comparison.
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
    // Keypad Enter commits just as Return does. On this page the memo edits the description and
    // leaves the caption as the file name.
    Key(videos->mmCaption, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(videos->GetVideoDesc(0), u"Our trip\r\n"_s);
    EXPECT_EQ(videos->GetVideoCapt(0), u"Holiday.MOV"_s);
}

TEST_F(MediaFixture, KeysAloneEditRemoveAndAdd) {
    TDialog dialog;
    const QString beach = Photo(P(u"beach.png"_s)), hill = Photo(P(u"hill.png"_s));
    page->AddPhotos({beach, hill});
    ASSERT_TRUE(ShownAndActive(main.get()));
    TPtListview *lv = page->lstPhotos;
    lv->setFocus();
    ASSERT_TRUE(WaitFor([&] { return lv->hasFocus(); }, 5000));

    // F2 edits the focused photo's caption; Enter hands the keyboard back.
    Key(lv, Qt::Key_Home);
    // Home then Down moves the focus to the second photo.
    Key(lv, Qt::Key_Down);
    ASSERT_EQ(lv->FocusedItem(), page->FileItem(1));
    Key(lv, Qt::Key_F2);
    ASSERT_TRUE(page->pnlMemo->isVisible());
    EXPECT_TRUE(WaitFor([&] { return page->mmCaption->hasFocus(); }, 5000));
    EXPECT_EQ(page->mmCaption->accessibleName(), u"Caption"_s);
    TypeText(page->mmCaption, u"Hill top"_s);
    Key(page->mmCaption, Qt::Key_Return);
    EXPECT_FALSE(page->pnlMemo->isVisible());
    EXPECT_EQ(page->GetPhotoCaption(1), u"Hill top\r\n"_s);
    // After the commit, the keyboard is back on the list.
    EXPECT_TRUE(lv->hasFocus());
    // Enter does the same.
    Key(lv, Qt::Key_Up);
    Key(lv, Qt::Key_Return);
    ASSERT_TRUE(page->pnlMemo->isVisible());
    TypeText(page->mmCaption, u"Beach"_s);
    Key(page->mmCaption, Qt::Key_Return);
    EXPECT_EQ(page->GetPhotoCaption(0), u"Beach\r\n"_s);

    // Delete removes the focused photo; on the add tile it does nothing.
    Key(lv, Qt::Key_Delete);
    EXPECT_EQ(Paths(), QStringList{hill});
    ExpectAddTileLastAndSelected(page, "after Delete");
    Key(lv, Qt::Key_End);
    // End reaches the add tile, where Delete changes nothing.
    ASSERT_EQ(lv->FocusedItem(), page->AddTile());
    Key(lv, Qt::Key_Delete);
    EXPECT_EQ(Paths(), QStringList{hill});

    // Enter (or Space) on the add tile opens the dialog.
    dialog.Files = {beach};
    // The dialog's file is appended after hill.
    Key(lv, Qt::Key_Return);
    EXPECT_EQ(dialog.Opened, 1);
    EXPECT_EQ(Paths(), (QStringList{hill, beach}));
    dialog.Files.clear();
    // Key sends straight to the list, so it reaches lv even after an add has moved the focus.
    // Space also opens the dialog, and with no files returned only the count rises.
    Key(lv, Qt::Key_End);
    Key(lv, Qt::Key_Space);
    EXPECT_EQ(dialog.Opened, 2);
}
