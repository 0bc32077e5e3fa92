/*
 * Builds the video page, a TMediaPage set up for video files. It adds a hidden auto-cut check box
 * that mirrors the "Auto-CutVideo" setting, gives every video thumbnail the same film icon, and
 * records the first page made so frmUploadVideos can find it.
 */
#include "app/uUploadVideo.h"

#include "app/AppShared.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
QPointer<TfrmUploadVideos> &Instance() {
    // A QPointer becomes null when the page is destroyed, so frmUploadVideos returns null then
    // instead of a dangling pointer.
    static QPointer<TfrmUploadVideos> page;
    return page;
}
} // namespace

TfrmUploadVideos *frmUploadVideos() {
    return Instance().data();
}

TMediaKind TfrmUploadVideos::VideoKind() {
    TMediaKind kind;
    // A file is treated as a video by one of these extensions. The list file, the add tile's
    // picture and the text keys are what TMediaPage uses for this kind.
    kind.Extensions = {u".mpg"_s, u".mpeg"_s, u".avi"_s, u".wmv"_s, u".mov"_s};
    kind.ListFileName = u"lumafinchforfacebook_video.txt"_s;
    kind.AddTilePicture = u"res/drag_video.png"_s;
    kind.AddTileTextKey = u"Video.AddVideos.Caption"_s;
    kind.HintTextKey = u"Video.Description"_s;
    kind.DialogFilterName = u"All"_s;
    kind.EditDescription = true;
    kind.Action = uaVideo;
    kind.EmptyMessageKey = u"MsgBox.Video"_s;
    return kind;
}

TfrmUploadVideos::TfrmUploadVideos(QWidget *parent) : TMediaPage(VideoKind(), parent) {
    setObjectName(u"frmUploadVideos"_s);
    btnAdd->setText(u"Add Videos..."_s);
    cbAutoconvert = new QCheckBox(u"Auto-Cut the clip to 20min."_s, this);
    cbAutoconvert->setObjectName(u"cbAutoconvert"_s);
    cbAutoconvert->setGeometry(559, 8, 156, 25);
    cbAutoconvert->hide();
    connect(cbAutoconvert, &QCheckBox::clicked, this, [this] { cbAutoconvertClick(); });

    // Every video shows the same film icon; the add tile (a picture) its own.
    const QString icon = ProgramFolder() + u"res/video_icon.png"_s;
    lstPhotos->OnBeforeItemThumbLoad =
        [icon, list = lstPhotos](const QString &aFilename, QImage &aThumbBmp, bool &bDefaultLoad) {
            // Files ending in .png, such as the add tile's picture, keep the default thumbnail
            // loading.
            if (QFileInfo(aFilename).suffix().compare(u"png"_s, Qt::CaseInsensitive) == 0)
                return;
            // If the film icon cannot be loaded at the list's item size, bDefaultLoad stays true
            // and the file's own thumbnail is loaded instead.
            bDefaultLoad = !LoadThumbnail(icon, list->ItemWidth(), list->ItemHeight(), aThumbBmp);
        };
    // Only the first page constructed becomes the instance. A later page does not replace it while
    // the first is still alive.
    if (!Instance())
        Instance() = this;
    Loaded();
    // The check box is set from the setting after Loaded(). Setting it with setChecked does not
    // emit clicked, so the setting is not written back here.
    cbAutoconvert->setChecked(GlobalSettings()->GetSettingBool(u"Auto-CutVideo"_s));
}

void TfrmUploadVideos::cbAutoconvertClick() {
    GlobalSettings()->SetSettingBool(u"Auto-CutVideo"_s, cbAutoconvert->isChecked());
}
