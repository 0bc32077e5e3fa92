// Draws the accounts page's pictures into data/res:
//   drawaccounts OUTDIR
// "user.png" is the add-account item (a person with a round plus in a dashed
// frame), "user_icon.png" an account without a picture of its own (a person on
// a soft blue card). Both are 60 x 60, the accounts list's item size, drawn on
// a 100-unit square with their own fills and dark outlines on a transparent
// background, in the colours of the wizard's other pictures.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cstdio>

namespace {

constexpr int kSize = 60;

QImage Canvas(QPainter &p, QImage &img) {
    img = QImage(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kSize / 100.0, kSize / 100.0);
    return img;
}

// Head and shoulders, centred on cx, the head's top at top, scale k.
void Person(QPainter &p, qreal cx, qreal top, qreal k, const QColor &light, const QColor &dark) {
    p.setPen(QPen(QColor(0x3a, 0x4a, 0x5e), 1.4));
    QLinearGradient g(QPointF(cx, top), QPointF(cx, top + 60 * k));
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setBrush(g);
    QPainterPath body;
    body.moveTo(cx - 27 * k, top + 62 * k);
    body.cubicTo(cx - 27 * k, top + 40 * k, cx - 16 * k, top + 34 * k, cx, top + 34 * k);
    body.cubicTo(cx + 16 * k, top + 34 * k, cx + 27 * k, top + 40 * k, cx + 27 * k, top + 62 * k);
    body.closeSubpath();
    p.drawPath(body);
    p.drawEllipse(QPointF(cx, top + 17 * k), 14 * k, 15 * k);
}

QImage AddAccount() {
    QImage img;
    QPainter p;
    Canvas(p, img);
    QPen dash(QColor(0x6b, 0x7b, 0x8f), 2.2, Qt::CustomDashLine, Qt::RoundCap);
    dash.setDashPattern({3.0, 2.5});
    p.setPen(dash);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawRoundedRect(QRectF(4, 4, 92, 92), 12, 12);
    Person(p, 44, 20, 1.0, QColor(0xc9, 0xd3, 0xdf), QColor(0x93, 0xa3, 0xb6));
    // The plus badge, as on the other add tiles.
    const QPointF c(70, 68);
    p.setPen(QPen(QColor(0x1f, 0x5f, 0xa8), 1.4));
    QLinearGradient g(c - QPointF(0, 16), c + QPointF(0, 16));
    g.setColorAt(0, QColor(0x4a, 0x9a, 0xe8));
    g.setColorAt(1, QColor(0x27, 0x6f, 0xc4));
    p.setBrush(g);
    p.drawEllipse(c, 16, 16);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-7.5, 0), c + QPointF(7.5, 0));
    p.drawLine(c + QPointF(0, -7.5), c + QPointF(0, 7.5));
    p.end();
    return img;
}

QImage AccountIcon() {
    QImage img;
    QPainter p;
    Canvas(p, img);
    const QRectF card(4, 4, 92, 92);
    p.setPen(QPen(QColor(0x55, 0x60, 0x6e), 1.4));
    QLinearGradient bg(card.topLeft(), card.bottomLeft());
    bg.setColorAt(0, QColor(0xd6, 0xe9, 0xfa));
    bg.setColorAt(1, QColor(0xa8, 0xcc, 0xf0));
    p.setBrush(bg);
    p.drawRoundedRect(card, 10, 10);
    QPainterPath clip;
    clip.addRoundedRect(card.adjusted(1, 1, -1, -1), 9, 9);
    p.setClipPath(clip);
    Person(p, 50, 22, 1.3, QColor(0xf4, 0xf7, 0xfb), QColor(0xc3, 0xcf, 0xdc));
    p.end();
    return img;
}

bool Save(const QImage &img, const QString &dir, const char *name) {
    const QString path = dir + u'/' + QString::fromLatin1(name);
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
        std::fprintf(stderr, "usage: drawaccounts OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    return Save(AddAccount(), dir, "user.png") && Save(AccountIcon(), dir, "user_icon.png") ? 0 : 1;
}
