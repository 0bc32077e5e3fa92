#pragma once

// The contract between the wizard (the main window) and the page of each
// step, shaped like QWizardPage. A page never sees the window: it is told
// what the wizard gathered when its step begins, answers whether Next may go
// on and which step follows, adds what it gathered when the wizard leaves it,
// and raises two events the window wires when it docks the page.
//
//   step begins      InitializePage(state)
//   Next pressed     NextRefusal() empty?  -> CollectInto(state),
//                                              ShowWindow(NextStep())
//                    otherwise the window shows the refusal's message box
//   page's own move  OnGoOn()        (as Next: the same checks)
//   files added      OnFocusNext()   (Enter then moves on)
//   Cancel           CancelStep()    (after the user confirmed)
//   start over       Restart()       (every page that exists)

#include "app/uUploadPublisher.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// The steps; the numbers also travel between processes.
enum TWizardWindow {
    wwSwitch = 0,
    wwPictureUploads = 1,
    wwVideoUploads = 2,
    wwAccounts = 3,
    wwAlbums = 4,
    wwUploading = 5,
    wwFinished = 6,
};

enum TUploadAction { uaPhoto = 0, uaVideo = 1 };

// One chosen file with its texts (a video's title is its caption).
struct TWizardFile {
    QString Path;
    QString Caption;
    QString Description;
    QString AltText; // a photo's, read from the file
};

// The album page's two tiles: their ids stand where an album's id would.
inline const QString kCreateAlbumMarker = QStringLiteral("----CREATEALBUM----");
inline const QString kJustOnWallMarker = QStringLiteral("----JUSTONWALL----");

// What the wizard gathered so far, handed to each page when its step begins.
struct TWizardState {
    TUploadAction Action = uaPhoto; // from the media page left by Next
    QList<TWizardFile> Files;       // the chosen files, in order
    QString Token;                  // the chosen account's
    QString AlbumID;                // the chosen album's, or kJustOnWallMarker
    QString PageID;                 // the chosen Facebook Page's (Graph interface)
    TUploadOutcome Outcome;         // the last run's (see TUploadRun)
};

class TWizardPage : public QWidget {
    Q_OBJECT
public:
    explicit TWizardPage(QWidget *parent = nullptr) : QWidget(parent) {}

    // The step begins (also when the user comes back to it).
    virtual void InitializePage(const TWizardState &state) { Q_UNUSED(state) }
    // Empty when Next may go on; otherwise the key of the message that says
    // why not.
    virtual QString NextRefusal() const { return {}; }
    // The step Next goes to; the page's own step means nowhere.
    virtual TWizardWindow NextStep() const = 0;
    // Adds what the page gathered before the wizard leaves it forward.
    virtual void CollectInto(TWizardState &state) const { Q_UNUSED(state) }
    // The control that takes the focus when the step begins; none leaves it
    // to the window (its forward button).
    virtual QWidget *FirstFocus() const { return nullptr; }
    // The user cancelled the step (the upload page stops its run).
    virtual void CancelStep() {}
    // The wizard starts over from the first step.
    virtual void Restart() {}
    // Files for the page (dropped, on the command line): whether it takes
    // any, and taking them. readListFile: the paths are a start's, whose one
    // list file named alone is read for the paths it holds.
    virtual bool AcceptsFiles() const { return false; }
    virtual void AddFiles(const QStringList &paths, bool readListFile) {
        Q_UNUSED(paths)
        Q_UNUSED(readListFile)
    }
    // Text handed over by another process; -1 when the page takes none.
    virtual int HandOver(const QString &text) {
        Q_UNUSED(text)
        return -1;
    }

    // Set by the window when it docks the page.
    std::function<void()> OnGoOn;      // move on as Next would
    std::function<void()> OnFocusNext; // the keyboard focus to Next

protected:
    void GoOn() {
        if (OnGoOn)
            OnGoOn();
    }
    void FocusNext() {
        if (OnFocusNext)
            OnFocusNext();
    }
};

// The page of a step. Until one is registered the step shows an empty page
// that never lets Next go on.
using TWizardPageFactory = std::function<TWizardPage *(QWidget *parent)>;
void RqSetWizardPageFactory(TWizardWindow step, TWizardPageFactory factory);
TWizardPageFactory RqWizardPageFactory(TWizardWindow step);
