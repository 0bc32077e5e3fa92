// Painting of sections and items, checked on a grabbed image of a shown list.

#include "ListviewTestUtil.h"

#include <QFontMetrics>
#include <QMetaProperty>

#include <gtest/gtest.h>

using namespace lvtest;

namespace {

// Grey fill of a section's content area where no item or decoration is painted; the probes below
// expect it wherever the pointer is outside every picture, ring and shadow.
const QColor kContent(0xE6, 0xE6, 0xE6);
const QColor kRed(255, 0, 0);

// A 400 x 300 list, item width 100, one section of `n` items with red 100 x 75 thumbnails.
// Stretched alignment: columns at 16, 149, 282; pictures 12 pixels below the cell top.
struct PaintFixture : ::testing::Test {
    TNormalPriority priority;
    TPtListview lv;
    void Build(int n) {
        lv.resize(400, 300);
        AddItems(lv, n);
        for (int i = 0; i < n; ++i)
            lv.Items().GetItem(i)->SetCaption(QString());
        UseSolidThumbnails(lv, {100, 75}, kRed);
        SortIntoOneSection(lv, QStringLiteral("Pictures"));
        lv.show();
        ASSERT_TRUE(WaitSettled(lv));
    }
    // Converting to RGB32 puts the grab in the same format as BandReference's image, so the two
    // are compared pixel by pixel.
    QImage Grab() { return lv.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    static QColor At(const QImage &img, int x, int y) { return img.pixelColor(x, y); }
};

// Builds the expected header band from the section's own tab height, tab colour, font and font
// colour, so a style change to any of them moves the reference with it.
QImage BandReference(const TPtSection &s, const QString &text, int width) {
    QImage ref(width, s.TabHeight(), QImage::Format_RGB32);
    ref.fill(s.TabColor());
    QPainter p(&ref);
    p.setFont(s.Font());
    p.setPen(s.FontColor());
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(s.TabColor());
    // The baseline is 2 pixels plus the ascent below the top, so the glyphs start 2 pixels in from
    // the left and from the top of the band.
    p.drawText(QPoint(2, 2 + QFontMetrics(s.Font()).ascent()), text);
    return ref;
}

} // namespace

TEST_F(PaintFixture, SectionBandAndCaptionWithAndWithoutCount) {
    Build(4);
    TPtSection *s = lv.Sections().GetSection(0);
    // The crop is 20 rows high while BandReference is TabHeight() high, so the equality also
    // requires a tab height of 20.
    const QImage withCount = Grab().copy(0, 0, 400, 20);
    EXPECT_EQ(withCount, BandReference(*s, QStringLiteral("Pictures (4)"), 400));
    EXPECT_EQ(At(withCount, 399, 19), QColor(0xDD, 0xDD, 0xDD));

    s->SetDisplayCount(false);
    const QImage without = Grab().copy(0, 0, 400, 20);
    EXPECT_EQ(without, BandReference(*s, QStringLiteral("Pictures"), 400));
    EXPECT_NE(without, withCount);

    // Content fill below the band, where no item is.
    EXPECT_EQ(At(Grab(), 5, 30), kContent);

    // With the bar off, the top-left pixel shows the widget's palette background instead of the
    // tab colour.
    lv.SetDrawSectionBar(false);
    const QImage bare = Grab();
    EXPECT_EQ(At(bare, 5, 5), lv.palette().color(lv.backgroundRole()));
}

TEST_F(PaintFixture, UnselectedItemShadow) {
    Build(3);
    lv.clearFocus(); // the focus frame would cover the shadow's outer edge
    const QRect P = lv.Items().GetItem(0)->PictureRect();
    ASSERT_EQ(P, QRect(16, 52, 100, 75));
    const QImage img = Grab();
    const int r = RectRight(P), b = RectBottom(P), y = P.y() + 10, x = P.x() + 10;
    // Six steps outward from the picture edge: five shadow shades from dark to light, then plain
    // content at the sixth pixel.
    const QColor ramp[] = {QColor(0x99, 0x99, 0x99), QColor(0xAA, 0xAA, 0xAA),
                           QColor(0xBB, 0xBB, 0xBB), QColor(0xCC, 0xCC, 0xCC),
                           QColor(0xDD, 0xDD, 0xDD), kContent};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(At(img, r + i, y), ramp[i]) << "right " << i;
        EXPECT_EQ(At(img, x, b + i), ramp[i]) << "below " << i;
    }
    // At the picture's top row the right-hand shadow already shows its lightest shade, not the
    // darkest one.
    EXPECT_EQ(At(img, r, P.y()), QColor(0xDD, 0xDD, 0xDD)); // the shadow starts at the top
    EXPECT_EQ(At(img, P.x() - 1, y), kContent);             // nothing at the left
    EXPECT_EQ(At(img, P.x() + 5, P.y() + 5), kRed);         // the picture, unscaled
}

TEST_F(PaintFixture, SelectedItemFiveFrames) {
    Build(3);
    TPtListItem *item = lv.Items().GetItem(1);
    item->SetSelected(true);
    const QRect P = item->PictureRect();
    ASSERT_EQ(P, QRect(149, 52, 100, 75));
    const QImage img = Grab();
    const QColor rings[] = {QColor(0xB0, 0xD4, 0xEC), QColor(0x74, 0xAE, 0xD4),
                            QColor(0x74, 0xAE, 0xD4), QColor(0x8E, 0xBA, 0xE1),
                            QColor(0x9F, 0xCB, 0xE6)};
    const int y = P.y() + 10;
    // Ring n is sampled n pixels outside the picture on the left and top, and n-1 past RectRight
    // on the right, so n = 5 is the outermost ring (rings[0]) and n = 1 touches the picture.
    for (int n = 5; n >= 1; --n) {
        EXPECT_EQ(At(img, P.x() - n, y), rings[5 - n]) << "left ring " << n;
        EXPECT_EQ(At(img, RectRight(P) + n - 1, y), rings[5 - n]) << "right ring " << n;
        EXPECT_EQ(At(img, P.x() + 10, P.y() - n), rings[5 - n]) << "top ring " << n;
    }
    EXPECT_EQ(At(img, P.x() - 6, y), kContent);
    EXPECT_EQ(At(img, P.x(), y), kRed);
    EXPECT_EQ(At(img, RectRight(P) + 5, y), kContent); // no shadow on a selected item

    // In the list view layout the whole row is framed.
    lv.SetDispose(DListView);
    lv.repaint();
    const QImage rows = Grab();
    const QRect cell = item->Rect();
    // In rows the rings surround the whole cell: at x - 5 and right + 4 the outermost colour, at x
    // - 1 the innermost.
    EXPECT_EQ(At(rows, cell.x() - 5, cell.y() + 30), rings[0]);
    EXPECT_EQ(At(rows, cell.x() - 1, cell.y() + 30), rings[4]);
    EXPECT_EQ(At(rows, RectRight(cell) + 4, cell.y() + 30), rings[0]);
}

TEST_F(PaintFixture, FocusFrameOnlyWithFocusInImageView) {
    Build(3);
    TPtListItem *focused = lv.FocusedItem();
    ASSERT_EQ(focused, lv.Items().GetItem(0));
    // Samples where the outermost selection ring would be, 5 pixels left of the focused picture;
    // an unselected item has nothing there without the focus frame.
    const auto frameAt = [&] {
        const QRect P = focused->PictureRect();
        return At(Grab(), P.x() - 5, P.y() + 10);
    };
    lv.clearFocus();
    EXPECT_FALSE(lv.hasFocus());
    EXPECT_EQ(frameAt(), kContent);

    // Focus is only granted to an active window, so the window is activated first and the check
    // waits up to 5000 ms for hasFocus.
    lv.activateWindow();
    QApplication::setActiveWindow(&lv);
    lv.setFocus();
    ASSERT_TRUE(WaitFor([&] { return lv.hasFocus(); }, 5000));
    EXPECT_EQ(frameAt(), QColor(0x80, 0x80, 0x80));
    const QRect P = focused->PictureRect();
    EXPECT_EQ(At(Grab(), P.x() + 10, P.y() - 5), QColor(0x80, 0x80, 0x80));

    // The same spot shows content in the rows layout: the frame is only drawn in the image layout.
    lv.SetDispose(DListView);
    lv.repaint();
    EXPECT_EQ(frameAt(), kContent);
}

TEST_F(PaintFixture, ItemButtonOnlyWhileHovered) {
    Build(3);
    lv.SetItemButtonPicture(SolidImage(17, 17, Qt::green));
    TPtListItem *withButton = lv.Items().GetItem(0);
    TPtListItem *without = lv.Items().GetItem(1);
    withButton->SetDrawButton(true);
    const auto buttonPixel = [&](TPtListItem *item) {
        const QRect P = item->PictureRect();
        // This point lies inside the 17 x 17 button, 9 pixels left of the picture's right edge and
        // 8 below its top.
        return At(Grab(), RectRight(P) - 9, P.y() + 8);
    };
    EXPECT_EQ(buttonPixel(withButton), kRed);
    withButton->SetMoveSelected(true);
    EXPECT_EQ(buttonPixel(withButton), QColor(Qt::green));
    // The button's top-left corner sits at (right - width, top).
    const QRect P = withButton->PictureRect();
    const QImage img = Grab();
    // The button covers RectRight - 17 to RectRight - 1 across and top to top + 16 down; one pixel
    // further left or down shows the red picture again.
    EXPECT_EQ(At(img, RectRight(P) - 17, P.y()), QColor(Qt::green));
    EXPECT_EQ(At(img, RectRight(P) - 18, P.y()), kRed);
    EXPECT_EQ(At(img, RectRight(P) - 17, P.y() + 17), kRed);

    without->SetMoveSelected(true); // hover moves on; no button on an item without one
    EXPECT_EQ(buttonPixel(without), kRed);
    EXPECT_EQ(buttonPixel(withButton), kRed);
}

TEST_F(PaintFixture, RubberBandBlendAndFrame) {
    Build(6);
    std::vector<QString> log;
    lv.LogEvent = [&](const QString &t) { log.push_back(t); };
    // Dragging from (5, 160) to (200, 280) spans the lower part of the first row and the second
    // row's cells in the first two columns.
    Press(&lv, {5, 160});
    Move(&lv, {200, 280}, Qt::LeftButton);
    ASSERT_TRUE(lv.DrawSelectionRect());
    const QImage img = Grab();
    const QColor blend = At(img, 8, 200);
    // #0066FF at 64/255 over the content grey.
    EXPECT_NEAR(blend.red(), (0 * 64 + 230 * 191) / 255, 2);
    EXPECT_NEAR(blend.green(), (102 * 64 + 230 * 191) / 255, 2);
    EXPECT_NEAR(blend.blue(), (255 * 64 + 230 * 191) / 255, 2);
    const QColor frame(0x00, 0x66, 0xFF);
    // The frame is drawn on the start column 5 and on 199, one pixel left of the pointer's x of
    // 200; likewise on rows 160 and 279.
    EXPECT_EQ(At(img, 5, 200), frame);
    EXPECT_EQ(At(img, 199, 170), frame);
    EXPECT_EQ(At(img, 100, 160), frame);
    EXPECT_EQ(At(img, 100, 279), frame);
    EXPECT_NE(At(img, 100, 281), frame);

    // Items with a cell corner in the band are taken in while it is drawn, and look selected.
    EXPECT_EQ(lv.TempItems(), (QStringList{QStringLiteral("3"), QStringLiteral("4")}));
    ASSERT_FALSE(log.empty());
    // The first log entry is the first item taken in, named by its key.
    EXPECT_EQ(log.front(), QStringLiteral("Selection Rect Add : [3]"));
    const QRect P = lv.Items().GetItem(3)->PictureRect();
    const QColor ring = At(img, P.x() - 5, P.y() + 10); // under the band
    // The outermost selection ring B0D4EC is blended the same way as the content, e.g. red 176 *
    // 191 / 255 = 131.
    EXPECT_NEAR(ring.red(), (0 * 64 + 0xB0 * 191) / 255, 2);
    EXPECT_NEAR(ring.green(), (102 * 64 + 0xD4 * 191) / 255, 2);
    EXPECT_NEAR(ring.blue(), (255 * 64 + 0xEC * 191) / 255, 2);

    // Shrinking the band lets an item go again; the log names its former position.
    Move(&lv, {120, 280}, Qt::LeftButton);
    EXPECT_EQ(lv.TempItems(), QStringList{QStringLiteral("3")});
    EXPECT_EQ(log.back(), QStringLiteral("Selection Rect Del : [1]"));
    Release(&lv, {120, 280});
    EXPECT_FALSE(lv.DrawSelectionRect());
}

TEST_F(PaintFixture, ItemWithoutThumbnailCentresItsDecoration) {
    lv.resize(400, 300);
    // The file does not exist, so the item gets no thumbnail; the test then expects a null bitmap
    // and Loaded() false.
    lv.Items().Add()->SetFileName(QStringLiteral("/nonexistent/picture.png"));
    SortIntoOneSection(lv);
    lv.show();
    ASSERT_TRUE(WaitIdle(lv));
    lv.clearFocus(); // the focus frame would cover the shadow's outer edge
    TPtListItem *item = lv.Items().GetItem(0);
    ASSERT_NE(item->Bitmap(), nullptr);
    EXPECT_TRUE(item->Bitmap()->isNull());
    EXPECT_FALSE(item->Loaded());
    // Worked numbers: the cell (16, 40) to (116, 140) has its centre at ((16 + 116) / 2, (40 +
    // 140) / 2) = (66, 90).
    EXPECT_EQ(item->PictureRect(), QRect(66, 90, 0, 0)); // centre of (16, 40, 116, 140)
    const QImage img = lv.grab().toImage();
    // Along the diagonal from the centre the shades go DD, CC, BB, CC, DD, and content follows at
    // the sixth pixel.
    EXPECT_EQ(img.pixelColor(66, 90), QColor(0xDD, 0xDD, 0xDD));
    EXPECT_EQ(img.pixelColor(67, 91), QColor(0xCC, 0xCC, 0xCC));
    EXPECT_EQ(img.pixelColor(68, 92), QColor(0xBB, 0xBB, 0xBB));
    EXPECT_EQ(img.pixelColor(69, 93), QColor(0xCC, 0xCC, 0xCC));
    EXPECT_EQ(img.pixelColor(70, 94), QColor(0xDD, 0xDD, 0xDD));
    EXPECT_EQ(img.pixelColor(71, 95), kContent);
}

TEST_F(PaintFixture, CaptionRectangles) {
    Build(2);
    TPtListItem *item = lv.Items().GetItem(0);
    item->SetCaption(QStringLiteral("Beach & sea"));
    lv.repaint();
    // Under the cell, as tall as the font's point size plus 100.
    EXPECT_EQ(item->TextRect(), RectLTRB(16, 144, 116, 144 - 4 + 8 + 100));
    // Counts pixels with a grey level below 128 inside the half-open rectangle; each call grabs
    // anew, so it sees the latest paint.
    const auto darkPixels = [&](const QRect &r) {
        const QImage img = Grab();
        int n = 0;
        for (int y = r.y(); y < RectBottom(r); ++y)
            for (int x = r.x(); x < RectRight(r); ++x)
                n += qGray(img.pixel(x, y)) < 128;
        return n;
    };
    EXPECT_GT(darkPixels(item->TextRect()), 0);
    EXPECT_EQ(darkPixels(lv.Items().GetItem(1)->TextRect()), 0); // empty caption

    // Rows: text right of the picture box; a landscape picture leaves 12 pixels above.
    lv.SetDispose(DListView);
    lv.repaint();
    // In rows the picture sits 10 pixels in from the cell's left and 12 below its top, and the
    // text starts at 130 = 20 + 100 + 10.
    EXPECT_EQ(item->Rect(), RectLTRB(10, 25, 390, 125));
    EXPECT_EQ(item->PictureRect(), QRect(20, 37, 100, 75));
    EXPECT_EQ(item->TextRect(), RectLTRB(130, 37, 390, 113));
    EXPECT_GT(darkPixels(item->TextRect()), 0);
}

TEST_F(PaintFixture, PaintEventsAndDefaultDraw) {
    Build(2);
    std::vector<TPtListItem *> after;
    std::vector<TPtSection *> sectionsAfter;
    lv.OnBeforeItemPaint = [&](TPtListview *sender, TPtListItem *item, QPainter *c, bool &def) {
        EXPECT_EQ(sender, &lv);
        EXPECT_NE(c, nullptr);
        EXPECT_TRUE(def);
        // Only the first item has its default drawing switched off, so its picture area shows the
        // background while the second item's is red.
        def = item != lv.Items().GetItem(0);
    };
    lv.OnAfterItemPaint = [&](TPtListview *, TPtListItem *item, QPainter *) {
        after.push_back(item);
    };
    // Turning off the section's default drawing removes the band, yet OnAfterSectionPaint still
    // fires once for the one section.
    lv.OnBeforeSectionPaint = [&](TPtListview *, TPtSection *, QPainter *, bool &def) {
        def = false;
    };
    lv.OnAfterSectionPaint = [&](TPtListview *, TPtSection *s, QPainter *) {
        sectionsAfter.push_back(s);
    };
    const QImage img = Grab();
    EXPECT_EQ(after.size(), 2u); // fired whatever the default drawing
    EXPECT_EQ(sectionsAfter.size(), 1u);
    const QColor background = lv.palette().color(lv.backgroundRole());
    EXPECT_EQ(img.pixelColor(5, 5), background); // no band
    const QRect P0 = lv.Items().GetItem(0)->PictureRect();
    EXPECT_EQ(img.pixelColor(P0.x() + 5, P0.y() + 5), background); // not drawn
    const QRect P1 = lv.Items().GetItem(1)->PictureRect();
    EXPECT_EQ(img.pixelColor(P1.x() + 5, P1.y() + 5), kRed);
}

TEST_F(PaintFixture, StyleSheetSetsColoursAndFonts) {
    // A skin sets the list's colours and fonts through its properties; until then the
    // list paints as it always has (the other tests here check those colours in full).
    Build(3);
    lv.clearFocus();
    lv.Items().GetItem(0)->SetCaption(QStringLiteral("Caption"));
    TPtListItem *selected = lv.Items().GetItem(1);
    selected->SetSelected(true);
    lv.repaint();
    const QRect P0 = lv.Items().GetItem(0)->PictureRect(), P1 = selected->PictureRect();
    const int y = P0.y() + 10;
    // Each probe ties a property to the colour the sheet gives it, a pixel that shows that colour,
    // and what that pixel shows before any sheet.
    struct Probe {
        const char *property;
        QColor skinned;
        QPoint at;
        QColor plain;
    } probes[] = {
        {"SectionTabColor", QColor(0x10, 0x20, 0x30), {399, 19}, QColor(0xDD, 0xDD, 0xDD)},
        {"SectionContentColor", QColor(0x20, 0x30, 0x40), {5, 30}, kContent},
        {"ShadowColor1", QColor(0x30, 0x40, 0x50), {RectRight(P0), y}, QColor(0x99, 0x99, 0x99)},
        {"ShadowColor5",
         QColor(0x40, 0x50, 0x60),
         {RectRight(P0) + 4, y},
         QColor(0xDD, 0xDD, 0xDD)},
        {"SelectionColor1", QColor(0x50, 0x60, 0x70), {P1.x() - 1, y}, QColor(0x9F, 0xCB, 0xE6)},
        {"SelectionColor5", QColor(0x60, 0x70, 0x80), {P1.x() - 5, y}, QColor(0xB0, 0xD4, 0xEC)},
    };
    // One selector block for TPtListview; each colour is added as qproperty-Name: #rrggbb through
    // QColor::name().
    QString sheet = QStringLiteral("TPtListview {");
    const QImage before = Grab();
    for (const Probe &p : probes) {
        // The unskinned colours are checked first, so a change in the plain look cannot pass as a
        // skin taking effect.
        EXPECT_EQ(At(before, p.at.x(), p.at.y()), p.plain) << p.property;
        sheet +=
            QStringLiteral(" qproperty-%1: %2;").arg(QLatin1String(p.property), p.skinned.name());
    }
    sheet += QStringLiteral(" qproperty-FontColor: #FF0000; qproperty-SectionFontColor: #0000FF;"
                            " qproperty-SectionFont: \"DejaVu Sans,14\"; }");
    lv.setStyleSheet(sheet);
    lv.repaint();
    const QImage after = Grab();
    for (const Probe &p : probes)
        EXPECT_EQ(At(after, p.at.x(), p.at.y()), p.skinned) << p.property;

    // Fonts and text colours: the header is drawn with the sheet's, and the caption in red.
    TPtSection *s = lv.Sections().GetSection(0);
    EXPECT_EQ(s->FontColor(), QColor(Qt::blue));
    EXPECT_EQ(s->Font().pointSize(), 14);
    EXPECT_EQ(after.copy(0, 0, 400, 20), BandReference(*s, QStringLiteral("Pictures (3)"), 400));
    // The scan is kept inside the widget, since a grab holds no pixels outside lv.rect().
    const QRect text = lv.Items().GetItem(0)->TextRect().intersected(lv.rect());
    bool red = false;
    for (int ty = text.top(); ty <= text.bottom() && !red; ++ty) {
        for (int tx = text.left(); tx <= text.right() && !red; ++tx) {
            const QColor c = At(after, tx, ty);
            // Any strongly red pixel among the caption's glyphs counts; antialiased edges are
            // allowed for by the loose thresholds.
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    }
    EXPECT_TRUE(red);

    // Sections made afresh (every Sort) take the sheet's values too.
    lv.Sort();
    lv.repaint();
    EXPECT_EQ(At(Grab(), 399, 19), QColor(0x10, 0x20, 0x30));
}

TEST(ListviewStyle, EveryColourAndFontIsAStyleProperty) {
    // Designable and writable, so that a style sheet's qproperty- can reach each of them.
    TPtListview lv;
    const QMetaObject *meta = lv.metaObject();
    const char *names[] = {"Font",
                           "FontColor",
                           "SelectedFontColor",
                           "SectionFont",
                           "SectionFontColor",
                           "SectionTabColor",
                           "SectionContentColor",
                           "BackgroundColor",
                           "SelectionColor1",
                           "SelectionColor2",
                           "SelectionColor3",
                           "SelectionColor4",
                           "SelectionColor5",
                           "ShadowColor1",
                           "ShadowColor2",
                           "ShadowColor3",
                           "ShadowColor4",
                           "ShadowColor5",
                           "FocusFrameColor",
                           "SelectionBandColor",
                           "SelectionBandFillColor"};
    for (const char *name : names) {
        // ASSERT stops the test at the first missing property, because property(at) needs a valid
        // index.
        const int at = meta->indexOfProperty(name);
        ASSERT_GE(at, 0) << name;
        const QMetaProperty p = meta->property(at);
        // Each listed property must be a QColor or a QFont.
        EXPECT_TRUE(p.metaType() == QMetaType::fromType<QColor>() ||
                    p.metaType() == QMetaType::fromType<QFont>())
            << name;
        EXPECT_TRUE(p.isDesignable()) << name;
        EXPECT_TRUE(p.isWritable()) << name;
    }
    // The background follows the palette unless a colour is set.
    EXPECT_FALSE(lv.BackgroundColor().isValid());
}
