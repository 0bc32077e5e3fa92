#pragma once

// The program's main window and the wizard: a banner across the top, the
// page of the current step in the middle, Previous / Next / Cancel / Finished
// at the bottom. It carries the engine, the language data and the skin data
// every other window uses, checks every forward move with a message box,
// creates each page on first use and takes files dropped onto it.

#include <QFrame>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QPushButton;
class QStackedLayout;
class TRqEngine;
class TRqInstanceServer;
class TRqMultiLang;
class TRqMultiLangData;
class TRqSkinData;
class TRqWebBanner;
class TfrmActionSwitch;
class TfrmUploadPhotos;
class TfrmUploadVideos;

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

// A plain panel with a caption that is kept, never drawn: the banner panel's
// caption tells another process the current step, the page area's names it.
class TRqPanel : public QFrame {
    Q_OBJECT
public:
    explicit TRqPanel(QWidget *parent = nullptr) : QFrame(parent) {}
    const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &v) { FCaption = v; }

private:
    QString FCaption;
};

// What the wizard asks of the pages of the later steps (accounts, albums,
// upload, results). Each answers what its step needs; the rest keep the
// defaults.
class TWizardPage : public QWidget {
    Q_OBJECT
public:
    explicit TWizardPage(QWidget *parent = nullptr) : QWidget(parent) {}
    // The step's entry action (the album page reloads its albums, the upload
    // page starts a run, the results page builds its summary).
    virtual void EnterStep() {}
    // Accounts: the chosen account's token; empty when none is chosen or the
    // chosen item is the add-account item.
    virtual QString GetSelectedToken() const { return {}; }
    // Albums: the chosen album's id and size.
    virtual QString GetSelectedAlbumID() const { return {}; }
    virtual int GetSelectedAlbumSize() const { return 0; }
    // Albums with the Graph interface: the Page the chosen item belongs to.
    virtual QString GetSelectedPageID() const { return {}; }
    // Upload: stop the run; start the next run from the first file.
    virtual void StopUpload() {}
    virtual void ResetCurrentIndex() {}
};

using TWizardPageFactory = std::function<TWizardPage *(QWidget *parent)>;
// The page of a later step; until one is registered the step shows an empty
// page area whose answers are the defaults above (so the accounts step
// refuses Next with "MsgBox.Account").
void RqSetWizardPageFactory(TWizardWindow step, TWizardPageFactory factory);

// The first-start routine (installs the desktop integration for this user).
// Returns an error text, empty on success. None is set by default.
using TFirstStartRoutine = std::function<QString()>;
void RqSetFirstStartRoutine(TFirstStartRoutine routine);

class TDornFBUMainForm : public QMainWindow {
    Q_OBJECT
public:
    // params: the command line without the program (RqParams() when not
    // given).
    explicit TDornFBUMainForm(QWidget *parent = nullptr,
                              std::optional<QStringList> params = std::nullopt);
    ~TDornFBUMainForm() override;

    void ShowWindow(TWizardWindow aWizardWindow);
    void SetCurrentToken(const QString &Value) { FCurrentToken = Value; }
    void SetAlwaysTop(bool aValue);
    // The login window; the token on success, empty otherwise.
    void LoginFB(QString &token);
    // Gives the keyboard focus to the Next button (the media pages after
    // adding files).
    void FocusNext();

    // Files dropped onto the window: folders give the files directly inside
    // them; the list goes to the page of the current media step.
    void DropFiles(const QStringList &paths);

    void btnPreviousClick();
    void btnNextClick();
    void btnCancelClick();
    void btnFinishedClick();
    void AlwaysOnTop2Click();

    // Read by the pages.
    const QString &CurrentToken() const { return FCurrentToken; }
    bool AlwaysTop() const { return FAlwaysTop; }
    TWizardWindow WizardWindow() const { return FWizardWindow; }
    TUploadAction UploadAction() const { return FUploadAction; }

    // The page of a step, when created.
    QWidget *Page(TWizardWindow step) const;
    TWizardPage *WizardPage(TWizardWindow step) const;

    // The answers of this window on the instance channel: the page hand-over
    // (the request's target names the page class) and the current step.
    void InstallInstanceHandlers(TRqInstanceServer *server);

    // Components and controls.
    TRqEngine *RqEngine1 = nullptr;
    TRqMultiLangData *RqMultiLangData = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;
    TRqSkinData *RqSkinData = nullptr;
    TRqPanel *pnlBanner = nullptr;
    TRqWebBanner *wbBanner = nullptr;
    TRqPanel *pnlCenter = nullptr;
    QFrame *pnlBottom = nullptr;
    QPushButton *btnMenu = nullptr;
    QPushButton *btnPrevious = nullptr;
    QPushButton *btnNext = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnFinished = nullptr;
    QMenu *pmSysIcon = nullptr;
    QMenu *miSkins = nullptr;
    QMenu *miLanguage = nullptr;
    QAction *AlwaysOnTop2 = nullptr;
    QAction *HomePage1 = nullptr;
    QAction *HelpCenter1 = nullptr;
    QAction *CheckforUpdate1 = nullptr;
    QAction *About1 = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildWindow();
    void BuildMenu();
    void FormCreate(const QStringList &params);
    void Dock(QWidget *page);
    QWidget *DockActionSwitch();
    QWidget *DockUploadPhotos();
    QWidget *DockUploadVideo();
    QWidget *DockLaterStep(TWizardWindow step);
    void DestroyPage(TWizardWindow step);
    int Ask(const QString &key, int dlgType, unsigned buttons);
    bool AcceptsDrops() const;

    QString FCurrentToken;
    bool FAlwaysTop = false;
    TWizardWindow FWizardWindow = wwSwitch;
    TUploadAction FUploadAction = uaPhoto;

    QStackedLayout *FStack = nullptr;
    QMap<int, QPointer<QWidget>> FPages;
    QPointer<TRqInstanceServer> FServer;
};

// The main window while it exists.
TDornFBUMainForm *GlobalMainForm();
