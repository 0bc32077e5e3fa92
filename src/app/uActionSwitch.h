#pragma once

// The choice page (first step): photos or videos. A click on a picture
// chooses and moves on at once; the radio buttons only record the choice for
// Next.

#include "app/WizardPage.h"
#include "framework/RqForm.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <functional>

class QFrame;
class QRadioButton;
class TRqMultiLang;

// A picture that reacts to the pointer: hand cursor, hover and click events.
class TRqClickImage : public TRqImage {
    Q_OBJECT
public:
    explicit TRqClickImage(QWidget *parent = nullptr);
    std::function<void()> OnClick;
    std::function<void()> OnMouseMove;
    std::function<void()> OnMouseLeave;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

class TfrmActionSwitch : public TWizardPage {
    Q_OBJECT
public:
    explicit TfrmActionSwitch(QWidget *parent = nullptr);

    // The media step of the kind chosen.
    TWizardWindow NextStep() const override;

    QFrame *pnlSwitch = nullptr;
    TRqClickImage *imgPicture = nullptr;
    TRqClickImage *imgVideo = nullptr;
    QRadioButton *cbPhoto = nullptr;
    QRadioButton *cbVideo = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;
    // The picture store: grey photo, photo, grey video, video (missing files
    // are skipped, so later pictures move up).
    QList<QPixmap> psImage;

    void imgPictureClick();
    void imgVideoClick();
    // The page hand-over: "0" chooses photos, "1" videos; anything else does
    // nothing. Answers 0.
    int HandOver(const QString &text) override;
    // The picture of index i shown in view (none when there is no such picture).
    void ShowImage(TRqClickImage *view, int i);

protected:
    void resizeEvent(QResizeEvent *event) override;
};

TfrmActionSwitch *frmActionSwitch();
