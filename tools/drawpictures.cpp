// drawpictures: draws the program's own pictures (the about window's logo and
// the splash window) so they can be remade at any time.
//
// Usage: drawpictures OUTPUT_FOLDER
// (writes about.png, update.png, the same logo for the update window, and
// splash.png)

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// The shared palette: kNight and kTeal are the ends of the background gradient, kGold fills the
// finch's body and the gold rules, and kAmber fills its tail and wing.
const QColor kNight(20, 42, 82);
const QColor kTeal(28, 128, 140);
const QColor kGold(247, 196, 64);
const QColor kAmber(236, 140, 46);

// The finch: a round body, a raised tail, a wing and a short beak, facing
// right, inside a box of the given size at the origin.
void DrawFinch(QPainter &p, const QRectF &box) {
    // The finch is drawn on a 100-unit square, and s maps that square onto the box. A 78-pixel box
    // gives s = 0.78, so the beak tip at x = 100 lands at box.left() + 78. Only the width is used,
    // so a box that is not square draws a square of its width. The save/restore pair keeps this
    // transform out of the caller's painter.
    const double s = box.width() / 100.0;
    p.save();
    p.translate(box.topLeft());
    p.scale(s, s);

    // The tail comes first so that the body painted next covers its base at (30, 58) and (38, 46).
    QPainterPath tail;
    tail.moveTo(30, 58);
    tail.cubicTo(14, 50, 6, 38, 2, 26);
    tail.cubicTo(14, 34, 26, 40, 38, 46);
    tail.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawPath(tail);

    // The focal point (64, 38) lies above and right of the centre (58, 46), so the brightest spot
    // falls on the upper right. The head reuses this brush, so body and head share one gradient.
    QRadialGradient body(QPointF(58, 46), 40, QPointF(64, 38));
    body.setColorAt(0, kGold.lighter(125));
    body.setColorAt(1, kGold.darker(108));
    p.setBrush(body);
    p.drawEllipse(QPointF(56, 54), 30, 26);
    p.drawEllipse(QPointF(74, 36), 17, 16); // head

    QPainterPath wing;
    wing.moveTo(40, 50);
    wing.cubicTo(52, 40, 68, 46, 72, 58);
    wing.cubicTo(60, 70, 46, 68, 40, 50);
    p.setBrush(kAmber);
    p.drawPath(wing);

    QPainterPath beak;
    beak.moveTo(88, 32);
    beak.lineTo(100, 38);
    beak.lineTo(88, 43);
    beak.closeSubpath();
    p.setBrush(QColor(60, 48, 40));
    p.drawPath(beak);

    // The white highlight must be painted after the dark pupil, offset up and right, or the pupil
    // would cover it.
    p.setBrush(QColor(25, 25, 35));
    p.drawEllipse(QPointF(79, 33), 3.2, 3.2);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(80, 32), 1.1, 1.1);

    // The legs on a twig.
    p.setPen(QPen(QColor(60, 48, 40), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(54, 78), QPointF(52, 88));
    p.drawLine(QPointF(64, 78), QPointF(66, 88));
    p.setPen(QPen(QColor(120, 84, 50), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(30, 90), QPointF(92, 87));
    p.restore();
}

// Soft circles of light, the "luma" of the name.
void DrawGlow(QPainter &p, const QPointF &centre, double radius, int alpha) {
    // The gradient fades from alpha at the centre to fully transparent at the radius, so the
    // ellipse's edge leaves no visible ring.
    QRadialGradient g(centre, radius);
    g.setColorAt(0, QColor(255, 236, 170, alpha));
    g.setColorAt(1, QColor(255, 236, 170, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, radius, radius);
}

QFont Font(double pixels, QFont::Weight weight) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // The size is truncated to whole pixels: DrawName's nameSize / 2 gives 15 for a 30-pixel name
    // and 19 for 38.
    f.setPixelSize(int(pixels));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void DrawBackground(QPainter &p, const QRectF &r) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, kNight);
    g.setColorAt(1, kTeal);
    p.fillRect(r, g);
}

// The name in two lines: "Lumafinch" at nameSize pixels from top-left, and
// "for Facebook" below it.
void DrawName(QPainter &p, const QPointF &at, double nameSize, double width) {
    p.setPen(Qt::white);
    p.setFont(Font(nameSize, QFont::Bold));
    // The first line's box is nameSize * 1.33 high, and the second line starts right below it. For
    // About (30 at y 14), the name spans y 14 to 53.9, and "for Facebook" sits at 15 pixels in a
    // box from 53.9 to 76.4.
    p.drawText(QRectF(at.x(), at.y(), width, nameSize * 1.33), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Lumafinch"));
    p.setPen(QColor(214, 232, 240));
    p.setFont(Font(nameSize / 2, QFont::Normal));
    p.drawText(QRectF(at.x() + 2, at.y() + nameSize * 1.33, width, nameSize * 0.75),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("for Facebook"));
}

QImage About() {
    // The image is never filled, but DrawBackground paints the whole rect with opaque colours. The
    // glows, finch and name are then layered over it in that order.
    QImage image(420, 96, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawBackground(p, image.rect());
    DrawGlow(p, QPointF(370, 10), 90, 60);
    DrawGlow(p, QPointF(48, 48), 46, 70);
    DrawFinch(p, QRectF(10, 6, 78, 78));
    DrawName(p, QPointF(100, 14), 30, 310);
    // A thin gold rule along the bottom.
    p.fillRect(QRectF(0, 93, 420, 3), kGold);
    return image;
}

QImage Splash() {
    const QSize size(450, 250);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The image is cleared to transparent because only the card and its shadow are drawn, so the
    // corners around the rounded card stay clear.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QRectF card(10, 8, 430, 230);
    // A soft shadow under the card.
    for (int i = 8; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        // The eight translucent layers stack, each i larger on every side and 3 lower, so the
        // shadow darkens toward the card. The largest spans x 2 to 448 and reaches y 249, inside
        // the 450 x 250 image.
        p.drawRoundedRect(card.adjusted(-i, -i + 3, i, i + 3), 18 + i, 18 + i);
    }
    QPainterPath shape;
    shape.addRoundedRect(card, 18, 18);
    p.save();
    // The clip keeps the background, glows and gold rule inside the rounded corners; the restore
    // at 420 lifts it before the outline is drawn.
    p.setClipPath(shape);
    DrawBackground(p, card);
    DrawGlow(p, QPointF(120, 110), 120, 80);
    DrawGlow(p, QPointF(420, 20), 110, 50);
    DrawFinch(p, QRectF(36, 36, 150, 150));
    DrawName(p, QPointF(196, 58), 38, 240);
    p.setPen(QColor(190, 214, 226));
    p.setFont(Font(12, QFont::Normal));
    p.drawText(QRectF(198, 150, 230, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("Your photos and videos, on their way."));
    // Starting up: three dots.
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        // Alpha steps 255, 185, 115 across dots placed 16 units apart from x 206.
        p.setBrush(QColor(247, 196, 64, 255 - i * 70));
        p.drawEllipse(QPointF(206 + i * 16, 206), 4, 4);
    }
    p.fillRect(QRectF(card.left(), card.bottom() - 4, card.width(), 4), kGold);
    p.restore();
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset places the 1-pixel pen on whole pixels along the card's edge.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    return image;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawpictures OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The result of mkpath is ignored; a folder that cannot be made shows up as a failed save
    // below.
    QDir().mkpath(out.path());
    // About() is drawn twice, so about.png and update.png are the same picture. The && chain stops
    // at the first failed save and leaves later files unwritten, and main then returns 1, whereas
    // bad usage returns 2.
    const bool ok = About().save(out.filePath(QStringLiteral("about.png")), "PNG") &&
                    About().save(out.filePath(QStringLiteral("update.png")), "PNG") &&
                    Splash().save(out.filePath(QStringLiteral("splash.png")), "PNG");
    if (!ok)
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
    return ok ? 0 : 1;
}
