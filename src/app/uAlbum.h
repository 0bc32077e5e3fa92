#pragma once

// The album page (step "albums", photos only): the account's albums with two
// tiles in front (create an album, just on the wall), each album with its
// cover, downloaded once into the data folder and kept there.

#include "app/WizardPage.h"
#include "app/uCreateAlbum.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QFrame;
class QPushButton;
class QScrollBar;
class TFacebook;
class TPtListItem;
class TPtListview;
class TRqMultiLang;
class TSingleDownloader;
struct TFacebookAlbum;

class TfrmAlbum : public TWizardPage {
    Q_OBJECT
public:
    explicit TfrmAlbum(QWidget *parent = nullptr);
    ~TfrmAlbum() override;

    // Resets the list to the two tiles and fetches the albums with the
    // chosen account's token.
    void Load();
    QString GetSelectedAlbumID() const;
    int GetSelectedAlbumSize() const;

    // The page contract: the albums of the chosen account are fetched each
    // time the step begins; Next needs an album (not the create tile) with
    // room for the chosen photos.
    void InitializePage(const TWizardState &state) override;
    QString NextRefusal() const override;
    TWizardWindow NextStep() const override { return wwUploading; }
    void CollectInto(TWizardState &state) const override { state.AlbumID = GetSelectedAlbumID(); }
    // An album holds at most this many photos.
    static constexpr int kAlbumCapacity = 200;

    void ClearPhotos();
    void AddAlbum(const TFacebookAlbum &aAlbum);
    // The cover cache file of an album's Graph id (see SafeIdFileName).
    static QString GetAlbumPic(const QString &aAlbumGid);
    static QString GetDefaultPicturePath();
    static QString GetDefaultPicture2Path();
    // Items whose picture is not (yet) on disk show the default album picture.
    static void ShowDefaultPictureFor(TPtListview *aList);
    void btnAddClick();

    // The caption a just-created album will have; selected by the sort.
    void SetCreatedAlbumName(const QString &v) { FCreatedAlbumName = v; }
    // Graph ids whose cover still has to be downloaded, in order.
    const QStringList &AlbumPictureList() const { return FAlbumPictureList; }
    // The section's caption as shown.
    QString SectionCaption() const;
    // The open create dialog, if any.
    TfrmCreateAlbum *CreateDialog() const { return FCreateDialog; }

    QPushButton *btnAdd = nullptr;
    QFrame *pnlPhotos = nullptr;
    TPtListview *lstAlbum = nullptr;
    QScrollBar *sbPhotos = nullptr;
    TFacebook *fb = nullptr;
    TSingleDownloader *sd = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

private:
    QString FToken;
    int FPhotoCount = 0;
    void lstAlbumCustomSortEvent();
    void lstAlbumClick();
    void fbMethodStateChanged(const QString &aMethod, int aState);
    void sdDoneFile(const QString &strFileName);
    void sdError();
    void BeginLoadAlbumPic();
    void SetSectionCaption(const QString &key, const QStringList &args = {});

    QString FCreatedAlbumName;
    QStringList FAlbumPictureList;
    QString FLoadedAlbumGid;
    QString FSectionCaption; // the key of the section's caption
    QStringList FSectionArgs;
    QPointer<TfrmCreateAlbum> FCreateDialog;
};
