#pragma once

// The photo page (step "photos"): the chosen photos with an editable caption
// each, handed to the upload run by index, and how they are sent: fitted for
// Facebook or as they are, with or without their location.

#include "app/uMediaPage.h"
#include "photo/PhotoPrep.h"

#include <QHash>

class QCheckBox;
class QRadioButton;
class TPhotoTextReader;
struct TPhotoTextsOf;

class TfrmUploadPhotos : public TMediaPage {
    Q_OBJECT
public:
    explicit TfrmUploadPhotos(QWidget *parent = nullptr);
    ~TfrmUploadPhotos() override;

    int GetPhotosCount() const { return Count(); }
    // Path and caption of the photo at aIndex (0 = first added); empty when
    // there is none.
    QString GetPhotoPath(int aIndex) const { return FilePath(aIndex); }
    QString GetPhotoCaption(int aIndex) const { return FileCaption(aIndex); }
    // The alt text written into the photo at aIndex (XMP
    // Iptc4xmpCore:AltTextAccessibility); empty when it has none or it is not
    // read yet.
    QString GetPhotoAltText(int aIndex) const;
    // How the photos are to be sent, as chosen on the page (and remembered in
    // "Upload.PhotoSize" and "Upload.RemoveLocation").
    // The options as the person last chose them, for a run started without
    // this step (a cut-off run finished at the next start).
    static TPhotoPrepOptions RememberedPhotoOptions(bool aGraphMode);
    TPhotoPrepOptions PhotoOptions(bool aGraphMode) const;
    // The files with their alt texts.
    void CollectInto(TWizardState &state) const override;
    // Captions and alt texts of added photos still being read.
    bool ReadingTexts() const;

    static TMediaKind PhotoKind();

    QRadioButton *rbFit = nullptr;
    QRadioButton *rbOriginal = nullptr;
    QCheckBox *cbRemoveLocation = nullptr;

private:
    void PhotosAdded(const QStringList &aPaths);
    void TextsRead(const QList<TPhotoTextsOf> &aTexts);
    void OptionsChanged();

    TPhotoTextReader *FTextReader = nullptr;
    QHash<QString, QString> FAltTexts; // by path
};

// The one photo page, once the main window has created it.
TfrmUploadPhotos *frmUploadPhotos();

// A preparation note as a line of the run's log, in the program's language.
QString PhotoPrepNoteText(const TPrepNote &aNote);
