/*
 * Builds the first wizard page, where the user picks photo or video uploads. Two clickable images
 * swap between a grey and a coloured picture as the pointer enters and leaves them, using up to
 * four pixmaps loaded from the program's res folder. A left click on an image checks the matching
 * radio button and calls GoOn at once. The radio buttons start from the integer "Switch" setting
 * and are read by NextStep. The first page built registers itself as the instance frmActionSwitch
 * returns, and HandOver lets a text take the same path as a click.
 */
#include "app/uActionSwitch.h"

#include "app/AppShared.h"
#include "framework/RqSettings.h"

#include <QEnterEvent>
#include <QFile>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>

using namespace Qt::StringLiterals;

namespace {
// A function-local static, so the pointer exists before first use; being a QPointer, it reads null
// once the registered page is destroyed.
QPointer<TfrmActionSwitch> &Instance() {
    static QPointer<TfrmActionSwitch> page;
    return page;
}
} // namespace

// Null until a page has been built, and null again after that page is destroyed.
TfrmActionSwitch *frmActionSwitch() {
    return Instance().data();
}

TRqClickImage::TRqClickImage(QWidget *parent) : TRqImage(parent) {
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

void TRqClickImage::mouseMoveEvent(QMouseEvent *event) {
    if (OnMouseMove)
        OnMouseMove();
    TRqImage::mouseMoveEvent(event);
}

// Entering reports a hover too, so the coloured picture appears before the first move event
// arrives.
void TRqClickImage::enterEvent(QEnterEvent *event) {
    if (OnMouseMove)
        OnMouseMove();
    TRqImage::enterEvent(event);
}

void TRqClickImage::leaveEvent(QEvent *event) {
    if (OnMouseLeave)
        OnMouseLeave();
    TRqImage::leaveEvent(event);
}

void TRqClickImage::mouseReleaseEvent(QMouseEvent *event) {
    TRqImage::mouseReleaseEvent(event);
    // Only a left release still inside the image counts as a click: pressing, dragging off and
    // releasing does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick)
        OnClick();
}

TfrmActionSwitch::TfrmActionSwitch(QWidget *parent) : TWizardPage(parent) {
    setObjectName(u"frmActionSwitch"_s);
    setAttribute(Qt::WA_StyledBackground);
    pnlSwitch = new QFrame(this);
    pnlSwitch->setObjectName(u"pnlSwitch"_s);
    pnlSwitch->setFrameShape(QFrame::StyledPanel);
    pnlSwitch->resize(449, 305);
    imgPicture = new TRqClickImage(pnlSwitch);
    imgPicture->setObjectName(u"imgPicture"_s);
    imgPicture->setGeometry(56, 62, 128, 128);
    imgVideo = new TRqClickImage(pnlSwitch);
    imgVideo->setObjectName(u"imgVideo"_s);
    imgVideo->setGeometry(264, 62, 128, 128);
    cbPhoto = new QRadioButton(u"Upload Photos"_s, pnlSwitch);
    cbPhoto->setObjectName(u"cbPhoto"_s);
    // Room for the longer captions of other languages.
    cbPhoto->setGeometry(72, 217, 170, 25);
    cbVideo = new QRadioButton(u"Upload Videos"_s, pnlSwitch);
    cbVideo->setObjectName(u"cbVideo"_s);
    cbVideo->setGeometry(288, 217, 155, 25);

    // A missing or unreadable file is skipped, which shifts the later pictures to lower indices;
    // ShowImage shows nothing for indices past the end.
    for (const char16_t *name :
         {u"res/pic_gray.png", u"res/pic.png", u"res/video_gray.png", u"res/video.png"}) {
        const QString path = ProgramFolder() + QString::fromUtf16(name);
        QPixmap pixmap;
        if (QFile::exists(path) && pixmap.load(path))
            psImage << pixmap;
    }
    ShowImage(imgPicture, 0);
    ShowImage(imgVideo, 2);
    imgPicture->OnMouseMove = [this] { ShowImage(imgPicture, 1); };
    imgPicture->OnMouseLeave = [this] { ShowImage(imgPicture, 0); };
    imgVideo->OnMouseMove = [this] { ShowImage(imgVideo, 3); };
    imgVideo->OnMouseLeave = [this] { ShowImage(imgVideo, 2); };
    imgPicture->OnClick = [this] { imgPictureClick(); };
    imgVideo->OnClick = [this] { imgVideoClick(); };

    // Any non-zero value preselects videos, zero preselects photos.
    if (GlobalSettings()->GetSettingInteger(u"Switch"_s) != 0)
        cbVideo->setChecked(true);
    else
        cbPhoto->setChecked(true);

    // Only the first page registers; a second page leaves frmActionSwitch pointing at the first
    // for as long as it lives.
    if (!Instance())
        Instance() = this;
    RqMultiLang = AttachTranslator(this);
    resize(528, 381);
}

void TfrmActionSwitch::ShowImage(TRqClickImage *view, int i) {
    // An out-of-range index, for example 3 when only two files loaded, shows an empty pixmap.
    view->SetPicture(i >= 0 && i < psImage.size() ? psImage.at(i) : QPixmap());
    // The place stays clickable whatever the picture.
    view->setFixedSize(128, 128);
}

void TfrmActionSwitch::resizeEvent(QResizeEvent *event) {
    // The panel keeps its place relative to the page's centre.
    pnlSwitch->move(40 + (width() - 528) / 2, 48 + (height() - 381) / 2);
    QWidget::resizeEvent(event);
}

TWizardWindow TfrmActionSwitch::NextStep() const {
    if (cbPhoto->isChecked())
        return wwPictureUploads;
    return cbVideo->isChecked() ? wwVideoUploads : wwSwitch;
}

// The radio button is set before GoOn, so from then on NextStep answers photos.
void TfrmActionSwitch::imgPictureClick() {
    cbPhoto->setChecked(true);
    GoOn();
}

void TfrmActionSwitch::imgVideoClick() {
    cbVideo->setChecked(true);
    GoOn();
}

int TfrmActionSwitch::HandOver(const QString &text) {
    bool ok = false;
    // toInt answers 0 on failure, which would pick photos for a text like "x"; mapping a failure
    // to -1 makes it match neither branch. Whitespace is trimmed first, so " 1\n" chooses videos.
    int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        value = -1;
    if (value == 0)
        imgPictureClick();
    else if (value == 1)
        imgVideoClick();
    return 0;
}
