// Draws the album page's two pictures (data/res/album.png, justonwall.png):
//   drawalbums OUTDIR
// Both are 60 x 60, the album list's item size, so they are shown 1:1. Like the
// other list pictures they have a transparent background, and every shape
// carries its own fill and a dark outline.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cstdio>

namespace {

constexpr int kSize = 60;

void Canvas(QPainter &p, QImage &img) {
    img = QImage(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kSize / 100.0, kSize / 100.0);
}

void Shadow(QPainter &p, const QRectF &r, qreal radius) {
    p.setPen(Qt::NoPen);
    for (int i = 3; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 24));
        p.drawRoundedRect(r.translated(0.8 * i, 1.2 * i), radius + 0.6 * i, radius + 0.6 * i);
    }
}

// A landscape print: white border, sky, sun and two hills.
void Print(QPainter &p, const QRectF &f, qreal angle) {
    p.save();
    p.translate(f.center());
    p.rotate(angle);
    const QRectF r(-f.width() / 2, -f.height() / 2, f.width(), f.height());
    Shadow(p, r, 3);
    p.setPen(QPen(QColor(0x55, 0x60, 0x6e), 2.0));
    p.setBrush(QColor(0xfb, 0xfb, 0xfb));
    p.drawRoundedRect(r, 3, 3);
    const QRectF pic = r.adjusted(6, 6, -6, -6);
    p.setClipRect(pic);
    QLinearGradient sky(pic.topLeft(), pic.bottomLeft());
    sky.setColorAt(0, QColor(0x3d, 0x9b, 0xe9));
    sky.setColorAt(1, QColor(0xa8, 0xdc, 0xfa));
    p.setPen(Qt::NoPen);
    p.fillRect(pic, sky);
    p.setBrush(QColor(0xff, 0xc8, 0x2e));
    p.drawEllipse(QPointF(pic.right() - pic.width() * 0.25, pic.top() + pic.height() * 0.3),
                  pic.height() * 0.17, pic.height() * 0.17);
    QPainterPath hills;
    hills.moveTo(pic.left(), pic.bottom());
    hills.lineTo(pic.left() + pic.width() * 0.38, pic.top() + pic.height() * 0.4);
    hills.lineTo(pic.left() + pic.width() * 0.62, pic.top() + pic.height() * 0.7);
    hills.lineTo(pic.left() + pic.width() * 0.8, pic.top() + pic.height() * 0.55);
    hills.lineTo(pic.right(), pic.bottom());
    hills.closeSubpath();
    p.setBrush(QColor(0x3f, 0xa8, 0x5a));
    p.drawPath(hills);
    p.restore();
}

// An album: a bound cover with two prints fanned out of it.
QImage Album() {
    QImage img;
    QPainter p;
    Canvas(p, img);
    Print(p, QRectF(24, 8, 60, 46), 9);
    Print(p, QRectF(14, 14, 60, 46), -6);
    const QRectF cover(10, 40, 80, 52);
    Shadow(p, cover, 5);
    p.setPen(QPen(QColor(0x1f, 0x3f, 0x73), 2.0));
    QLinearGradient g(cover.topLeft(), cover.bottomLeft());
    g.setColorAt(0, QColor(0x4a, 0x78, 0xc2));
    g.setColorAt(1, QColor(0x2b, 0x55, 0x9c));
    p.setBrush(g);
    p.drawRoundedRect(cover, 5, 5);
    // The spine's stitching and a label.
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.6, Qt::DashLine));
    p.drawLine(QPointF(20, 44), QPointF(20, 88));
    p.setPen(QPen(QColor(0x1f, 0x3f, 0x73), 1.2));
    p.setBrush(QColor(0xf4, 0xf1, 0xe6));
    p.drawRoundedRect(QRectF(34, 56, 42, 18), 3, 3);
    p.end();
    return img;
}

// Just on the wall: a post card with a picture and lines of text.
QImage Wall() {
    QImage img;
    QPainter p;
    Canvas(p, img);
    const QRectF card(8, 10, 84, 80);
    Shadow(p, card, 6);
    p.setPen(QPen(QColor(0x55, 0x60, 0x6e), 2.0));
    p.setBrush(QColor(0xfb, 0xfb, 0xfb));
    p.drawRoundedRect(card, 6, 6);
    // The poster's round picture and name line.
    p.setPen(QPen(QColor(0x1f, 0x5f, 0xa8), 1.2));
    p.setBrush(QColor(0x4a, 0x9a, 0xe8));
    p.drawEllipse(QPointF(22, 24), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8a, 0x96, 0xa6));
    p.drawRoundedRect(QRectF(34, 19, 40, 5), 2.5, 2.5);
    p.setBrush(QColor(0xc4, 0xcb, 0xd4));
    p.drawRoundedRect(QRectF(34, 27, 26, 4), 2, 2);
    // The posted photo.
    const QRectF photo(15, 38, 70, 44);
    QLinearGradient sky(photo.topLeft(), photo.bottomLeft());
    sky.setColorAt(0, QColor(0x3d, 0x9b, 0xe9));
    sky.setColorAt(1, QColor(0xa8, 0xdc, 0xfa));
    p.fillRect(photo, sky);
    p.setBrush(QColor(0xff, 0xc8, 0x2e));
    p.drawEllipse(QPointF(70, 50), 6, 6);
    QPainterPath hills;
    hills.moveTo(photo.left(), photo.bottom());
    hills.lineTo(40, 55);
    hills.lineTo(58, 72);
    hills.lineTo(70, 62);
    hills.lineTo(photo.right(), photo.bottom());
    hills.closeSubpath();
    p.setBrush(QColor(0x3f, 0xa8, 0x5a));
    p.drawPath(hills);
    p.setPen(QPen(QColor(0, 0, 0, 60), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(photo);
    p.end();
    return img;
}

bool Save(const QImage &img, const QString &dir, const char *name) {
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawalbums OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    return Save(Album(), dir, "album.png") && Save(Wall(), dir, "justonwall.png") ? 0 : 1;
}
