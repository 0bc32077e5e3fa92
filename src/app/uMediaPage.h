#pragma once

// What the photo page and the video page share: a thumbnail list of the chosen
// files with the add tile last, the add and clear buttons, list files,
// in-place editing of one text per file and the delete mark. The two pages
// differ only in their kind (extensions, list-file name, add-tile picture,
// texts, which text is edited) and in the video page's own thumbnail and
// check box.

#include "app/WizardPage.h"

#include <QHash>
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
    bool Pictures = false;        // files are pictures, checked for damage when added
    TUploadAction Action = uaPhoto;
    QString EmptyMessageKey; // Next with no file: "MsgBox.Photo"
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

class TMediaPage : public TWizardPage {
    Q_OBJECT
public:
    TMediaPage(const TMediaKind &kind, QWidget *parent);
    ~TMediaPage() override;

    // The page contract: Next needs a file; the files and their texts go to
    // the later steps; the step is remembered for the choice page's next
    // start.
    void InitializePage(const TWizardState &state) override;
    QString NextRefusal() const override;
    TWizardWindow NextStep() const override { return wwAccounts; }
    void CollectInto(TWizardState &state) const override;
    QWidget *FirstFocus() const override;
    void Restart() override { ClearPhotos(); }
    bool AcceptsFiles() const override { return true; }
    void AddFiles(const QStringList &paths, bool readListFile) override {
        AddPhotos(paths, readListFile);
    }

    // Adds the supported files of aSL in order: each path is made absolute and
    // listed once (paths compare exactly); what is not a regular file, or has
    // a name the program cannot represent, is refused; damaged pictures are
    // listed and marked. A list file is read for its paths only when
    // readListFile is set and it is the only path (a start or hand-over naming
    // just that file); everything else is skipped. Then sorts, moves the focus
    // to the main window's Next button, and says what was refused or damaged
    // (in a box shown once the caller has returned).
    void AddPhotos(const QStringList &aSL, bool readListFile = false);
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

    // Why the file at aIndex is marked as damaged (the reason's text), or
    // empty when it is not.
    QString Damage(int aIndex) const;

    // The page hand-over: the paths of one start, separated by NUL characters
    // (which no path holds), taken exactly as they come.
    int HandOver(const QString &text) override;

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

    // Files newly listed by one AddPhotos call (absolute paths, in order), after the
    // sort; not fired when nothing was added.
    std::function<void(TMediaPage *sender, const QStringList &paths)> OnFilesAdded;

protected:
    // Finishes set-up once the subclass has added its own controls.
    void Loaded();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void RefreshTexts();
    void AddPaths(const QStringList &aSL, bool readListFile, QStringList &refused,
                  QStringList &damaged);
    void ExpandListFile(const QString &path, QStringList &refused, QStringList &damaged);
    void SayProblems(const QStringList &refused, const QStringList &damaged);
    void ShowProblems(const QStringList &refused, const QStringList &damaged, int triesLeft);
    QString HintOf(const QString &path) const;
    void lstPhotosCustomSortEvent();
    void lstPhotosClick();
    void lstPhotosItemButtonClick(TPtListItem *item);
    void lstPhotosMouseDown(int X, int Y);
    // Enter or F2 on an item of the list.
    void lstPhotosItemEdit(TPtListItem *item);
    // The memo over the item's text, with the keyboard focus.
    void ShowMemo(TPtListItem *item, Qt::FocusReason reason);
    void lstPhotosOffsetChanged(int aOffsetY);
    void mmCaptionEnter();
    void mmCaptionExit();
    // Enter gives the focus back to the list; Ctrl+Enter breaks the line.
    bool mmCaptionKeyDown(int key, Qt::KeyboardModifiers modifiers);
    QString EditedText(const TPtListItem *item) const;
    void SetEditedText(TPtListItem *item, const QString &text);

    TMediaKind FKind;
    QStringList FAdded; // listed by the AddPhotos call in progress
    TPtListItem *FAddTile = nullptr;
    TPtListItem *FEditItem = nullptr;
    QSet<QString> FListed;            // paths of the files listed, for the duplicate test
    QHash<QString, QString> FDamaged; // damaged pictures listed: path -> reason key
    int FMemoOffsetY = 0;             // list offset when the memo was placed
    int FMemoTop = 0;
};
