// Draws the pictures the wizard's pages show (data/res/*.png):
//   drawres OUTDIR
// The choice page's four pictures are 128 x 128 (coloured while the pointer is
// over them, grey otherwise); the list pictures (the add tiles and the video
// icon) fit the list's default item box of 100 x 100, so they are shown 1:1.
// The accounts list's pictures are 60 x 60, its item size: "user.png" the
// add-account item (the add tile with a person below the plus),
// "user_icon.png" an account without a picture of its own (a person on a soft
// blue card).
// Backgrounds are transparent and every shape carries its own fill and a dark
// outline, so the pictures read on light and dark skins alike.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

// Every picture is drawn on a 100-unit square, scaled to the output size.
QImage Canvas(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void Begin(QPainter &p, int size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(size / 100.0, size / 100.0);
}

void Shadow(QPainter &p, const QRectF &r, qreal radius) {
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 22));
        p.drawRoundedRect(r.translated(0.6 * i, 1.0 * i), radius + 0.5 * i, radius + 0.5 * i);
    }
}

// A landscape photo in a white frame: sky, sun, two hills.
void Photo(QPainter &p, const QRectF &r, qreal angle) {
    p.save();
    p.translate(r.center());
    p.rotate(angle);
    const QRectF f(-r.width() / 2, -r.height() / 2, r.width(), r.height());
    Shadow(p, f, 3);
    p.setPen(QPen(QColor(0x55, 0x60, 0x6e), 1.2));
    p.setBrush(QColor(0xfb, 0xfb, 0xfb));
    p.drawRoundedRect(f, 3, 3);

    const QRectF pic = f.adjusted(5, 5, -5, -5);
    QPainterPath clip;
    clip.addRoundedRect(pic, 1.5, 1.5);
    p.setClipPath(clip);
    QLinearGradient sky(pic.topLeft(), pic.bottomLeft());
    sky.setColorAt(0, QColor(0x3d, 0x9b, 0xe9));
    sky.setColorAt(1, QColor(0xa8, 0xdc, 0xfa));
    p.setPen(Qt::NoPen);
    p.fillRect(pic, sky);
    p.setBrush(QColor(0xff, 0xc8, 0x2e));
    const qreal s = pic.height() * 0.2;
    p.drawEllipse(QPointF(pic.right() - pic.width() * 0.25, pic.top() + pic.height() * 0.28), s, s);
    QPainterPath back;
    back.moveTo(pic.left(), pic.bottom());
    back.lineTo(pic.left() + pic.width() * 0.35, pic.top() + pic.height() * 0.38);
    back.lineTo(pic.left() + pic.width() * 0.7, pic.bottom());
    back.closeSubpath();
    p.setBrush(QColor(0x2f, 0x8f, 0x4e));
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(pic.left() + pic.width() * 0.3, pic.bottom());
    front.lineTo(pic.left() + pic.width() * 0.68, pic.top() + pic.height() * 0.55);
    front.lineTo(pic.right(), pic.top() + pic.height() * 0.8);
    front.lineTo(pic.right(), pic.bottom());
    front.closeSubpath();
    p.setBrush(QColor(0x4c, 0xb8, 0x63));
    p.drawPath(front);
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(pic, 1.5, 1.5);
    p.restore();
}

// A strip of film with a play button on its frame.
void Film(QPainter &p, const QRectF &r) {
    Shadow(p, r, 5);
    p.setPen(QPen(QColor(0x1c, 0x21, 0x29), 1.2));
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, QColor(0x3a, 0x42, 0x50));
    body.setColorAt(1, QColor(0x26, 0x2c, 0x36));
    p.setBrush(body);
    p.drawRoundedRect(r, 5, 5);

    // Sprocket holes along the top and bottom edges.
    const qreal band = r.height() * 0.16;
    const int holes = 6;
    const qreal pitch = r.width() / holes;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf2, 0xf4, 0xf7));
    for (int i = 0; i < holes; ++i) {
        const qreal x = r.left() + pitch * i + pitch * 0.28;
        p.drawRoundedRect(QRectF(x, r.top() + band * 0.28, pitch * 0.44, band * 0.44), 1, 1);
        p.drawRoundedRect(QRectF(x, r.bottom() - band * 0.72, pitch * 0.44, band * 0.44), 1, 1);
    }

    // The frame, and a play button on it.
    const QRectF frame = r.adjusted(5, band, -5, -band);
    QLinearGradient fill(frame.topLeft(), frame.bottomRight());
    fill.setColorAt(0, QColor(0xee, 0x5a, 0x52));
    fill.setColorAt(1, QColor(0xc2, 0x35, 0x4a));
    p.setBrush(fill);
    p.drawRoundedRect(frame, 2, 2);
    const QPointF c = frame.center();
    const qreal k = frame.height() * 0.3;
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawEllipse(c, k, k);
    QPainterPath play;
    play.moveTo(c.x() - k * 0.32, c.y() - k * 0.52);
    play.lineTo(c.x() + k * 0.58, c.y());
    play.lineTo(c.x() - k * 0.32, c.y() + k * 0.52);
    play.closeSubpath();
    p.setBrush(QColor(0xc2, 0x35, 0x4a));
    p.drawPath(play);
}

// The add tile: a dashed drop area with a round plus, and a small glyph of
// what is added below it.
template <typename Glyph> QImage AddTile(int size, Glyph glyph) {
    QImage img = Canvas(size);
    QPainter p(&img);
    Begin(p, size);
    QPen dash(QColor(0x6b, 0x7b, 0x8f), 2.0, Qt::CustomDashLine, Qt::RoundCap);
    dash.setDashPattern({3.0, 2.5});
    p.setPen(dash);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawRoundedRect(QRectF(4, 4, 92, 92), 9, 9);
    glyph(p);
    const QPointF c(50, 38);
    p.setPen(QPen(QColor(0x1f, 0x5f, 0xa8), 1.2));
    QLinearGradient g(c - QPointF(0, 17), c + QPointF(0, 17));
    g.setColorAt(0, QColor(0x4a, 0x9a, 0xe8));
    g.setColorAt(1, QColor(0x27, 0x6f, 0xc4));
    p.setBrush(g);
    p.drawEllipse(c, 17, 17);
    p.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-8, 0), c + QPointF(8, 0));
    p.drawLine(c + QPointF(0, -8), c + QPointF(0, 8));
    return img;
}

// Grey twin of a picture: luminance only, softened toward mid-grey, alpha kept.
QImage Gray(const QImage &src) {
    QImage img = src.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            const int l = qGray(c);
            const int v = 70 + l * 150 / 255;
            line[x] = qRgba(v, v, v, qAlpha(c));
        }
    }
    return img;
}

QImage PicChoice() {
    QImage img = Canvas(128);
    QPainter p(&img);
    Begin(p, 128);
    Photo(p, QRectF(10, 20, 66, 52), -9);
    Photo(p, QRectF(22, 28, 70, 56), 6);
    return img;
}

QImage VideoChoice() {
    QImage img = Canvas(128);
    QPainter p(&img);
    Begin(p, 128);
    p.translate(50, 50);
    p.rotate(-6);
    p.translate(-50, -50);
    Film(p, QRectF(10, 22, 80, 56));
    return img;
}

// The thumbnail of every video: a 4:3 frame filled by the film, so the list's
// shadow hugs it as it hugs a photo.
QImage VideoIcon() {
    QImage img(100, 75, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Film(p, QRectF(0.5, 0.5, 99, 74));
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

QImage AccountIcon() {
    QImage img = Canvas(60);
    QPainter p(&img);
    Begin(p, 60);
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
    return img;
}

// The album page's two pictures, album.png and justonwall.png: 60 x 60, the
// album list's item size, so they are shown 1:1.
namespace albums {

constexpr int kSize = 60;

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
    QImage img = Canvas(kSize);
    QPainter p(&img);
    Begin(p, kSize);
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
    QImage img = Canvas(kSize);
    QPainter p(&img);
    Begin(p, kSize);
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

} // namespace albums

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
        std::fprintf(stderr, "usage: drawres OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    const QImage pic = PicChoice();
    const QImage video = VideoChoice();
    const QImage drag = AddTile(100, [](QPainter &p) { Photo(p, QRectF(33, 62, 34, 26), 0); });
    const QImage dragVideo = AddTile(100, [](QPainter &p) { Film(p, QRectF(31, 63, 38, 25)); });
    const QImage addAccount = AddTile(60, [](QPainter &p) {
        Person(p, 50, 60, 0.46, QColor(0xc9, 0xd3, 0xdf), QColor(0x93, 0xa3, 0xb6));
    });
    bool ok = Save(pic, dir, "pic.png") && Save(Gray(pic), dir, "pic_gray.png") &&
              Save(video, dir, "video.png") && Save(Gray(video), dir, "video_gray.png") &&
              Save(drag, dir, "drag.png") && Save(dragVideo, dir, "drag_video.png") &&
              Save(VideoIcon(), dir, "video_icon.png") && Save(addAccount, dir, "user.png") &&
              Save(AccountIcon(), dir, "user_icon.png") &&
              Save(albums::Album(), dir, "album.png") &&
              Save(albums::Wall(), dir, "justonwall.png");
    return ok ? 0 : 1;
}
