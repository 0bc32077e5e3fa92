#pragma once

// The destination step with the Graph interface: one section per Facebook
// Page the person may publish to, named after the Page. For photos: "Create an
// album..." (until Facebook refuses it for that Page), the Page's timeline
// (with the Page's picture) and the Page's albums that take uploads, with
// their counts and covers; for videos one item per Page. A person who manages
// no such Page is told why and where to get one; an account that did not allow
// a permission the run needs is told which, with an offer to sign in again and
// allow it. The Pages' tokens stay in the page's Graph client, in memory only.

#include "app/WizardPage.h"
#include "facebook/FacebookGraph.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QScrollBar;
class TPtListview;
class TRqMultiLang;
class TSingleDownloader;

inline const QString kPageVideoMarker = QStringLiteral("----PAGEVIDEO----");
// Where a person gets a Page of their own.
inline const QString kCreatePageAddress = QStringLiteral("https://www.facebook.com/pages/create");

class TfrmPageAlbums : public TWizardPage {
    Q_OBJECT
public:
    struct TPageEntry {
        TGraphPage Page;
        bool Listed = false; // the album list's answer came
        QString ListReason;  // why Facebook did not list the albums (empty: it did)
        bool CanCreate = true;
        QList<TGraphAlbum> Albums;
        QString Picture; // the Page's picture, downloaded for this visit
    };

    explicit TfrmPageAlbums(QWidget *parent = nullptr);
    ~TfrmPageAlbums() override;

    // The page contract: the step lists the Pages of the chosen account; Next
    // needs a Page's timeline, album or video item; the choice goes on as the
    // album id (or the timeline marker) and the Page's id, with the account's
    // token (a new one when the person signed in again here).
    void InitializePage(const TWizardState &state) override;
    QString NextRefusal() const override;
    TWizardWindow NextStep() const override { return wwUploading; }
    void CollectInto(TWizardState &state) const override;

    // Lists the Pages (and for photos their albums) with the account's token.
    void Load();
    QString GetSelectedAlbumID() const;
    QString GetSelectedPageID() const;

    // Whether the step shows photo destinations (else one item per Page for videos).
    bool ForPhotos() const { return FForPhotos; }
    void SetForPhotos(bool v) { FForPhotos = v; }
    const QList<TPageEntry> &Entries() const { return FEntries; }
    // Every list the step asks for has answered.
    bool Loaded() const { return FLoaded; }
    // The text above the list: loading, no Page, or why the Pages are missing.
    QString Note() const;
    // The first permission the chosen run needs that the account did not allow
    // (empty: none missing, or not known); the step says so above the list.
    const QString &MissingPermission() const { return FMissing; }
    // Signs in again for the account, from the accounts step; when a new token
    // comes the step lists the Pages with it. False when there is no such account.
    bool SignInAgain();
    const QString &Token() const { return FToken; }
    // Selects the item of the Page with this id or marker; false when there is none.
    bool Select(const QString &aPageId, const QString &aAlbumIdOrMarker);
    // Asks Facebook for an album of this name on the Page; when it is refused the
    // person is told why and the Page's create tile goes for the rest of the run.
    void CreateAlbum(const QString &aPageId, const QString &aName);
    // The name a new album gets when the tile is clicked; the default asks the person.
    std::function<QString(const QString &aPageName)> AskAlbumName;

    QLabel *lblNote = nullptr;
    QLabel *lblPermission = nullptr;
    QFrame *pnlPhotos = nullptr;
    TPtListview *lstAlbum = nullptr;
    QScrollBar *sbPhotos = nullptr;
    TFacebookGraph *fbg = nullptr;
    TSingleDownloader *sd = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

protected:
    void changeEvent(QEvent *event) override;

private:
    enum TCall { None, Pages, Albums, Create };
    void fbgMethodStateChanged(const QString &aMethod, int aState);
    void LoadNextAlbums();
    void Rebuild();
    void BuildSections();
    void lstAlbumClick();
    void ShowNote();
    void ShowPermission();
    QString Link(const QString &aHref, const QString &aText) const;
    void SignedInAgain(const QString &aOld, const QString &aNew);
    QString ItemAccessibleName(const TPageEntry &aEntry, const QString &aKey,
                               const QString &aCaption) const;
    static QString SectionCaption(const TPageEntry &aEntry);
    void QueuePicture(const QString &aUrl, const QString &aFile);
    void NextPicture();
    int EntryOf(const QString &aPageId) const;

    QString FToken;
    QString FMissing;
    bool FForPhotos = true;
    bool FLoaded = false;
    TCall FCall = None;
    int FAlbumsOf = -1; // entry whose albums are being listed
    QString FCreateName;
    QString FSelectAfter; // album id to select once listed
    QList<TPageEntry> FEntries;
    QList<int> FItemEntry; // per list item: its entry
    QString FNoteKey;
    QStringList FNoteArgs;
    QTemporaryDir FPictures; // pictures expire: fetched per visit, never kept
    struct TPicture {
        QString Url, File;
    };
    QList<TPicture> FPictureQueue;
    TPicture FPictureNow;
};
