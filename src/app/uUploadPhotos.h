#pragma once

// The photo page (step "photos"): the chosen photos with an editable caption
// each, handed to the upload run by index.

#include "app/uMediaPage.h"

class TfrmUploadPhotos : public TMediaPage {
    Q_OBJECT
public:
    explicit TfrmUploadPhotos(QWidget *parent = nullptr);

    int GetPhotosCount() const { return Count(); }
    // Path and caption of the photo at aIndex (0 = first added); empty when
    // there is none.
    QString GetPhotoPath(int aIndex) const { return FilePath(aIndex); }
    QString GetPhotoCaption(int aIndex) const { return FileCaption(aIndex); }

    static TMediaKind PhotoKind();
};

// The one photo page, once the main window has created it.
TfrmUploadPhotos *frmUploadPhotos();
