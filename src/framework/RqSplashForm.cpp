#include "framework/RqSplashForm.h"

#include "framework/RqSettings.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {
QPointer<TfrmRqSplashForm> g_splash;
} // namespace

TfrmRqSplashForm::TfrmRqSplashForm(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmRqSplashForm"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(705, 478);
    FormCreate();
    // The main window taking the focus ends the splash.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
        if (focus && focus != windowHandle())
            PostClose();
    });
}

bool TfrmRqSplashForm::LoadPicture(const QString &fileName) {
    if (!QFileInfo::exists(fileName))
        return false;
    QImageReader reader(fileName);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return false;
    FImage = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return true;
}

void TfrmRqSplashForm::FormCreate() {
    const QString folder = GlobalSettings()->ConstDataPath();
    if (!LoadPicture(folder + QStringLiteral("oem.splash.png")) &&
        !LoadPicture(folder + QStringLiteral("res/images/splash.png"))) {
        PostClose();
        return;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 0, 0);
    // Halved toward zero, so a picture larger than the screen starts left of
    // or above it.
    setFixedSize(FImage.size());
    move(area.left() + (area.width() - FImage.width()) / 2,
         area.top() + (area.height() - FImage.height()) / 2);
    // Without a compositing window manager the transparent parts would show
    // black; the mask cuts them away there and costs nothing elsewhere.
    setMask(QBitmap::fromImage(FImage.createAlphaMask()));
}

void TfrmRqSplashForm::mouseReleaseEvent(QMouseEvent *) {
    PostClose();
}

void TfrmRqSplashForm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Where no window manager hands the focus to the main window, the splash
    // (always on top) would otherwise stay; it goes some seconds after the
    // event loop starts at the latest.
    QTimer::singleShot(0, this,
                       [this] { QTimer::singleShot(kLongestShowMs, this, &QWidget::close); });
}

void TfrmRqSplashForm::PostClose() {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TfrmRqSplashForm::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    if (!FImage.isNull())
        painter.drawImage(0, 0, FImage);
}

void TfrmRqSplashForm::changeEvent(QEvent *event) {
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            FWasActive = true;
        else if (FWasActive)
            PostClose();
    }
    QWidget::changeEvent(event);
}

TfrmRqSplashForm *RqSplashForm() {
    return g_splash.data();
}

TfrmRqSplashForm *RqShowSplashForm() {
    if (g_splash)
        return g_splash.data();
    g_splash = new TfrmRqSplashForm();
    g_splash->show();
    // Painted now: the main window is built before the event loop runs.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return g_splash.data();
}
