#pragma once

// What the photo page and the video page share: a thumbnail list of the chosen
// files with the add tile last, the add and clear buttons, list files,
// in-place editing of one text per file and the delete mark. The two pages
// differ only in their kind (extensions, list-file name, add-tile picture,
// texts, which text is edited) and in the video page's own thumbnail and
// check box.

#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QFrame;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class TPtListItem;
class TPtListview;
class TRqMultiLang;

// The page's kind.
struct TMediaKind {
    QStringList Extensions;       // lower case, with the dot: ".jpg"
    QString ListFileName;         // "lumafinchforfacebook_pic.txt"
    QString AddTilePicture;       // relative to the program folder: "res/drag.png"
    QString AddTileTextKey;       // "Photos.AddPhotos.Caption"
    QString HintTextKey;          // "Photos.Description"
    QString DialogFilterName;     // "All"
    bool EditDescription = false; // edit Description (videos) rather than Caption
};

// The open dialog: parent, filter (Qt form, "All (*.png *.jpg)"); returns the
// chosen files in the dialog's order, empty when cancelled. Replaceable so
// tests can answer it.
using TMediaOpenDialog = std::function<QStringList(QWidget *parent, const QString &filter)>;
TMediaOpenDialog RqSetMediaOpenDialog(TMediaOpenDialog dialog);

// The dialog filter for the extensions: reads "Name (*.png;*.jpg)" and
// matches every spelling of each extension ("IMG_0001.JPG" as well as
// "img.jpg"), since file names on Linux keep their letter case.
QString MediaDialogFilter(const QString &name, const QStringList &extensions);

// The program's folder with a trailing "/" (where "res/" lies).
QString ProgramFolder();

// The delete mark the wizard's lists show on a hovered item: a red disc with
// a white cross.
QImage DeleteMark();

class TMediaPage : public QWidget {
    Q_OBJECT
public:
    TMediaPage(const TMediaKind &kind, QWidget *parent);
    ~TMediaPage() override;

    // Adds the supported files of aSL in order: each path is made absolute and
    // listed once (paths compare exactly); list files are read for their
    // paths; everything else is skipped. Then sorts and moves the focus to
    // the main window's Next button.
    void AddPhotos(const QStringList &aSL);
    // Back to the add tile alone.
    void ClearPhotos();
    // Files listed (the add tile not counted).
    int Count() const;
    // The file item at file position aIndex (0 = first added), or none.
    TPtListItem *FileItem(int aIndex) const;
    // Path, caption and description of the file at aIndex; empty when there
    // is none.
    QString FilePath(int aIndex) const;
    QString FileCaption(int aIndex) const;
    QString FileDescription(int aIndex) const;
    bool IsCorrectType(const QString &aFileName) const;
    QString GetDefaultPicturePath() const;
    bool IsListFile(const QString &aFileName) const;
    const TMediaKind &Kind() const { return FKind; }
    TPtListItem *AddTile() const { return FAddTile; }
    bool Editing() const;

    // The page hand-over: one path per message (blanks at both ends trimmed).
    int HandOver(const QString &text);

    // Marks the listed files among paths as already sent to the chosen
    // destination (their second line says so), on every media page.
    static void MarkAlreadySent(const QStringList &paths);
    bool IsMarkedSent(const QString &path) const { return FSent.contains(path); }

    // Controls (named as the translator and the main window know them).
    QPushButton *btnAdd = nullptr;
    QPushButton *btnClear = nullptr;
    QFrame *pnlPhotos = nullptr;
    TPtListview *lstPhotos = nullptr;
    QScrollBar *sbPhotos = nullptr;
    QFrame *pnlMemo = nullptr;
    QPlainTextEdit *mmCaption = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

    void btnAddClick();
    void btnClearClick();

protected:
    // Finishes set-up once the subclass has added its own controls.
    void Loaded();
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void RefreshTexts();
    void AddPaths(const QStringList &aSL, QStringList &chain);
    void ExpandListFile(const QString &path, QStringList &chain);
    void lstPhotosCustomSortEvent();
    void lstPhotosClick();
    void lstPhotosItemButtonClick(TPtListItem *item);
    void lstPhotosMouseDown(int X, int Y);
    void lstPhotosOffsetChanged(int aOffsetY);
    void mmCaptionEnter();
    void mmCaptionExit();
    // Enter gives the focus back to the list; Ctrl+Enter breaks the line.
    bool mmCaptionKeyDown(int key, Qt::KeyboardModifiers modifiers);
    QString EditedText(const TPtListItem *item) const;
    void SetEditedText(TPtListItem *item, const QString &text);

    TMediaKind FKind;
    TPtListItem *FAddTile = nullptr;
    TPtListItem *FEditItem = nullptr;
    QSet<QString> FListed; // paths of the files listed, for the duplicate test
    QSet<QString> FSent;   // paths marked as already sent to the destination
    int FMemoOffsetY = 0;  // list offset when the memo was placed
    int FMemoTop = 0;
};
