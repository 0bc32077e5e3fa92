#include "app/uUploadPhotos.h"

#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
QPointer<TfrmUploadPhotos> &Instance() {
    static QPointer<TfrmUploadPhotos> page;
    return page;
}
} // namespace

TfrmUploadPhotos *frmUploadPhotos() {
    return Instance().data();
}

TMediaKind TfrmUploadPhotos::PhotoKind() {
    TMediaKind kind;
    kind.Extensions = {u".png"_s, u".jpg"_s, u".jpeg"_s, u".gif"_s, u".bmp"_s};
    kind.ListFileName = u"lumafinchforfacebook_pic.txt"_s;
    kind.AddTilePicture = u"res/drag.png"_s;
    kind.AddTileTextKey = u"Photos.AddPhotos.Caption"_s;
    kind.HintTextKey = u"Photos.Description"_s;
    kind.DialogFilterName = u"All"_s;
    kind.EditDescription = false;
    kind.Action = uaPhoto;
    kind.EmptyMessageKey = u"MsgBox.Photo"_s;
    return kind;
}

TfrmUploadPhotos::TfrmUploadPhotos(QWidget *parent) : TMediaPage(PhotoKind(), parent) {
    setObjectName(u"frmUploadPhotos"_s);
    btnAdd->setText(u"Add Photos..."_s);
    if (!Instance())
        Instance() = this;
    Loaded();
}
