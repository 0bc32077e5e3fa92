/*
 * The photo page reuses the generic media page with a photo media kind and adds two send choices,
 * which are written to the global settings each time one is toggled. It also reads the texts
 * stored in added photos in the background. Added paths go to the text reader. When its answers
 * arrive, alt texts are kept by path, and a caption stored in the file replaces a caption that is
 * still the file name. CollectInto then copies those alt texts into the wizard state. The first
 * page constructed registers itself as the one frmUploadPhotos returns.
 */
#include "app/uUploadPhotos.h"

#include "framework/RqEngine.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"
#include "photo/PhotoTextReader.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// A QPointer clears itself when its page is destroyed, so frmUploadPhotos then returns null rather
// than a dangling pointer.
QPointer<TfrmUploadPhotos> &Instance() {
    static QPointer<TfrmUploadPhotos> page;
    return page;
}

const QString kPhotoSize = u"Upload.PhotoSize"_s;
const QString kRemoveLocation = u"Upload.RemoveLocation"_s;
} // namespace

TfrmUploadPhotos *frmUploadPhotos() {
    return Instance().data();
}

// Looks the note's message up by its key and fills its placeholders from the note's arguments.
QString PhotoPrepNoteText(const TPrepNote &aNote) {
    return TRqEngine::FillPlaceholders(TRqEngine::MessageText(aNote.Key, false), aNote.Args);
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
    kind.Pictures = true;
    kind.Action = uaPhoto;
    kind.EmptyMessageKey = u"MsgBox.Photo"_s;
    return kind;
}

TfrmUploadPhotos::TfrmUploadPhotos(QWidget *parent) : TMediaPage(PhotoKind(), parent) {
    setObjectName(u"frmUploadPhotos"_s);
    btnAdd->setText(u"Add Photos..."_s);

    rbFit = new QRadioButton(u"Fit for Facebook (2048 px)"_s, this);
    rbFit->setObjectName(u"rbFit"_s);
    rbOriginal = new QRadioButton(u"Original"_s, this);
    rbOriginal->setObjectName(u"rbOriginal"_s);
    // The group makes the two size buttons exclusive, so exactly one of them is checked once the
    // remembered choice is restored.
    auto *size = new QButtonGroup(this);
    size->addButton(rbFit);
    size->addButton(rbOriginal);
    cbRemoveLocation = new QCheckBox(u"Remove location"_s, this);
    cbRemoveLocation->setObjectName(u"cbRemoveLocation"_s);
    // A row of its own under the buttons: the texts are long in some languages.
    auto *choices = new QHBoxLayout;
    choices->setSpacing(12);
    choices->addWidget(rbFit);
    choices->addWidget(rbOriginal);
    choices->addSpacing(12);
    choices->addWidget(cbRemoveLocation);
    choices->addStretch(1);
    // Position 1 of the base page's column puts the row after its first item; if the base layout
    // is not a QVBoxLayout, the row is built but never shown.
    if (auto *column = qobject_cast<QVBoxLayout *>(layout()))
        column->insertLayout(1, choices);

    // The remembered state is applied before the toggled signals are connected, so restoring it
    // does not write the settings back.
    const TPhotoPrepOptions remembered = RememberedPhotoOptions(false);
    (remembered.Fit ? rbFit : rbOriginal)->setChecked(true);
    cbRemoveLocation->setChecked(remembered.RemoveLocation);
    // Only rbFit is connected: switching between the two exclusive buttons always toggles rbFit,
    // so one handler covers both directions.
    connect(rbFit, &QRadioButton::toggled, this, [this] { OptionsChanged(); });
    connect(cbRemoveLocation, &QCheckBox::toggled, this, [this] { OptionsChanged(); });

    FTextReader = new TPhotoTextReader(this);
    FTextReader->OnTexts = [this](TPhotoTextReader *, const QList<TPhotoTextsOf> &texts) {
        TextsRead(texts);
    };
    OnFilesAdded = [this](TMediaPage *, const QStringList &paths) { PhotosAdded(paths); };

    // A later page does not take over while the first one still lives.
    if (!Instance())
        Instance() = this;
    Loaded();
}

TfrmUploadPhotos::~TfrmUploadPhotos() {
    // Its answers reach into this page: it goes (waiting for at most the file being
    // read) before the page's parts do.
    delete FTextReader;
}

void TfrmUploadPhotos::OptionsChanged() {
    TRqSettings *settings = GlobalSettings();
    // Stored as a word; RememberedPhotoOptions treats anything but "original" (in any case) as
    // fit, so an unset value means fit.
    settings->SetSettingstring(kPhotoSize, rbOriginal->isChecked() ? u"original"_s : u"fit"_s);
    settings->SetSettingBool(kRemoveLocation, cbRemoveLocation->isChecked());
}

TPhotoPrepOptions TfrmUploadPhotos::RememberedPhotoOptions(bool aGraphMode) {
    TPhotoPrepOptions options;
    options.GraphMode = aGraphMode;
    if (TRqSettings *settings = GlobalSettings()) {
        options.Fit =
            settings->GetSettingString(kPhotoSize).compare(u"original"_s, Qt::CaseInsensitive) != 0;
        // A remove-location setting that was never stored counts as checked; only an explicit
        // false turns it off. Without global settings both fields keep the struct's defaults.
        options.RemoveLocation = !settings->GetSettingExists(kRemoveLocation) ||
                                 settings->GetSettingBool(kRemoveLocation);
    }
    return options;
}

TPhotoPrepOptions TfrmUploadPhotos::PhotoOptions(bool aGraphMode) const {
    TPhotoPrepOptions options;
    options.Fit = !rbOriginal->isChecked();
    options.RemoveLocation = cbRemoveLocation->isChecked();
    options.GraphMode = aGraphMode;
    return options;
}

QString TfrmUploadPhotos::GetPhotoAltText(int aIndex) const {
    // The lookup goes by path rather than index, so an alt text stays with its photo even if the
    // list's order changed after it was read.
    return FAltTexts.value(FilePath(aIndex));
}

void TfrmUploadPhotos::CollectInto(TWizardState &state) const {
    TMediaPage::CollectInto(state);
    // Pairs each entry of state.Files with the page's photo at the same index.
    for (int i = 0; i < state.Files.size(); ++i)
        state.Files[i].AltText = GetPhotoAltText(i);
}

bool TfrmUploadPhotos::ReadingTexts() const {
    return FTextReader->Busy();
}

void TfrmUploadPhotos::PhotosAdded(const QStringList &aPaths) {
    // Reading the metadata of thousands of photos would hold the list up; the texts
    // arrive shortly after.
    FTextReader->Read(aPaths);
}

void TfrmUploadPhotos::TextsRead(const QList<TPhotoTextsOf> &aTexts) {
    // Maps each listed path to its item once, so each answer is matched without scanning the list;
    // answers whose path is no longer listed are dropped.
    QHash<QString, TPtListItem *> items;
    for (int i = 0; i < Count(); ++i) {
        TPtListItem *item = FileItem(i);
        items.insert(item->FileName(), item);
    }
    for (const TPhotoTextsOf &t : aTexts) {
        TPtListItem *item = items.value(t.Path);
        if (!item)
            continue; // removed meanwhile
        // The alt text is kept even when the caption below is left alone.
        FAltTexts.insert(t.Path, t.Texts.AltText);
        // A photo arrives without a caption of its own (its name stands in): the one
        // written into the file takes that place, unless the user has typed one.
        const bool untouched = item->Caption() == QFileInfo(t.Path).fileName() &&
                               !(Editing() && lstPhotos->Selected() == item);
        if (!t.Texts.Caption.isEmpty() && untouched)
            item->SetCaption(t.Texts.Caption);
    }
}
