#pragma once

// The album page (step "albums", photos only): the account's albums with two
// tiles in front (create an album, just on the wall), each album with its
// cover, downloaded once into the data folder and kept there.

#include "app/uCreateAlbum.h"
#include "app/uMain.h"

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

inline const QString kCreateAlbumMarker = QStringLiteral("----CREATEALBUM----");
inline const QString kJustOnWallMarker = QStringLiteral("----JUSTONWALL----");

class TfrmAlbum : public TWizardPage {
    Q_OBJECT
public:
    explicit TfrmAlbum(QWidget *parent = nullptr);
    ~TfrmAlbum() override;

    // Resets the list to the two tiles and fetches the albums with the main
    // window's token.
    void Load();
    void EnterStep() override { Load(); }
    QString GetSelectedAlbumID() const override;
    int GetSelectedAlbumSize() const override;

    void ClearPhotos();
    void AddAlbum(const TFacebookAlbum &aAlbum);
    // The cover cache file of an album's Graph id (see SafeIdFileName).
    static QString GetAlbumPic(const QString &aAlbumGid);
    static QString GetDefaultPicturePath();
    static QString GetDefaultPicture2Path();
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
