/*
 * TRqForm is a helper object that sits on a window, its parent. When Loaded runs, the flags decide
 * which of three steps run on that window's descendants: skin data goes into empty skin
 * properties, engine language data goes to translators that have none, and the window is centred.
 * RqCenterOnMainWindow is used by both the engine windows and this helper. TRqImage paints a
 * pixmap at its natural size, and RqCreateLogoPanel wraps one in a fixed-height strip.
 */
#include "framework/RqForm.h"

#include "framework/RqMultiLang.h"
#include "framework/RqSkin.h"
#include "framework/RqWindowHost.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMetaProperty>
#include <QPainter>
#include <QScreen>
#include <QWidget>

TRqForm::TRqForm(QObject *owner, TRqWindowHost *engine) : QObject(owner), FEngine(engine) {
    setObjectName(QStringLiteral("RqForm1"));
}

void TRqForm::Loaded() {
    // The three steps are independent, and each runs only when its own flag is set.
    if (FRuntimeSetSkinData)
        ApplySkinData();
    if (FRuntimeSetLanguageData)
        ApplyLanguageData();
    if (FRunTimeSetFormProperties)
        ApplyFormProperties();
}

void TRqForm::ApplySkinData() {
    TRqWindowHost *engine = FEngine;
    if (!engine || !engine->SkinData() || !parent())
        return;
    QVariant skin = QVariant::fromValue(engine->SkinData());
    // findChildren searches recursively, so nested widgets are covered as well as direct children.
    for (QObject *component : parent()->findChildren<QObject *>()) {
        const QMetaObject *meta = component->metaObject();
        QList<QMetaProperty> props;
        // Properties are matched by their exact type name string, so only ones declared as
        // "TRqSkinData*" qualify.
        for (int i = 0; i < meta->propertyCount(); ++i)
            if (qstrcmp(meta->property(i).typeName(), "TRqSkinData*") == 0)
                props.append(meta->property(i));
        // Sorting by name makes the writes on a component happen in a fixed order.
        std::sort(props.begin(), props.end(), [](const QMetaProperty &a, const QMetaProperty &b) {
            return qstrcmp(a.name(), b.name()) < 0;
        });
        // Only writable properties that are still null get the engine's skin. A skin set at design
        // time is kept.
        for (const QMetaProperty &p : props)
            if (p.isWritable() && !p.read(component).value<TRqSkinData *>())
                p.write(component, skin);
    }
}

void TRqForm::ApplyLanguageData() {
    TRqWindowHost *engine = FEngine;
    if (!engine || !engine->LanguageData() || !parent())
        return;
    for (QObject *component : parent()->findChildren<QObject *>()) {
        // The class name must match exactly, so subclasses are skipped even though qobject_cast
        // would accept them.
        if (qstrcmp(component->metaObject()->className(), "TRqMultiLang") != 0)
            continue;
        auto *translator = qobject_cast<TRqMultiLang *>(component);
        // A translator that already has language data keeps it.
        if (translator && !translator->LanguageData())
            translator->SetLanguageData(engine->LanguageData());
    }
}

void TRqForm::ApplyFormProperties() {
    // This acts only when the parent is a top-level window. With no engine, the window is centred
    // on its screen.
    if (auto *window = qobject_cast<QWidget *>(parent()); window && window->isWindow())
        RqCenterOnMainWindow(window, FEngine ? FEngine->Form() : nullptr);
}

void RqCenterOnMainWindow(QWidget *window, QWidget *main) {
    QRect area;
    // The main window is used only when it is visible and is not the window itself.
    if (main && main != window && main->isVisible())
        area = main->frameGeometry();
    else if (QScreen *screen =
                 window->screen() ? window->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // An invalid area leaves the window where it is. For a 1920x1080 area, center() gives
    // (959,539), so a 400x300 window moves to (759,389).
    if (area.isValid())
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

TRqImage::TRqImage(QWidget *parent) : QWidget(parent) {}

void TRqImage::SetPicture(const QPixmap &picture) {
    FPicture = picture;
    // The fixed size follows the device-independent size. For example, a 200x100 pixmap at pixel
    // ratio 2 gives 100x50.
    setFixedSize(sizeHint());
    update();
}

void TRqImage::paintEvent(QPaintEvent *) {
    // The pixmap is drawn unscaled at the top-left, and a null picture paints nothing.
    if (!FPicture.isNull())
        QPainter(this).drawPixmap(0, 0, FPicture);
}

bool TRqImage::LoadFromFile(const QString &fileName) {
    QImage picture;
    QImageReader reader(fileName);
    if (!reader.read(&picture) || picture.isNull()) {
        // On failure the picture is cleared, so the widget shrinks to 0x0.
        SetPicture(QPixmap());
        return false;
    }
    SetPicture(QPixmap::fromImage(picture));
    return true;
}

QFrame *RqCreateLogoPanel(QWidget *window, int height, TRqImage *&image) {
    auto *panel = new QFrame(window);
    panel->setObjectName(QStringLiteral("pnLogo"));
    panel->setFixedHeight(height);
    auto *layout = new QHBoxLayout(panel);
    // With zero margins the image is centred within the whole panel.
    layout->setContentsMargins(0, 0, 0, 0);
    image = new TRqImage(panel);
    image->setObjectName(QStringLiteral("imgLogo"));
    layout->addWidget(image, 0, Qt::AlignCenter);
    return panel;
}
