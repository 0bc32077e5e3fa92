/*
 * Draws and drives a thumbnail list widget. Items hold files, captions and thumbnails; sections
 * hold item indexes, lay them out on a grid, and stack vertically from one shared offset that is
 * never positive. TPtListview paints the sections, handles mouse, keyboard and wheel input, drives
 * an external scroll bar and announces changes to accessibility clients. Thumbnails come from a
 * loader: painting a visible cell queues its file, and ThumbLoaded stores the result and repaints.
 * Selection is kept in three places that must stay in step: the single FSelected item, the key
 * strings in FMultiSelectedItems, and FTempItems for a rubber band or Shift range in progress.
 */
#include "listview/PtListview.h"

#include "listview/PtListviewAccessible.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// Uses < for the right and bottom edges, so a point exactly on them lies outside.
bool PointInRect(const QPoint &p, const QRect &r) {
    return r.x() <= p.x() && p.x() < RectRight(r) && r.y() <= p.y() && p.y() < RectBottom(r);
}

// Only the four corners are tested, with the right and bottom corners taken on the cell's edge
// values.
bool RectCornerIn(const QRect &aCell, const QRect &aArea) {
    const int l = aCell.x(), t = aCell.y(), r = RectRight(aCell), b = RectBottom(aCell);
    return PointInRect(QPoint(l, t), aArea) || PointInRect(QPoint(r, t), aArea) ||
           PointInRect(QPoint(l, b), aArea) || PointInRect(QPoint(r, b), aArea);
}

// Uses <= at both ends, so two rectangles that share only an edge row still count as overlapping.
bool RectsOverlapVert(const QRect &a, const QRect &b) {
    const auto within = [](int y, const QRect &r) { return r.y() <= y && y <= RectBottom(r); };
    return within(a.y(), b) || within(RectBottom(a), b) || within(b.y(), a) ||
           within(RectBottom(b), a);
}

int Nearest(double x) {
    // lrint uses the current rounding mode; in the default mode halves go to even, so 2.5 gives 2
    // and 3.5 gives 4.
    return int(std::lrint(x));
}

namespace {

const QColor kFontColor(0x33, 0x33, 0x33);

// Fills (left, top, right, bottom); an empty or inverted rectangle fills nothing.
void Fill(QPainter &c, int l, int t, int r, int b, const QColor &color) {
    if (r > l && b > t)
        c.fillRect(RectLTRB(l, t, r, b), color);
}

// Each side moves out by n, so Grown(r, 5) is 10 pixels wider and taller.
QRect Grown(const QRect &r, int n) {
    return RectLTRB(r.x() - n, r.y() - n, RectRight(r) + n, RectBottom(r) + n);
}

// A 1-pixel frame drawn inside the rectangle.
void FrameRect(QPainter &c, const QRect &r, const QColor &color) {
    const int l = r.x(), t = r.y(), rr = RectRight(r), b = RectBottom(r);
    if (rr <= l || b <= t)
        return;
    c.fillRect(RectLTRB(l, t, rr, t + 1), color);
    c.fillRect(RectLTRB(l, b - 1, rr, b), color);
    c.fillRect(RectLTRB(l, t, l + 1, b), color);
    c.fillRect(RectLTRB(rr - 1, t, rr, b), color);
}

QStringList Paragraphs(const QString &text) {
    QString t = text;
    // CRLF is replaced first, so "a\r\nb" gives two paragraphs rather than three; a lone CR also
    // breaks a line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t.split(u'\n');
}

enum class TWrap { None, Words, WordsEllipsis };

// Breaks the text into the lines it is drawn in. None: lines break only at line breaks
// and each is cut with a trailing ellipsis when too wide. Words: wrapped at word
// boundaries (a word too long for a line overflows). WordsEllipsis: as Words, a word too
// long for a line is cut with an ellipsis.
QStringList LayoutLines(const QString &text, const QFontMetrics &fm, int width, TWrap wrap) {
    // Example with Words: if "ab cd" fits the width but "ab cd ef" does not, the text gives the
    // lines "ab cd" and "ef".
    QStringList lines;
    const QStringList paragraphs = Paragraphs(text);
    for (const QString &paragraph : paragraphs) {
        if (wrap == TWrap::None) {
            lines << fm.elidedText(paragraph, Qt::ElideRight, std::max(width, 0));
            continue;
        }
        // Splitting on single spaces keeps empty words, so runs of spaces survive inside a line.
        const QStringList words = paragraph.split(u' ');
        QString line;
        bool started = false;
        for (const QString &word : words) {
            if (!started) {
                line = word;
                started = true;
            } else if (fm.horizontalAdvance(line + u' ' + word) <= width) {
                line += u' ' + word;
            } else {
                lines << line;
                line = word;
            }
            // Checked after each word, so one over-long word becomes its own cut line and the next
            // word starts a fresh line.
            if (wrap == TWrap::WordsEllipsis && fm.horizontalAdvance(line) > width) {
                lines << fm.elidedText(line, Qt::ElideRight, std::max(width, 0));
                line.clear();
                started = false;
            }
        }
        // A started line is flushed, and an empty paragraph still adds an empty line so a blank
        // line keeps its height.
        if (started || lines.isEmpty() || paragraph.isEmpty())
            lines << line;
    }
    return lines;
}

// Draws text into a rectangle from its top, clipped to it; '&' is shown as it is.
void DrawTextIn(QPainter &c, const QRect &r, const QString &text, Qt::Alignment align, TWrap wrap) {
    // Lines are drawn at one font height each from the top and stop once a line would start at or
    // below the bottom. The clip cuts a last line that only partly fits.
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const QFontMetrics fm(c.font());
    const QStringList lines = LayoutLines(text, fm, r.width(), wrap);
    c.save();
    c.setClipRect(r, Qt::IntersectClip);
    int y = r.y();
    const int lineHeight = fm.height();
    for (const QString &line : lines) {
        if (y >= RectBottom(r))
            break;
        c.drawText(QRect(r.x(), y, r.width(), lineHeight),
                   int(align | Qt::AlignTop | Qt::TextSingleLine), line);
        y += lineHeight;
    }
    c.restore();
}

// The rounded point size, otherwise the pixel size, otherwise 0. It is used only to size the
// caption box below a picture.
int PointSize(const QFont &f) {
    if (f.pointSizeF() > 0)
        return Nearest(f.pointSizeF());
    return f.pixelSize() > 0 ? f.pixelSize() : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TPtListItem

TPtListItem::TPtListItem(TPtListItems *aOwner) : FOwner(aOwner) {}

TPtListItem::~TPtListItem() = default;

TPtListview *TPtListItem::ListView() const {
    return FOwner ? FOwner->ListView() : nullptr;
}

void TPtListItem::Delete() {
    // A copy of this is passed because Delete nulls the pointer it receives and frees the item;
    // nothing may touch this afterwards. An item without an owner stays where it is.
    TPtListItem *self = this;
    if (FOwner)
        FOwner->Delete(self);
}

void TPtListItem::Assign(const TPtListItem &aSource) {
    FFileName = aSource.FFileName;
    FCaption = aSource.FCaption;
    FChecked = aSource.FChecked;
}

void TPtListItem::ReloadBitmap() {
    // With FLoaded cleared, the next paint of the item's visible cell queues it again.
    FLoaded = false;
    // A thumbnail being made for this item right now comes from the picture as it was:
    // it is shown when it comes, but the item is queued again for the new one.
    if (TPtListview *lv = ListView(); lv && lv->FThumbLoader)
        lv->FThumbLoader->ItemOutdated(this);
}

void TPtListItem::SetFileName(const QString &v) {
    FFileName = v;
    // The caption follows the file name only while it is empty, so a caption set earlier survives
    // a new file name.
    if (FCaption.isEmpty())
        FCaption = QFileInfo(v).fileName();
}

void TPtListItem::SetCaption(const QString &v) {
    const bool changed = FCaption != v;
    FCaption = v;
    if (TPtListview *lv = ListView()) {
        // Repaints even when the text is the same, but announces a name change only when it
        // differs.
        lv->update();
        if (changed)
            lv->AccessibleItemEvent(this, QAccessible::NameChanged);
    }
}

void TPtListItem::SetDescription(const QString &v) {
    if (FDescription == v)
        return;
    FDescription = v;
    if (TPtListview *lv = ListView())
        lv->AccessibleItemEvent(this, QAccessible::DescriptionChanged);
}

void TPtListItem::SetExtension(const QString &v) {
    if (FExtension == v)
        return;
    FExtension = v;
    if (TPtListview *lv = ListView())
        lv->AccessibleItemEvent(this, QAccessible::DescriptionChanged);
}

// Single selection: whichever item the list held as selected is cleared, and the list then points
// to this item or, when v is false, to none. The key is also added to or removed from the
// multi-selection without duplicates. Accessibility hears about a different previous item, and
// about this one only when its state flipped. Without a list only the flag changes.
void TPtListItem::SetSelected(bool v) {
    TPtListview *lv = ListView();
    if (!lv) {
        FSelected = v;
        return;
    }
    TPtListItem *before = lv->FSelected;
    const bool wasSelected = FSelected;
    if (lv->FSelected)
        lv->FSelected->FSelected = false;
    lv->FSelected = v ? this : nullptr;
    FSelected = v;
    const QString key = Key();
    const qsizetype at = lv->FMultiSelectedItems.indexOf(key);
    if (v && at < 0)
        lv->FMultiSelectedItems.append(key);
    else if (!v && at >= 0)
        lv->FMultiSelectedItems.removeAt(at);
    if (before && before != this)
        lv->AccessibleSelectionChanged(before);
    if (wasSelected != v)
        lv->AccessibleSelectionChanged(this);
}

// At most one item carries the move flag: the previous one is cleared, and the list records this
// item as the current one for true and false alike.
void TPtListItem::SetMoveSelected(bool v) {
    if (v == FMoveSelected)
        return;
    TPtListview *lv = ListView();
    if (lv && lv->FMoveSelectedItem)
        lv->FMoveSelectedItem->FMoveSelected = false;
    if (lv)
        lv->FMoveSelectedItem = this;
    FMoveSelected = v;
    if (lv)
        lv->update();
}

// Looks selected by its own flag, by its key while multi-select is on, or for the moment by a
// rubber band being drawn.
bool TPtListItem::LooksSelected() const {
    const TPtListview *lv = ListView();
    if (FSelected)
        return true;
    const QString key = Key();
    if (lv->FMultiSelected && lv->FMultiSelectedItems.contains(key))
        return true;
    return lv->FDrawSelectionRect && lv->FTempItems.contains(key);
}

// FRect and FPictureRect are stored here for hit tests and the button and checkbox clicks, so they
// are only as current as the last paint. OnBeforeItemPaint can clear defaultDraw to draw the item
// itself; OnAfterItemPaint runs either way.
void TPtListItem::Paint(QPainter &aCanvas, const QRect &aRect) {
    TPtListview *lv = ListView();
    FRect = aRect;
    bool defaultDraw = true;
    if (lv->OnBeforeItemPaint)
        lv->OnBeforeItemPaint(lv, this, &aCanvas, defaultDraw);

    const QSize bitmapSize = FHasBitmap ? FBitmap.size() : QSize(0, 0);
    const bool imageView = lv->FDispose == DImageView;
    QRect P;
    if (imageView) {
        P = FitRect(bitmapSize, aRect);
    } else {
        // In rows view the picture is fitted into a box ItemWidth wide at the row's left, then
        // moved 10 pixels right.
        P = FitRect(bitmapSize,
                    RectLTRB(aRect.x(), aRect.y(), aRect.x() + lv->ItemWidth(), RectBottom(aRect)))
                .translated(10, 0);
    }
    FPictureRect = P;

    if (defaultDraw) {
        const bool selected = LooksSelected();
        if (selected) {
            const QRect S = imageView ? P : aRect;
            // Outermost ring first, each next one painted over it one pixel further in.
            for (int ring = 5; ring >= 1; --ring)
                aCanvas.fillRect(Grown(S, ring), lv->FSelectionColors[ring - 1]);
        } else {
            // Five shadow steps, each starting one pixel further in at top-left and ending one
            // pixel closer at bottom-right. For a 100×80 picture at (0,0), step 0 fills
            // (0,0)-(105,85) in the last shadow colour.
            const int l = P.x(), t = P.y(), r = RectRight(P), b = RectBottom(P);
            // Around an empty picture the inner steps turn inside out and fill nothing.
            for (int step = 0; step < 5; ++step) {
                Fill(aCanvas, l + step, t + step, r + 5 - step, b + 5 - step,
                     lv->FShadowColors[4 - step]);
            }
        }

        if (lv->FFocusedItem == this && lv->hasFocus()) {
            // In rows the frame goes round the whole row, so the keyboard's place shows
            // on text as well as on a picture.
            FrameRect(aCanvas, imageView ? Grown(P, 5) : aRect, lv->FFocusFrameColor);
        }

        // A loaded thumbnail is drawn at its own size from the picture's top-left. An unloaded one
        // is scaled into the picture box.
        if (FLoaded)
            aCanvas.drawImage(P.topLeft(), FBitmap);
        else if (FHasBitmap && !FBitmap.isNull() && P.width() > 0 && P.height() > 0)
            aCanvas.drawImage(P, FBitmap);

        if (lv->FCheckBox) {
            QStyleOptionButton option;
            option.initFrom(lv);
            // A 13-pixel checkbox in the picture's bottom-left corner; MouseUp toggles on the same
            // rectangle.
            option.rect = RectLTRB(P.x(), RectBottom(P) - 13, P.x() + 13, RectBottom(P));
            option.state =
                QStyle::State_Enabled | (FChecked ? QStyle::State_On : QStyle::State_Off);
            lv->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &aCanvas, lv);
        }

        // The item button shows only on the hovered, move-selected item, at the picture's
        // top-right.
        if (FMoveSelected && FDrawButton && !lv->FItemButtonPicture.isNull()) {
            const int w = lv->FItemButtonPicture.width();
            aCanvas.drawImage(QPoint(RectRight(P) - w, P.y()), lv->FItemButtonPicture);
        }

        if (lv->FShowCaption) {
            aCanvas.save();
            aCanvas.setBackgroundMode(Qt::TransparentMode);
            QFont font = lv->FFont;
            if (imageView) {
                // The caption box starts 4 pixels below the cell and is the point size plus 100
                // pixels tall. Selected captions are bold and wrap, while others stay one cut line
                // per paragraph.
                FTextRect = RectLTRB(aRect.x(), RectBottom(aRect) + 4, RectRight(aRect),
                                     RectBottom(aRect) + PointSize(font) + 100);
                font.setBold(selected);
                aCanvas.setFont(font);
                aCanvas.setPen(lv->FFontColor);
                DrawTextIn(aCanvas, FTextRect, FCaption, Qt::AlignHCenter,
                           selected ? TWrap::Words : TWrap::None);
            } else {
                const int x = FRect.x() + lv->ItemWidth() + lv->FItemSpaceWidth;
                // A picture near the row's top keeps the text level with it; otherwise the text
                // box is the row less 12 pixels at the top and bottom.
                if (P.y() < aRect.y() + 10)
                    FTextRect = RectLTRB(x, P.y(), RectRight(aRect), RectBottom(P));
                else
                    FTextRect =
                        RectLTRB(x, aRect.y() + 12, RectRight(aRect), RectBottom(aRect) - 12);
                font.setBold(false);
                aCanvas.setFont(font);
                aCanvas.setPen(selected ? lv->FSelectedFontColor : lv->FFontColor);
                QString text = FCaption;
                // Description and extension are joined with CRLF, which LayoutLines splits into
                // their own lines.
                if (FDisplayDescription)
                    text += QStringLiteral("\r\n") + FDescription;
                if (lv->FDisplayExtension)
                    text += QStringLiteral("\r\n") + FExtension;
                DrawTextIn(aCanvas, FTextRect, text, Qt::AlignLeft, TWrap::WordsEllipsis);
                // The caption lines are struck a second time, which makes them darker.
                DrawTextIn(aCanvas, FTextRect, FCaption, Qt::AlignLeft, TWrap::WordsEllipsis);
            }
            aCanvas.restore();
        }
    }

    if (lv->OnAfterItemPaint)
        lv->OnAfterItemPaint(lv, this, &aCanvas);
}

// ---------------------------------------------------------------------------------------
// TPtListItems

TPtListItems::TPtListItems(TPtListview *aListView) : FListView(aListView) {}

TPtListItems::~TPtListItems() {
    Clear();
}

// A null item is created here, and an index out of range appends. The first item added to a list
// with no focused item becomes focused.
TPtListItem *TPtListItems::AddItem(TPtListItem *aItem, int aIndex) {
    if (!aItem)
        aItem = new TPtListItem(this);
    aItem->FOwner = this;
    if (aIndex < 0 || aIndex > Count())
        aIndex = Count();
    aItem->FItemIndex = aIndex;
    FList.insert(aIndex, aItem);
    if (!FListView->FFocusedItem)
        FListView->FFocusedItem = aItem;
    return aItem;
}

// The order matters: the selection and accessibility are updated while the item is still listed.
// Then the list drops its pointers, the loader is told, and only then is the item freed. The
// caller's pointer is set to null. An item not in this list is ignored.
void TPtListItems::Delete(TPtListItem *&aItem) {
    const int at = IndexOf(aItem);
    if (at < 0)
        return;
    TPtListItem *item = aItem;
    item->SetSelected(false);
    FListView->AccessibleItemGone(item);
    FList.removeAt(at);
    if (FListView->FFocusedItem == item)
        FListView->FFocusedItem = nullptr;
    if (FListView->FMoveSelectedItem == item)
        FListView->FMoveSelectedItem = nullptr;
    // Its queued tasks and a thumbnail being made for it go with it.
    if (FListView->FThumbLoader)
        FListView->FThumbLoader->ItemGone(item);
    aItem = nullptr;
    delete item;
}

int TPtListItems::IndexOf(const TPtListItem *aItem) const {
    if (!aItem)
        return -1;
    return int(FList.indexOf(const_cast<TPtListItem *>(aItem)));
}

TPtListItem *TPtListItems::GetItem(int i) const {
    return (i >= 0 && i < FList.size()) ? FList.at(i) : nullptr;
}

int TPtListItems::IndexFromFileName(const QString &aFileName) const {
    for (int i = 0; i < FList.size(); ++i) {
        // Compares the whole path ignoring case; the first match wins.
        if (FList.at(i)->FFileName.compare(aFileName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TPtListItems::ResetBmpFlag() {
    // Every item is queued again on its next visible paint.
    for (TPtListItem *item : std::as_const(FList))
        item->FLoaded = false;
}

void TPtListItems::Clear() {
    // No waiting: a thumbnail being made for one of these items is dropped when it
    // comes back, because each item takes its pending hand-over with it.
    if (FListView->FThumbLoader)
        FListView->FThumbLoader->ClearTask(-1);
    // Deleted from the end so that each removal is at the tail. Afterwards focus, selection and
    // the multi-selection keys are reset as well.
    for (int i = Count() - 1; i >= 0; --i) {
        TPtListItem *item = FList.at(i);
        Delete(item);
    }
    FListView->FFocusedItem = nullptr;
    FListView->FSelected = nullptr;
    FListView->FMultiSelectedItems.clear();
}

// ---------------------------------------------------------------------------------------
// TPtSection

TPtSection::TPtSection(TPtSections *aOwner)
    : FOwner(aOwner), FCaption(QStringLiteral("PT Listview")), FFontColor(kFontColor),
      FTabColor(0xDD, 0xDD, 0xDD), FContentColor(0xE6, 0xE6, 0xE6) {
    // Takes the owner list's current section style; without a list it uses Arial 10 bold and the
    // colours above.
    if (const TPtListview *lv = ListView()) {
        FFont = lv->FSectionFont;
        FFontColor = lv->FSectionFontColor;
        FTabColor = lv->FSectionTabColor;
        FContentColor = lv->FSectionContentColor;
    } else {
        FFont = QFont(QStringLiteral("Arial"));
        FFont.setPointSize(10);
        FFont.setBold(true);
    }
}

TPtListview *TPtSection::ListView() const {
    return FOwner ? FOwner->ListView() : nullptr;
}

// aValue is an item index in the list. The item is tagged with this section's index and the grid
// is recounted.
void TPtSection::Add(qint32 aValue) {
    FItems.append(aValue);
    if (TPtListItem *item = ListView()->Items().GetItem(aValue))
        item->FSectionIndex = FIndex;
    CalcGrid();
}

// Removes by position within this section, not by item index, and leaves the grid uncounted.
void TPtSection::Remove(int aIndex) {
    if (aIndex >= 0 && aIndex < FItems.size())
        FItems.removeAt(aIndex);
}

void TPtSection::CalcGrid() {
    const TPtListview *lv = ListView();
    if (lv->FDispose == DImageView) {
        const int pitch = lv->ItemWidth() + lv->FItemSpaceWidth;
        // Columns are the list width over item width plus space. For example, 500 / (100 + 10)
        // gives 4; a zero pitch gives 0 columns.
        FColCount = pitch > 0 ? lv->width() / pitch : 0;
    } else {
        FColCount = 1;
    }
    const int n = ItemCount();
    // No column fits, so one column is used with a row per item.
    if (FColCount <= 0) {
        FColCount = 1;
        FRowCount = n;
    } else {
        // Rows round up, so 9 items in 4 columns give 3 rows.
        FRowCount = n / FColCount + (n % FColCount ? 1 : 0);
    }
}

int TPtSection::GetHeight() const {
    const TPtListview *lv = ListView();
    // Tab, then each row with its gap, then one more gap. For example, tab 20, item 100, gap 10
    // and 3 rows give 20 + 330 + 10 = 360.
    return FTabHeight + (lv->ItemHeight() + lv->FItemSpaceHeight) * FRowCount +
           lv->FItemSpaceHeight;
}

int TPtSection::GetWidth() const {
    return ListView()->width();
}

QRect TPtSection::GetBoundsRect() const {
    return QRect(0, FOffsetY, GetWidth(), GetHeight());
}

QRect TPtSection::GetTabRect() const {
    return QRect(0, FOffsetY, GetWidth(), FTabHeight);
}

QRect TPtSection::GetContentRect() const {
    return RectLTRB(0, FOffsetY + FTabHeight, GetWidth(), FOffsetY + GetHeight());
}

TPtSection::TGrid TPtSection::Grid() const {
    const TPtListview *lv = ListView();
    const int IW = lv->ItemWidth(), SW = lv->FItemSpaceWidth, SH = lv->FItemSpaceHeight;
    TGrid g;
    // The row pitch uses ItemWidth; SetItemWidth keeps width and height equal.
    g.RowPitch = IW + SH;
    // Rows view: left is half the space width, top is 5 below the tab, and ColPitch is not set
    // here.
    if (lv->FDispose == DListView) {
        g.Left = SW / 2;
        g.Top = FOffsetY + FTabHeight + 5;
        return g;
    }
    g.Top = FOffsetY + FTabHeight + SW;
    // AMNormal packs columns at item width plus space from the left; any other mode spreads them
    // across the list width.
    if (lv->FAlignMode == AMNormal) {
        g.Left = SW;
        g.ColPitch = IW + SW;
    } else {
        // For example, width 500 and 4 columns give a pitch of 125; with item 100, left is 25 / 2
        // = 12.
        g.ColPitch = Nearest(double(lv->width()) / std::max(FColCount, 1));
        // A list narrower than one item keeps the picture at its left edge.
        g.Left = std::max(g.ColPitch - IW, 0) / 2;
    }
    return g;
}

// Slot i sits in column i % cols and row i / cols. Rows view cells span the list width less the
// tab height; image view cells are square, ItemWidth on each side.
QRect TPtSection::GetCellRect(int i) const {
    const TPtListview *lv = ListView();
    const int cols = std::max(FColCount, 1);
    const TGrid g = Grid();
    const int left = g.Left + g.ColPitch * (i % cols);
    const int top = g.Top + g.RowPitch * (i / cols);
    if (lv->FDispose == DListView)
        return RectLTRB(left, top, lv->width() + left - FTabHeight, top + lv->ItemHeight());
    return RectLTRB(left, top, left + lv->ItemWidth(), top + lv->ItemWidth());
}

int TPtSection::EntryAt(const QPoint &p) const {
    // The slot is found on the same grid the cells are painted on, so the
    // margin above the first row (larger than the gap between rows) does not
    // shift the rows of the hit test against the painted ones.
    const TGrid g = Grid();
    const int cols = std::max(FColCount, 1);
    if (g.RowPitch <= 0 || p.y() < g.Top || p.x() < g.Left)
        return -1;
    // Gives the slot under the point, not a checked item: a point in a gap or past the last item
    // still yields an index, and callers check it against the item's painted rectangle.
    const int row = (p.y() - g.Top) / g.RowPitch;
    const int col = g.ColPitch > 0 ? (p.x() - g.Left) / g.ColPitch : 0;
    if (col >= cols)
        return -1;
    return row * cols + col;
}

void TPtSection::Paint(QPainter &aCanvas) {
    TPtListview *lv = ListView();
    const QRect client = lv->rect();
    // A section with no vertical overlap with the client area is skipped entirely, hooks included.
    if (!RectsOverlapVert(GetBoundsRect(), client))
        return;

    bool defaultDraw = true;
    if (lv->OnBeforeSectionPaint)
        lv->OnBeforeSectionPaint(lv, this, &aCanvas, defaultDraw);
    if (defaultDraw && lv->FDrawSectionBar) {
        aCanvas.fillRect(GetTabRect(), FTabColor);
        QString text = FCaption;
        if (FDisplayCount)
            text += QStringLiteral(" (") + QString::number(ItemCount()) + u')';
        aCanvas.save();
        aCanvas.setFont(FFont);
        aCanvas.setPen(FFontColor);
        aCanvas.setBackgroundMode(Qt::OpaqueMode);
        aCanvas.setBackground(FTabColor);
        const QFontMetrics fm(FFont);
        // The caption is drawn at x 2, with its baseline 2 pixels plus the ascent below the
        // section's top.
        aCanvas.drawText(QPoint(2, FOffsetY + 2 + fm.ascent()), text);
        aCanvas.restore();
        aCanvas.fillRect(GetContentRect(), FContentColor);
    }
    if (lv->OnAfterSectionPaint)
        lv->OnAfterSectionPaint(lv, this, &aCanvas);

    TThumbLoader *loader = lv->FThumbLoader.get();
    // The loader's tasks for this section are cleared before the visible cells below add theirs
    // again.
    loader->ClearTask(FIndex);

    const bool band = lv->FDrawSelectionRect;
    const QRect bandRect = band ? lv->OrderedSelectionRect() : QRect();
    const int clientBottom = RectBottom(client);
    for (int i = 0; i < FItems.size(); ++i) {
        TPtListItem *item = lv->Items().GetItem(ItemAt(i));
        // An entry that names no item ends the loop for this section.
        if (!item)
            break;
        const QRect cell = GetCellRect(i);
        // Rows only go down: once a cell starts below the client area, so do all the
        // rest, and without a rubber band nothing else is to be done for them.
        if (!band && cell.y() >= clientBottom)
            break;
        // Only cells with a corner in the client area are painted and queued. On first sight an
        // item gets an empty bitmap, so that paint takes the scaled-picture path.
        if (RectCornerIn(cell, client)) {
            if (!item->FHasBitmap) {
                item->FHasBitmap = true;
                item->FBitmap = QImage();
            }
            if (!item->FLoaded)
                loader->AddTask(FIndex, item->FFileName, item);
            item->Paint(aCanvas, cell);
        }
        // While the band is drawn every item is visited, visible or not, so items outside the view
        // still join or leave the band.
        if (band) {
            const QString key = item->Key();
            const qsizetype at = lv->FTempItems.indexOf(key);
            if (RectCornerIn(cell, bandRect)) {
                if (at < 0) {
                    lv->FTempItems.append(key);
                    lv->DoLog(QStringLiteral("Selection Rect Add : [") + key + u']');
                }
            } else if (at >= 0) {
                lv->FTempItems.removeAt(at);
                lv->DoLog(QStringLiteral("Selection Rect Del : [") + QString::number(at) + u']');
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// TPtSections

TPtSections::TPtSections(TPtListview *aListView) : FListView(aListView) {}

TPtSections::~TPtSections() {
    Clear();
}

TPtSection *TPtSections::AddItem(TPtSection *aItem, int aIndex) {
    if (!aItem)
        aItem = new TPtSection(this);
    aItem->FOwner = this;
    if (aIndex < 0 || aIndex > Count())
        aIndex = Count();
    // Every section's offset is recomputed from the current scroll offset, so the sections stay
    // stacked without gaps.
    FList.insert(aIndex, aItem);
    SetOffsetY(FOffsetY);
    aItem->FIndex = aIndex;
    return aItem;
}

void TPtSections::Clear() {
    qDeleteAll(FList);
    FList.clear();
}

TPtSection *TPtSections::GetSection(int i) const {
    return (i >= 0 && i < FList.size()) ? FList.at(i) : nullptr;
}

void TPtSections::SetOffsetY(qint32 v) {
    // A positive offset becomes 0, so the content never moves below the top. For example, offset
    // -50 with heights 360 and 200 puts the tops at -50 and 310.
    if (v > 0)
        v = 0;
    FOffsetY = v;
    int y = v;
    for (TPtSection *section : std::as_const(FList)) {
        section->FOffsetY = y;
        y += section->GetHeight();
    }
}

// ---------------------------------------------------------------------------------------
// TPtListview

TPtListview::TPtListview(QWidget *parent)
    : QWidget(parent), FThumbLoader(std::make_unique<TThumbLoader>()),
      FItems(std::make_unique<TPtListItems>(this)), FSections(std::make_unique<TPtSections>(this)),
      FFontColor(kFontColor), FSectionFontColor(kFontColor) {
    PtListviewInstallAccessibility();
    FFont = QFont(QStringLiteral("Arial"));
    FFont.setPointSize(8);
    FSectionFont = QFont(QStringLiteral("Arial"));
    FSectionFont.setPointSize(10);
    FSectionFont.setBold(true);
    // The loader learns the item size before it starts.
    FThumbLoader->SetThumbSize(ItemWidth(), ItemHeight());
    FThumbLoader->OnThumbLoaded = [this](TThumbLoader *aSender, TPtListItem *aItem) {
        ThumbLoaded(aSender, aItem);
    };
    FThumbLoader->OnBeforeItemThumbLoad = [this](const QString &aFilename, QImage &aThumbBmp,
                                                 bool &bDefaultLoad) {
        DoBeforeItemThumbLoad(aFilename, aThumbBmp, bDefaultLoad);
    };
    // Started only after both callbacks are set.
    FThumbLoader->Start();
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Everything is painted here, background included.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TPtListview::~TPtListview() {
    // The loader goes first: after this nothing runs on its thread any more (it calls
    // back into this list for the pages' hook), and no hand-over can arrive.
    FThumbLoader->Terminate();
    // The items' interfaces go with them, without telling anyone about each.
    FDestroying = true;
    FItems->Clear();
    FSections->Clear();
    // The bar is not owned by the list, so its connection to this list is cut here.
    if (FScrollBar)
        QObject::disconnect(FScrollBar, &QScrollBar::valueChanged, this, nullptr);
}

void TPtListview::SetDispose(TPtDispose v) {
    // Changing the layout recounts columns and the scroll range; the item rectangles change on the
    // next paint.
    FDispose = v;
    ResizeSteps();
    update();
}

void TPtListview::SetItemWidth(int v) {
    // Clamped to 60..300 and used for both width and height, so the cells are square. Every loaded
    // flag is dropped so thumbnails are made again at the new size, and the kept scroll fraction
    // is applied again.
    v = std::clamp(v, 60, 300);
    FItemWidth.store(v, std::memory_order_relaxed);
    FItemHeight.store(v, std::memory_order_relaxed);
    FThumbLoader->SetThumbSize(v, v);
    FItems->ResetBmpFlag();
    for (int i = 0; i < FSections->Count(); ++i)
        FSections->GetSection(i)->CalcGrid();
    UpdateScrollBar();
    ApplyLastScrollPos();
    update();
}

template <typename T>
void TPtListview::SetSectionStyle(T TPtListview::*aList, T TPtSection::*aSection, const T &aValue) {
    this->*aList = aValue;
    for (int i = 0; i < FSections->Count(); ++i)
        FSections->GetSection(i)->*aSection = aValue;
    update();
}

void TPtListview::SetSectionFont(const QFont &v) {
    SetSectionStyle(&TPtListview::FSectionFont, &TPtSection::FFont, v);
}

void TPtListview::SetSectionFontColor(const QColor &v) {
    SetSectionStyle(&TPtListview::FSectionFontColor, &TPtSection::FFontColor, v);
}

void TPtListview::SetSectionTabColor(const QColor &v) {
    SetSectionStyle(&TPtListview::FSectionTabColor, &TPtSection::FTabColor, v);
}

void TPtListview::SetSectionContentColor(const QColor &v) {
    SetSectionStyle(&TPtListview::FSectionContentColor, &TPtSection::FContentColor, v);
}

void TPtListview::SetCheckBox(bool v) {
    FCheckBox = v;
    update();
}

void TPtListview::SetScrollBar(QScrollBar *aScrollBar) {
    // The old bar is disconnected first; a null bar only detaches.
    if (FScrollBar)
        QObject::disconnect(FScrollBar, &QScrollBar::valueChanged, this, nullptr);
    FScrollBar = aScrollBar;
    if (!aScrollBar)
        return;
    // The bar drives this list only: whatever else was listening for its changes goes.
    QObject::disconnect(aScrollBar, &QScrollBar::valueChanged, nullptr, nullptr);
    connect(aScrollBar, &QScrollBar::valueChanged, this, [this] { ScrollBarChange(); });
    UpdateScrollBar();
}

int TPtListview::ScrollPosition() const {
    return FScrollBar ? FScrollBar->value() : 0;
}

void TPtListview::SetScrollPosition(int aPosition) {
    // The bar's own range is already min .. max - page + 1, so it clamps as the list
    // expects and reports a change only when the value really changes.
    if (FScrollBar)
        FScrollBar->setValue(aPosition);
}

void TPtListview::Sort() {
    // The custom sort handler does the ordering. The list then updates accessibility, the scroll
    // bar and, where needed, the offset.
    if (FItems->Count() <= 0)
        return;
    if (OnCustomSortEvent)
        OnCustomSortEvent(this);
    AccessibleShownChanged();
    UpdateScrollBar();
    // Items deleted or cleared while the list was scrolled down: the rest must not stay
    // moved up out of sight (an emptied list would look blank with nothing to scroll).
    const int last = MaxScrollOffset();
    // For example, content 1000 and height 400 give a last offset of 601. A list at 800 moves to
    // 601, and the kept fraction becomes 0.601.
    if (-FSections->OffsetY() > last) {
        const int total = GetContentHeight();
        FSections->SetOffsetY(-last);
        FLastScrollPos = total > 0 ? double(last) / total : 0;
        if (FScrollBar) {
            // Signals are blocked so ScrollBarChange does not run again for this value.
            const QSignalBlocker blocker(FScrollBar);
            FScrollBar->setValue(last);
        }
        if (OnOffsetChanged)
            OnOffsetChanged(this, FSections->OffsetY());
    }
    update();
}

int TPtListview::GetContentHeight() const {
    int total = 0;
    for (int i = 0; i < FSections->Count(); ++i)
        total += FSections->GetSection(i)->GetHeight();
    return total;
}

// The range is 0..total - page + 1, or 0..total at height 0; for example, total 1000 and height
// 400 give 0..601. FScrollMax and FScrollPage keep the total and the height for ScrollBarChange
// and setVisible. The value is restored from the kept fraction with signals blocked, so the offset
// itself is not moved here.
void TPtListview::UpdateScrollBar() {
    if (!FScrollBar)
        return;
    const int total = GetContentHeight();
    const int page = height();
    FScrollBar->setVisible(total > page);
    FScrollMax = total;
    FScrollPage = page;
    const QSignalBlocker blocker(FScrollBar);
    const int last = page == 0 ? total : total - page + 1;
    FScrollBar->setRange(0, std::max(last, 0));
    // One step scrolls one row.
    FScrollBar->setSingleStep(ItemWidth() + FItemSpaceHeight);
    // Qt keeps one page step for paging and for the thumb; paging is what users feel.
    FScrollBar->setPageStep(std::max(height() - ItemWidth() - FItemSpaceHeight, 1));
    FScrollBar->setValue(Nearest(total * FLastScrollPos));
}

void TPtListview::ResizeSteps() {
    for (int i = 0; i < FSections->Count(); ++i)
        FSections->GetSection(i)->CalcGrid();
    UpdateScrollBar();
    ApplyLastScrollPos();
}

int TPtListview::MaxScrollOffset() const {
    const int total = GetContentHeight();
    const int page = height();
    // The same reach as the bar's range, never negative.
    return std::max(page == 0 ? total : total - page + 1, 0);
}

void TPtListview::ApplyLastScrollPos() {
    // The kept fraction, but never beyond the last position the scroll bar can reach:
    // content that has shrunk (or a list that has grown) would otherwise stay moved up,
    // its top out of sight, with no scrolling left to bring it back.
    FSections->SetOffsetY(
        -std::min(Nearest(GetContentHeight() * FLastScrollPos), MaxScrollOffset()));
}

void TPtListview::ScrollBarChange() {
    // With no content range yet the call returns, which also keeps the division below away from
    // zero.
    if (!FScrollBar || FScrollMax == 0)
        return;
    const int position = FScrollBar->value();
    // The position over the total content height, for example 300 / 1000 = 0.3, so a later resize
    // keeps the same relative place.
    FLastScrollPos = double(position) / FScrollMax;
    FSections->SetOffsetY(-position);
    if (OnOffsetChanged)
        OnOffsetChanged(this, FSections->OffsetY());
    update();
}

TPtListItem *TPtListview::GetItemByPos(int aX, int aY, TItemSectionStruct &aIS) const {
    // The point is moved into content coordinates to find its section from the summed heights.
    // EntryAt gets the original point because the section grids already include the offset. The
    // slot's item is returned only when the point lies in its painted picture (image view) or row
    // rectangle. aIS receives the section and slot even when nothing is hit.
    const QPoint p(aX, aY - FSections->OffsetY());
    const int cw = width();
    int a = 0;
    for (int k = 0; k < FSections->Count(); ++k) {
        const TPtSection *section = FSections->GetSection(k);
        const int h = section->GetHeight();
        if (!PointInRect(p, QRect(0, a, cw, h))) {
            a += h;
            continue;
        }
        aIS.SectionIndex = k;
        if (section->ItemCount() == 0)
            continue;
        aIS.ItemIndex = section->EntryAt(QPoint(aX, aY));
        TPtListItem *candidate = FItems->GetItem(section->ItemAt(aIS.ItemIndex));
        if (!candidate)
            return nullptr;
        const QRect &hit = FDispose == DImageView ? candidate->FPictureRect : candidate->FRect;
        return PointInRect(QPoint(aX, aY), hit) ? candidate : nullptr;
    }
    return nullptr;
}

void TPtListview::SelectAll() {
    // FSelected is cleared, then every item's index is added as text, the same form the Shift
    // range uses.
    ClearSelection();
    for (int i = 0; i < FItems->Count(); ++i)
        FMultiSelectedItems.append(QString::number(i));
    update();
}

void TPtListview::ClearSelection() {
    FMultiSelectedItems.clear();
    // Going through SetSelected also removes the item's key and tells accessibility.
    if (FSelected)
        FSelected->SetSelected(false);
}

void TPtListview::ThumbLoaded(TThumbLoader *aSender, TPtListItem *aItem) {
    if (!aSender || !aItem)
        return;
    aItem->FBitmap = aSender->ThumbBmp();
    aItem->FHasBitmap = true;
    // A thumbnail made for an item size that has changed since, or from a picture the
    // page has replaced since, is shown but queued again.
    aItem->FLoaded = aSender->ThumbBmpCurrent();
    update();
}

void TPtListview::DoBeforeItemThumbLoad(const QString &aFilename, QImage &aThumbBmp,
                                        bool &bDefaultLoad) {
    if (OnBeforeItemThumbLoad)
        OnBeforeItemThumbLoad(aFilename, aThumbBmp, bDefaultLoad);
}

void TPtListview::DoLog(const QString &aText) {
    if (LogEvent)
        LogEvent(aText);
}

void TPtListview::AddFileListFromPath(const QString &aFilePath, const QStringList *aExceptList,
                                      bool aIncludeSubDir, Qt::CaseSensitivity aExceptCase) {
    // A folder's files come before its subfolders', each level sorted by name ignoring case, with
    // hidden files included. aExceptList is matched against the full paths built here with '/'
    // separators.
    QStringList paths;
    const std::function<void(const QString &)> collect = [&](const QString &folder) {
        QString dir = folder;
        if (!dir.endsWith(u'/'))
            dir += u'/';
        const QDir d(dir);
        const QStringList files =
            d.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
        for (const QString &f : files)
            paths << dir + f;
        if (!aIncludeSubDir)
            return;
        // Linked folders are not followed: a link back up would never end.
        const QStringList subdirs =
            d.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                        QDir::Name | QDir::IgnoreCase);
        for (const QString &s : subdirs)
            collect(dir + s);
    };
    collect(aFilePath);
    for (const QString &path : std::as_const(paths)) {
        if (aExceptList && aExceptList->contains(path, aExceptCase))
            continue;
        FItems->Add()->SetFileName(path);
    }
}

QRect TPtListview::OrderedSelectionRect() const {
    // Normalises a band dragged up or left; for example, start (50,80) and end (10,20) give left
    // 10, top 20, right 50, bottom 80.
    return RectLTRB(std::min(FSelStart.x(), FSelEnd.x()), std::min(FSelStart.y(), FSelEnd.y()),
                    std::max(FSelStart.x(), FSelEnd.x()), std::max(FSelStart.y(), FSelEnd.y()));
}

void TPtListview::DrawSelectionBand(QPainter &aCanvas) {
    const QRect band = OrderedSelectionRect();
    aCanvas.fillRect(band, FSelectionBandFillColor);
    FrameRect(aCanvas, band, FSelectionBandColor);
}

void TPtListview::Paint(QPainter &aCanvas) {
    // The widget paints opaquely, so the background is always filled, from the set colour or the
    // palette. The band is drawn over all sections.
    aCanvas.fillRect(rect(), FBackgroundColor.isValid() ? FBackgroundColor
                                                        : palette().color(backgroundRole()));
    for (int i = 0; i < FSections->Count(); ++i)
        FSections->GetSection(i)->Paint(aCanvas);
    if (FDrawSelectionRect)
        DrawSelectionBand(aCanvas);
}

void TPtListview::setVisible(bool visible) {
    QWidget::setVisible(visible);
    // The bar goes with the list; shown again, it appears only when there is something
    // to scroll (Qt also shows a list when its window first shows, and a bar with nothing
    // to scroll would stand there until the next size change).
    if (FScrollBar)
        FScrollBar->setVisible(visible && FScrollMax > FScrollPage);
}

void TPtListview::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    Paint(painter);
}

void TPtListview::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    ResizeSteps();
}

// Each press focuses the list and clears the band and range candidates. On an item, focus and the
// Shift anchor fall back to the first item, the item is scrolled into view, and selection then
// follows the modifiers. On blank space a band may start, and without Ctrl the multi-selection is
// cleared.
void TPtListview::MouseDown(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, int X, int Y) {
    setFocus(Qt::MouseFocusReason);
    FMouseButton = aButton;
    FTempItems.clear();
    FMousePoint = QPoint(X, Y);
    FMouseDownFlag = true;
    FMouseDownBlank = false;
    const bool shift = aShift & Qt::ShiftModifier;
    const bool ctrl = aShift & Qt::ControlModifier;

    TPtListItem *item = GetItemByPos(X, Y, FItemSection);
    if (item) {
        if (!FFocusedItem)
            FFocusedItem = FItems->GetItem(0);
        // The anchor of a Shift range when nothing was selected before.
        if (!FSelected)
            FSelected = FItems->GetItem(0);

        // Bring the item into view, 10 pixels inside.
        if (item->FRect.y() < 0) {
            // Uses the rectangle from the last paint. For example, an item top at -30 with offset
            // -200 gives -200 + 30 + 10 = -160, so the item starts 10 pixels below the top.
            FSections->SetOffsetY(FSections->OffsetY() - item->FRect.y() + 10);
            if (FScrollBar)
                SetScrollPosition(-FSections->OffsetY());
        }
        if (height() < RectBottom(item->FRect)) {
            FSections->SetOffsetY(FSections->OffsetY() + height() - RectBottom(item->FRect) - 10);
            if (FScrollBar)
                SetScrollPosition(-FSections->OffsetY());
        }

        const QString key = item->Key();
        // Single-select mode: the clicked item becomes the only selected one.
        if (!FMultiSelected) {
            item->SetSelected(true);
        } else if (shift) {
            DoLog(QStringLiteral("Shift key pressed"));
            const TPtSection *anchorSection =
                FSelected ? FSections->GetSection(FSelected->FSectionIndex) : nullptr;
            const TPtSection *section = FSections->GetSection(item->FSectionIndex);
            // Positions are looked up with IndexOf; a missing anchor gives -1, and entries below 0
            // are skipped when the range is built.
            const int a = anchorSection ? anchorSection->IndexOf(FSelected->FItemIndex) : -1;
            const int b = section ? section->IndexOf(item->FItemIndex) : -1;
            if (section) {
                for (int pos = std::min(a, b); pos <= std::max(a, b); ++pos) {
                    const qint32 entry = section->ItemAt(pos);
                    if (entry >= 0)
                        FTempItems.append(QString::number(entry));
                }
            }
            if (ctrl) {
                DoLog(QStringLiteral("Shift and ctrl key both pressed"));
                for (const QString &k : std::as_const(FTempItems)) {
                    if (!FMultiSelectedItems.contains(k))
                        FMultiSelectedItems.append(k);
                }
            } else {
                // Shift alone replaces the multi-selection with the range; FSelected stays as the
                // anchor for the next Shift click.
                FMultiSelectedItems = FTempItems;
            }
        } else if (ctrl) {
            DoLog(QStringLiteral("Control key pressed"));
            // Toggles by membership in the multi-selection list, not by the item's own flag.
            item->SetSelected(!FMultiSelectedItems.contains(key));
        } else {
            DoLog(QStringLiteral("No key pressed"));
            // A plain click on an item already in the multi-selection keeps the other items
            // selected.
            if (!FMultiSelectedItems.contains(key)) {
                if (FSelected)
                    FSelected->SetSelected(false);
                ClearSelection();
            }
            item->SetSelected(true);
        }
        if (FFocusedItem != item) {
            FFocusedItem = item;
            AccessibleFocusChanged();
        }
    } else {
        FMouseDownBlank = true;
        if (FMultiSelected && !ctrl)
            ClearSelection();
    }
    // The band's start is recorded for presses on items and blank space alike.
    FSelStart = QPoint(X, Y);
    update();
    if (OnMouseDown)
        OnMouseDown(this, aButton, aShift, X, Y);
}

void TPtListview::MouseUp(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, int X, int Y) {
    if (!FDisableFocus)
        setFocus(Qt::MouseFocusReason);
    FMousePoint = QPoint(X, Y);
    TPtListItem *item = GetItemByPos(X, Y, FItemSection);
    // Band or range candidates join the multi-selection on every release, without duplicates.
    for (const QString &k : std::as_const(FTempItems)) {
        if (!FMultiSelectedItems.contains(k))
            FMultiSelectedItems.append(k);
    }
    QPointer<TPtListview> self(this);
    if (item) {
        const QRect P = item->FPictureRect;
        const QPoint pt(X, Y);
        // The same 13-pixel square the paint draws, taken from the last painted picture rectangle.
        if (FCheckBox &&
            PointInRect(pt, RectLTRB(P.x(), RectBottom(P) - 13, P.x() + 13, RectBottom(P))))
            item->FChecked = !item->FChecked;
        if (!FItemButtonPicture.isNull()) {
            const int w = FItemButtonPicture.width(), h = FItemButtonPicture.height();
            const QRect button = RectLTRB(RectRight(P) - w, P.y(), RectRight(P), P.y() + h);
            // The handler may delete the item (the pages' delete mark does).
            if (item->FDrawButton && PointInRect(pt, button) && OnItemButtonClick)
                OnItemButtonClick(item);
            // When the handler destroyed the list, nothing else runs, OnMouseUp included.
            if (!self)
                return;
        }
    }
    FMouseDownFlag = false;
    FDrawSelectionRect = false;
    update();
    if (OnMouseUp)
        OnMouseUp(this, aButton, aShift, X, Y);
}

void TPtListview::mousePressEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    MouseDown(event->button(), event->modifiers(), p.x(), p.y());
    event->accept();
}

void TPtListview::mouseMoveEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    const int X = p.x(), Y = p.y();
    // A move to the same point is ignored.
    if (p == FMousePoint)
        return;
    if (!FDisableFocus)
        setFocus(Qt::MouseFocusReason);
    FMousePoint = p;
    // A right-button press neither draws a band nor starts a drag.
    if (FMouseButton == Qt::RightButton)
        return;
    QPointer<TPtListview> self(this);
    if (FMouseDownFlag) {
        if (FMouseDownBlank) {
            FSelEnd = p;
            FDrawSelectionRect = true;
            // Painted at once: the band's membership is worked out while painting and
            // must be current when the button is released.
            repaint();
        } else {
            // The press ends here, as if released at this point; then the drag runs.
            if (FMouseButton == Qt::LeftButton && rect().contains(p) && OnClick)
                OnClick(this);
            if (!self)
                return;
            // MouseUp clears FMouseDownFlag, so only the first move after pressing on an item
            // starts a drag; each step checks whether a handler destroyed the list.
            MouseUp(FMouseButton, event->modifiers(), X, Y);
            if (!self)
                return;
            StartListDrag();
            if (!self)
                return;
            update();
        }
    } else {
        // With no button held, the item under the pointer becomes the move-selected one and shows
        // its button.
        if (TPtListItem *item = GetItemByPos(X, Y, FItemSection))
            item->SetMoveSelected(true);
        else if (FMoveSelectedItem)
            FMoveSelectedItem->SetMoveSelected(false);
    }
    if (OnMouseMove)
        OnMouseMove(this, event->modifiers(), X, Y);
}

void TPtListview::StartListDrag() {
    bool defaultDrag = true;
    if (OnStartDrag)
        OnStartDrag(this, defaultDrag);
    if (!defaultDrag)
        return;
    // Nothing in the program accepts it; the drag only shows that items can be dragged.
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("application/x-lumafinch-listview"), QByteArray());
    drag->setMimeData(mime);
    // exec blocks until the drag ends.
    drag->exec(Qt::MoveAction);
}

void TPtListview::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    QPointer<TPtListview> self(this);
    // The click comes before the release handling, so it sees the press's selection.
    if (event->button() == Qt::LeftButton && FMouseDownFlag && rect().contains(p) && OnClick)
        OnClick(this);
    if (!self)
        return;
    MouseUp(event->button(), event->modifiers(), p.x(), p.y());
    event->accept();
}

void TPtListview::wheelEvent(QWheelEvent *event) {
    const QPoint delta = event->angleDelta();
    const QPoint p = event->position().toPoint();
    event->accept();
    // OnMouseWheel hears every wheel event first, even without a scroll bar.
    if (OnMouseWheel)
        OnMouseWheel(this, event->modifiers(), delta.y(), p.x(), p.y());
    if (!FScrollBar)
        return;
    // Sideways scrolling comes as a wheel event without vertical delta, and touchpads
    // mark the start and end of a gesture with events that carry none at all: neither is
    // a turn of the wheel toward the user.
    if (delta.y() == 0 && (delta.x() != 0 || event->phase() != Qt::NoScrollPhase))
        return;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // Any upward delta, whatever its size, scrolls by a third of the item width, for example 33
    // pixels at width 100. With Ctrl it grows or shrinks the items by one pixel instead, within
    // SetItemWidth's 60..300.
    if (delta.y() > 0) {
        if (ctrl)
            SetItemWidth(ItemWidth() + 1);
        else
            SetScrollPosition(ScrollPosition() - ItemWidth() / 3);
    } else {
        if (ctrl)
            SetItemWidth(ItemWidth() - 1);
        else
            SetScrollPosition(ScrollPosition() + ItemWidth() / 3);
    }
    update();
}

void TPtListview::keyPressEvent(QKeyEvent *event) {
    int key = event->key();
    // OnKeyDown sees each key before anything else. Ctrl+A and the navigation keys are consumed,
    // and the rest go to QWidget.
    if (OnKeyDown)
        OnKeyDown(this, key, event->modifiers());
    if (key == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
        SelectAll();
        event->accept();
        return;
    }
    if (NavigationKey(key, event->modifiers())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Moves through ShownItems, the order items appear section by section. Only keys without modifiers
// (the keypad flag is ignored) and Ctrl+Space are handled. Moves clamp at the ends, so Down from
// the last row goes to the last shown item. With no focused item shown, each movement key goes to
// the first item, and the action keys do nothing.
bool TPtListview::NavigationKey(int aKey, Qt::KeyboardModifiers aShift) {
    const Qt::KeyboardModifiers mods = aShift & ~Qt::KeypadModifier;
    const QList<TPtListItem *> shown = ShownItems();
    if (shown.isEmpty())
        return false;
    const int at = int(shown.indexOf(FFocusedItem));
    const auto moveTo = [&](int to) {
        SetFocusedItem(shown.at(std::clamp(to, 0, int(shown.size()) - 1)));
        return true;
    };
    // Up and down go a row of the focused item's section; left and right one item.
    int columns = 1;
    if (at >= 0) {
        if (const TPtSection *s = FSections->GetSection(FFocusedItem->FSectionIndex))
            columns = std::max(s->ColCount(), 1);
    }
    if (mods != Qt::NoModifier && !(mods == Qt::ControlModifier && aKey == Qt::Key_Space))
        return false;
    switch (aKey) {
    case Qt::Key_Left:
        return moveTo(at < 0 ? 0 : at - 1);
    case Qt::Key_Right:
        return moveTo(at < 0 ? 0 : at + 1);
    case Qt::Key_Up:
        // For example, with 4 columns and the focus at position 5, Up goes to 1.
        return moveTo(at < 0 ? 0 : at - columns);
    case Qt::Key_Down:
        return moveTo(at < 0 ? 0 : at + columns);
    case Qt::Key_Home:
        return moveTo(0);
    case Qt::Key_End:
        return moveTo(int(shown.size()) - 1);
    default:
        break;
    }
    if (at < 0)
        return false;
    TPtListItem *item = FFocusedItem;
    switch (aKey) {
    case Qt::Key_Space:
        // Ctrl+Space toggles in multi-select mode; plain Space, or Ctrl+Space otherwise, selects
        // only this item and clicks it.
        if (FMultiSelected && mods == Qt::ControlModifier) {
            item->SetSelected(!FMultiSelectedItems.contains(item->Key()));
            update();
            return true;
        }
        ClickItem(item);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        // Scrolled into view first, so an edit handler finds the item's rectangles current;
        // without a handler the key acts as Space.
        MakeVisible(item);
        if (OnItemEdit)
            OnItemEdit(item);
        else
            ClickItem(item);
        return true;
    case Qt::Key_Delete:
        // Delete acts only when the item shows a button and a handler exists; otherwise the key
        // goes on to QWidget.
        if (item->FDrawButton && OnItemButtonClick) {
            // The handler may delete the item (the pages' delete mark does) or ask first.
            OnItemButtonClick(item);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TPtListview::ClickItem(TPtListItem *aItem) {
    SelectItem(aItem);
    // As a click does: the pages act on the item now selected.
    if (OnClick)
        OnClick(this);
}

void TPtListview::SelectItem(TPtListItem *aItem) {
    if (FItems->IndexOf(aItem) < 0)
        return;
    // In multi-select mode the whole multi-selection is dropped, so the item ends as the only
    // selected one and the focused one.
    if (FMultiSelected) {
        ClearSelection();
        FMultiSelectedItems.clear();
    }
    aItem->SetSelected(true);
    SetFocusedItem(aItem);
    update();
}

void TPtListview::SetFocusedItem(TPtListItem *aItem) {
    if (FItems->IndexOf(aItem) < 0)
        return;
    // Runs even when focus does not move, so Home on the item already focused still scrolls it
    // into view.
    MakeVisible(aItem);
    if (FFocusedItem == aItem)
        return;
    FFocusedItem = aItem;
    update();
    AccessibleFocusChanged();
}

void TPtListview::MakeVisible(TPtListItem *aItem) {
    // Works from the grid cell rather than the painted rectangles, so it also reaches an item that
    // has never been painted.
    const QRect cell = ItemCellRect(aItem);
    if (cell.isEmpty())
        return;
    int offset = FSections->OffsetY();
    // The caption below a picture belongs to the item too.
    const int bottom = RectBottom(cell) + (FDispose == DImageView ? FItemSpaceHeight : 0);
    // For example, height 400, a cell bottom of 450 and a gap of 10 in image view give a bottom of
    // 460, so the offset changes by 400 - 460 - 10 = -70.
    if (cell.y() < 0)
        offset = offset - cell.y() + 10;
    else if (bottom > height())
        offset = offset + height() - bottom - 10;
    else
        return;
    // Clamped to the scroll range. With a bar the change goes through setValue and therefore
    // ScrollBarChange; without one the offset is set here.
    offset = std::clamp(offset, -MaxScrollOffset(), 0);
    if (FScrollBar) {
        SetScrollPosition(-offset);
    } else {
        FSections->SetOffsetY(offset);
        if (OnOffsetChanged)
            OnOffsetChanged(this, FSections->OffsetY());
    }
    // Painted at once, so the item's rectangles are current for whoever edits it next.
    if (isVisible())
        repaint();
    else
        update();
}

QList<TPtListItem *> TPtListview::ShownItems() const {
    QList<TPtListItem *> shown;
    for (int k = 0; k < FSections->Count(); ++k) {
        const TPtSection *section = FSections->GetSection(k);
        // Sections and entries are taken in order; an item listed twice appears once, at its first
        // place, and indexes without an item are skipped.
        for (qint32 entry : section->Items()) {
            if (TPtListItem *item = FItems->GetItem(entry); item && !shown.contains(item))
                shown.append(item);
        }
    }
    return shown;
}

QRect TPtListview::ItemCellRect(const TPtListItem *aItem) const {
    const int index = FItems->IndexOf(aItem);
    if (index < 0)
        return {};
    for (int k = 0; k < FSections->Count(); ++k) {
        const TPtSection *section = FSections->GetSection(k);
        // The cell in the first section that lists the item; empty when no section lists it.
        const int entry = section->IndexOf(index);
        if (entry >= 0)
            return section->GetCellRect(entry);
    }
    return {};
}

QString TPtListview::ItemAccessibleName(const TPtListItem *aItem) {
    if (!aItem)
        return {};
    // The item's own accessible name first, then the caption with whitespace collapsed, then the
    // file's name.
    if (!aItem->AccessibleName().isEmpty())
        return aItem->AccessibleName();
    QString name = aItem->Caption().simplified();
    if (name.isEmpty())
        name = QFileInfo(aItem->FileName()).fileName();
    return name;
}

QString TPtListview::ItemAccessibleDescription(const TPtListItem *aItem) const {
    if (!aItem)
        return {};
    if (!aItem->AccessibleDescription().isEmpty())
        return aItem->AccessibleDescription();
    QStringList parts;
    if (aItem->DisplayDescription())
        parts << aItem->Description().simplified();
    // The extension is described only in rows view, the only view that draws it; empty parts are
    // dropped before joining.
    if (FDisplayExtension && FDispose == DListView)
        parts << aItem->Extension().simplified();
    parts.removeAll(QString());
    return parts.join(u' ');
}

QString TPtListview::AccessibleListName() const {
    for (int k = 0; k < FSections->Count(); ++k) {
        // The first non-empty section caption names the list.
        const QString caption = FSections->GetSection(k)->Caption().simplified();
        if (!caption.isEmpty())
            return caption;
    }
    return {};
}

QAccessibleInterface *TPtListview::ItemAccessibleInterface(TPtListItem *aItem) {
    // Interfaces are made on demand, registered once per item and found again by id; an id whose
    // interface Qt no longer has gets a new one. None is given while destroying or for items
    // outside the list.
    if (FDestroying || FItems->IndexOf(aItem) < 0)
        return nullptr;
    if (const auto found = FAccessibleIds.constFind(aItem); found != FAccessibleIds.constEnd()) {
        if (QAccessibleInterface *iface = QAccessible::accessibleInterface(found.value()))
            return iface;
    }
    // From the first item someone looks at on, changes are announced against the items
    // shown now.
    if (FAccessibleIds.isEmpty() && FAccessibleShown.isEmpty())
        FAccessibleShown = ShownItems();
    auto *iface = new TPtListItemAccessible(this, aItem);
    FAccessibleIds.insert(aItem, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

namespace {

TPtAccessibleEventSink &EventSink() {
    // A function-local static, so the sink exists on first use.
    static TPtAccessibleEventSink sink;
    return sink;
}

void Announce(QAccessibleEvent *event) {
    // A set sink receives every announcement in place of QAccessible::updateAccessibility.
    if (EventSink())
        EventSink()(event);
    else
        QAccessible::updateAccessibility(event);
}

} // namespace

TPtAccessibleEventSink PtListviewSetAccessibleEventSink(TPtAccessibleEventSink aSink) {
    // Returns the previous sink so the caller can put it back.
    TPtAccessibleEventSink old = std::move(EventSink());
    EventSink() = std::move(aSink);
    return old;
}

bool TPtListview::AccessibleListening() const {
    // Events are built only while a client or a sink listens, and never during destruction.
    return !FDestroying && (QAccessible::isActive() || EventSink());
}

void TPtListview::AccessibleItemEvent(TPtListItem *aItem, QAccessible::Event aType) {
    // Only items currently shown are announced.
    if (!AccessibleListening() || !ShownItems().contains(aItem))
        return;
    if (QAccessibleInterface *iface = ItemAccessibleInterface(aItem)) {
        QAccessibleEvent event(iface, aType);
        Announce(&event);
    }
}

void TPtListview::AccessibleSelectionChanged(TPtListItem *aItem) {
    if (!AccessibleListening())
        return;
    // The child index is the item's place in ShownItems.
    const int index = int(ShownItems().indexOf(aItem));
    if (index < 0)
        return;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent state(this, changed);
    state.setChild(index);
    Announce(&state);
    // Without a selection interface the list reports which child it is about.
    QAccessibleEvent event(this, aItem->FSelected ? QAccessible::SelectionAdd
                                                  : QAccessible::SelectionRemove);
    event.setChild(index);
    Announce(&event);
}

void TPtListview::AccessibleFocusChanged() {
    // Sent only while the list has keyboard focus.
    if (!AccessibleListening() || !hasFocus())
        return;
    const int index = int(ShownItems().indexOf(FFocusedItem));
    if (index < 0)
        return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(index);
    Announce(&event);
}

void TPtListview::AccessibleItemGone(TPtListItem *aItem) {
    const auto found = FAccessibleIds.find(aItem);
    // The item leaves the last announced list even if it never had an interface.
    FAccessibleShown.removeAll(aItem);
    if (found == FAccessibleIds.end())
        return;
    const QAccessible::Id id = found.value();
    const bool listening = AccessibleListening();
    FAccessibleIds.erase(found);
    if (listening) {
        if (QAccessibleInterface *iface = QAccessible::accessibleInterface(id)) {
            // Announced while the interface still exists; the id is then deleted whether or not
            // anyone listened.
            QAccessibleEvent event(iface, QAccessible::ObjectDestroyed);
            Announce(&event);
        }
    }
    QAccessible::deleteAccessibleInterface(id);
}

// Compares the shown items with the last announced ones: items gone get destroyed events and new
// ones created events, then a single reorder event follows. Nothing is sent when the two lists
// match.
void TPtListview::AccessibleShownChanged() {
    if (!AccessibleListening())
        return;
    const QList<TPtListItem *> now = ShownItems();
    if (now == FAccessibleShown)
        return;
    const QList<TPtListItem *> before = FAccessibleShown;
    for (TPtListItem *item : before) {
        if (!now.contains(item))
            AccessibleItemGone(item);
    }
    FAccessibleShown = now;
    for (TPtListItem *item : now) {
        if (before.contains(item))
            continue;
        if (QAccessibleInterface *iface = ItemAccessibleInterface(item)) {
            QAccessibleEvent event(iface, QAccessible::ObjectCreated);
            Announce(&event);
        }
    }
    // The order may have changed too.
    QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
    Announce(&reorder);
}

void TPtListview::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    update();
    // The list's own focus event has gone out; the item a screen reader reads is this.
    AccessibleFocusChanged();
}

void TPtListview::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}

// Puts the list and a 19-pixel vertical bar side by side in the panel, with the list taking the
// stretch. The bar starts hidden; once the caller hands it to SetScrollBar, UpdateScrollBar shows
// it when there is something to scroll.
QScrollBar *PtListviewInPanel(TPtListview *list, QWidget *panel, const QString &barName) {
    auto *bar = new QScrollBar(Qt::Vertical, panel);
    bar->setObjectName(barName);
    bar->setFixedWidth(19);
    bar->hide();
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(list, 1);
    layout->addWidget(bar);
    return bar;
}
