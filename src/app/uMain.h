#pragma once

// The program's main window and the wizard: a banner across the top, the
// page of the current step in the middle, Previous / Next / Cancel / Finished
// at the bottom. It carries the engine, the language data and the skin data
// every other window uses, moves between the steps by the pages' answers
// (see WizardPage.h), makes each page on first use and hands dropped files to
// the page of the current step. It includes no page: the window list
// (AppWindows) registers them.

#include "app/WizardPage.h"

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

// The first-start routine (installs the desktop integration for this user).
// Returns an error text, empty on success. None is set by default.
using TFirstStartRoutine = std::function<QString()>;
void RqSetFirstStartRoutine(TFirstStartRoutine routine);

class TDornFBUMainForm;
// What runs once the main window is up (the offer to finish a run that was
// cut off); set with the pages, so the window needs to know none of them.
using TAfterStartRoutine = std::function<void(TDornFBUMainForm &main)>;
void RqSetAfterStartRoutine(TAfterStartRoutine routine);

class TDornFBUMainForm : public QMainWindow {
    Q_OBJECT
public:
    // params: the command line without the program (RqParams() when not
    // given).
    explicit TDornFBUMainForm(QWidget *parent = nullptr,
                              std::optional<QStringList> params = std::nullopt);
    ~TDornFBUMainForm() override;

    void ShowWindow(TWizardWindow aWizardWindow);
    void SetCurrentToken(const QString &Value) { FState.Token = Value; }
    void SetAlwaysTop(bool aValue);
    // Gives the keyboard focus to the Next button (the media pages after
    // adding files).
    void FocusNext();
    // Leaves the current step forward if its page lets Next go on: the
    // page's refusal shows as an error box, otherwise the page adds what it
    // gathered and the step it names begins. Next and the pages' own moves
    // come here.
    void GoOn();

    // Files dropped onto the window: folders give the files directly inside
    // them; the list goes to the page of the current media step.
    void DropFiles(const QStringList &paths);

    void btnPreviousClick();
    void btnNextClick();
    void btnCancelClick();
    void btnFinishedClick();
    void AlwaysOnTop2Click();

    // Read by the pages.
    const QString &CurrentToken() const { return FState.Token; }
    bool AlwaysTop() const { return FAlwaysTop; }
    TWizardWindow WizardWindow() const { return FWizardWindow; }
    TUploadAction UploadAction() const { return FState.Action; }
    // What the steps gathered so far.
    const TWizardState &State() const { return FState; }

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
    void RunAfterStartRoutine(int attempt);
    // The page of the step, made on first use and wired, then shown.
    TWizardPage *DockPage(TWizardWindow step);
    void DestroyPage(TWizardWindow step);
    bool AcceptsDrops() const;

    TWizardState FState;
    bool FAlwaysTop = false;
    TWizardWindow FWizardWindow = wwSwitch;

    QStackedLayout *FStack = nullptr;
    QMap<int, QPointer<TWizardPage>> FPages;
    QPointer<TRqInstanceServer> FServer;
};
