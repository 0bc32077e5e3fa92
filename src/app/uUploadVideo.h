#pragma once

// The video page (step "videos"): the chosen videos, each shown with the same
// film icon, its title and an editable description.

#include "app/uMediaPage.h"

class QCheckBox;

class TfrmUploadVideos : public TMediaPage {
    Q_OBJECT
public:
    explicit TfrmUploadVideos(QWidget *parent = nullptr);

    int GetVideosCount() const { return Count(); }
    QString GetVideoPath(int aIndex) const { return FilePath(aIndex); }
    QString GetVideoCapt(int aIndex) const { return FileCaption(aIndex); }
    QString GetVideoDesc(int aIndex) const { return FileDescription(aIndex); }

    // Hidden: the setting changes only through the settings file.
    QCheckBox *cbAutoconvert = nullptr;
    void cbAutoconvertClick();

    static TMediaKind VideoKind();
};

TfrmUploadVideos *frmUploadVideos();
