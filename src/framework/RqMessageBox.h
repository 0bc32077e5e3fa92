#pragma once

// Message boxes of the framework: the types, buttons and results the engine's
// callers use, and the one replaceable function every box goes through.
// The default shows a QMessageBox modally; tests install their own to answer
// boxes without a modal loop and to see which text was asked for.

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

enum TMsgDlgType {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4
};

// Buttons, as bits of a set (TMsgDlgButtons).
enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
    mbClose = 1u << 11,
};
using TMsgDlgButtons = unsigned;

// Results of the button pressed (0: none, the box was closed otherwise).
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11,
};

// Whether a box waits for the user (a question) or is a note left open.
enum TRqAskMode { amModal = 0, amNote = 1 };

// One box as the engine asks for it.
struct TRqMessageBox {
    QString Key;      // the language key of the text ("MsgBox.Quit"), for tests and logs
    bool Lib = false; // the key is in "LibRes" (else "AppRes")
    QString Text;     // final text, placeholders filled; "<BR>" already made line breaks
    QString Caption;  // the application's name
    TMsgDlgType DlgType = mtInformation;
    TMsgDlgButtons Buttons = mbOK;
    // The "Do not display this message again" tick box: shown when set, with
    // this caption; the box reports in Ticked whether it was ticked at the end.
    bool ShowAgainBox = false;
    QString ShowAgainCaption;
    // Captions of the buttons by button bit ("MSG_BTN_..." of "SkinRes");
    // a missing one keeps Qt's own caption.
    std::function<QString(TMsgDlgBtn)> ButtonCaption;
    QWidget *Parent = nullptr;
    // A note rather than a question: shown without waiting for the user and
    // without holding up the window behind (the default names it after its
    // key: "MsgBox.FilesNotTaken" shows as "FilesNotTakenBox").
    bool Modal = true;
    bool Ticked = false; // out
};

// Shows box and returns the modal result of the button pressed.
using TRqMessageBoxHandler = std::function<int(TRqMessageBox &box)>;

// Replaces the function that shows boxes; an empty function restores the
// default (a modal QMessageBox). Returns the previous one.
TRqMessageBoxHandler RqSetMessageBoxHandler(TRqMessageBoxHandler handler);
// Shows a box through the current function.
int RqShowMessageBox(TRqMessageBox &box);
// The default: a modal QMessageBox.
int RqDefaultMessageBox(TRqMessageBox &box);

// Opening an address in the user's web browser goes through one replaceable
// function too (default: QDesktopServices::openUrl). Returns the previous one.
using TRqOpenUrlHandler = std::function<void(const QString &url)>;
TRqOpenUrlHandler RqSetOpenUrlHandler(TRqOpenUrlHandler handler);
