// Draws the program's icon at the sizes of the icon theme into a folder:
//   drawicon data/res/icons/hicolor
// writes <size>x<size>/apps/lumafinch.png. Each picture carries the text
// "X-Lumafinch-Integration", by which uninstalling recognises its own icons.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QImage Draw(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    // Rounded tile, blue from top to bottom.
    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, QColor(0x3f, 0x82, 0xf0));
    tile.setColorAt(1, QColor(0x1d, 0x4f, 0xb8));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);

    // A photo card: white frame, sky, hill and sun.
    const QRectF card(44, 64, 168, 128);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 14, 14);
    const QRectF pic = card.adjusted(14, 14, -14, -14);
    p.setBrush(QColor(0xcf, 0xe3, 0xff));
    p.drawRect(pic);
    p.setBrush(QColor(0xff, 0xc1, 0x3b));
    p.drawEllipse(QPointF(pic.right() - 26, pic.top() + 24), 13, 13);
    QPainterPath hill;
    hill.moveTo(pic.bottomLeft());
    hill.lineTo(pic.left() + 46, pic.top() + 44);
    hill.lineTo(pic.left() + 82, pic.bottom() - 26);
    hill.lineTo(pic.left() + 100, pic.top() + 60);
    hill.lineTo(pic.bottomRight());
    hill.closeSubpath();
    p.setBrush(QColor(0x2e, 0x9e, 0x5b));
    p.drawPath(hill);

    // The upload arrow in a round badge at the lower right.
    const QPointF c(190, 190);
    p.setBrush(QColor(0xff, 0x7a, 0x1a));
    p.setPen(QPen(Qt::white, 10));
    p.drawEllipse(c, 44, 44);
    QPainterPath arrow;
    arrow.moveTo(c.x(), c.y() - 27);
    arrow.lineTo(c.x() + 22, c.y() - 3);
    arrow.lineTo(c.x() + 8, c.y() - 3);
    arrow.lineTo(c.x() + 8, c.y() + 24);
    arrow.lineTo(c.x() - 8, c.y() + 24);
    arrow.lineTo(c.x() - 8, c.y() - 3);
    arrow.lineTo(c.x() - 22, c.y() - 3);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    p.end();
    img.setText(u"X-Lumafinch-Integration"_s, u"true"_s);
    return img;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: drawicon FOLDER\n", stderr);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = root + u"/%1x%1/apps"_s.arg(size);
        if (!QDir().mkpath(dir) || !Draw(size).save(dir + u"/lumafinch.png"_s, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
