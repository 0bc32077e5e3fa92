// The engine's message boxes and the replaceable functions that show boxes
// and open addresses.

#include "framework/RqEngine.h"

#include "framework/RqDebugLog.h"
#include "framework/RqSettings.h"
#include "framework/RqSkin.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The box-showing function set through RqSetMessageBoxHandler, created on first use; while it is
// empty, RqShowMessageBox falls back to RqDefaultMessageBox.
TRqMessageBoxHandler &BoxHandler() {
    static TRqMessageBoxHandler handler;
    return handler;
}

// The address-opening function set through RqSetOpenUrlHandler; while it is empty, OpenURL hands
// web addresses to QDesktopServices.
TRqOpenUrlHandler &OpenHandler() {
    static TRqOpenUrlHandler handler;
    return handler;
}

// One button a box can offer: its bit in the buttons set, the Qt standard button it is built from,
// the answer it gives when pressed, and the key of its caption among the skin texts.
struct ButtonInfo {
    TMsgDlgBtn Bit;
    QMessageBox::StandardButton Standard;
    int Result;
    const char16_t *SkinKey;
};

// In the order the box lays them out.
constexpr ButtonInfo kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes, u"MSG_BTN_YES"},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll, u"MSG_BTN_YESTOALL"},
    {mbOK, QMessageBox::Ok, mrOk, u"MSG_BTN_OK"},
    {mbNo, QMessageBox::No, mrNo, u"MSG_BTN_NO"},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll, u"MSG_BTN_NOTOALL"},
    {mbAll, QMessageBox::SaveAll, mrAll, u"MSG_BTN_ALL"},
    {mbAbort, QMessageBox::Abort, mrAbort, u"MSG_BTN_ABORT"},
    {mbRetry, QMessageBox::Retry, mrRetry, u"MSG_BTN_RETRY"},
    {mbIgnore, QMessageBox::Ignore, mrIgnore, u"MSG_BTN_IGNORE"},
    {mbCancel, QMessageBox::Cancel, mrCancel, u"MSG_BTN_CANCEL"},
    {mbClose, QMessageBox::Close, mrClose, u"MSG_BTN_CLOSE"},
    {mbHelp, QMessageBox::Help, mrNone, u"MSG_BTN_HELP"},
};

} // namespace

// Returns the handler that was in place, so a caller can put it back later; passing an empty
// handler brings back the default box.
TRqMessageBoxHandler RqSetMessageBoxHandler(TRqMessageBoxHandler handler) {
    return std::exchange(BoxHandler(), std::move(handler));
}

// Every engine box passes through here; a set handler replaces the default box completely, and its
// return value is the answer.
int RqShowMessageBox(TRqMessageBox &box) {
    if (const TRqMessageBoxHandler &handler = BoxHandler())
        return handler(box);
    return RqDefaultMessageBox(box);
}

int RqDefaultMessageBox(TRqMessageBox &box) {
    // A note ignores DlgType and Buttons: it always has the information icon and a single OK, is
    // deleted when closed, and answers mrNone before the user has seen it.
    if (!box.Modal) {
        // A note: shown and left to the user; the window behind stays usable.
        auto *note = new QMessageBox(QMessageBox::Information, box.Caption, box.Text,
                                     QMessageBox::Ok, box.Parent);
        // The object name is the key with "MsgBox." removed plus "Box", so the key "MsgBox.Saved"
        // gives "SavedBox".
        QString name = box.Key;
        name.remove(u"MsgBox."_s);
        note->setObjectName(name + u"Box"_s);
        // Plain text, so a "<" in a table's text is shown as it is instead of starting markup.
        note->setTextFormat(Qt::PlainText);
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->setModal(false);
        note->show();
        return mrNone;
    }
    QMessageBox mb(box.Parent);
    mb.setWindowTitle(box.Caption);
    mb.setText(box.Text);
    mb.setTextFormat(Qt::PlainText);
    // mtCustom leaves the box without an icon.
    switch (box.DlgType) {
    case mtWarning:
        mb.setIcon(QMessageBox::Warning);
        break;
    case mtError:
        mb.setIcon(QMessageBox::Critical);
        break;
    case mtInformation:
        mb.setIcon(QMessageBox::Information);
        break;
    case mtConfirmation:
        mb.setIcon(QMessageBox::Question);
        break;
    case mtCustom:
        break;
    }
    // clickedButton reports only the button, so each added button is kept with the answer it
    // stands for.
    QList<std::pair<QAbstractButton *, int>> results;
    for (const ButtonInfo &b : kButtons) {
        // Only buttons whose bit is in box.Buttons are added, in table order; mbYes|mbNo gives Yes
        // then No, answering mrYes and mrNo.
        if (!(box.Buttons & b.Bit))
            continue;
        QPushButton *button = mb.addButton(b.Standard);
        // With no caption function, or an empty caption, the button keeps Qt's own text.
        if (box.ButtonCaption) {
            if (const QString caption = box.ButtonCaption(b.Bit); !caption.isEmpty())
                button->setText(caption);
        }
        results.append({button, b.Result});
    }
    // An empty button set still gets OK, so the box can always be closed with an answer.
    if (results.isEmpty())
        results.append({mb.addButton(QMessageBox::Ok), mrOk});
    QCheckBox *check = nullptr;
    // The "do not show again" tick starts unticked; its state goes back to the caller in
    // box.Ticked, whichever button closed the box.
    if (box.ShowAgainBox) {
        check = new QCheckBox(box.ShowAgainCaption, &mb);
        check->setChecked(false);
        mb.setCheckBox(check);
    }
    mb.exec();
    box.Ticked = check && check->isChecked();
    for (const auto &[button, result] : results)
        if (mb.clickedButton() == button)
            return result;
    // Closed with Escape or the frame: the cancel-like answer when offered.
    if (box.Buttons & mbCancel)
        return mrCancel;
    // A box closed without a button answers Cancel if offered, else No, else OK, else mrNone; a
    // Yes/No box closed with Escape gives mrNo.
    if (box.Buttons & mbNo)
        return mrNo;
    return box.Buttons & mbOK ? mrOk : mrNone;
}

// Swaps the handler in the same way as RqSetMessageBoxHandler and returns the previous one.
TRqOpenUrlHandler RqSetOpenUrlHandler(TRqOpenUrlHandler handler) {
    return std::exchange(OpenHandler(), std::move(handler));
}

// Surrounding blanks are ignored and the scheme is compared in lower case; only a valid http or
// https address with a host passes, so "mailto:" links and bare names without a scheme are
// refused.
bool TRqWindowHost::IsOpenableURL(const QString &strURL) {
    // StrictMode makes malformed text invalid instead of being corrected into some other address.
    const QUrl url(strURL.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

void TRqWindowHost::OpenURL(const QString &strURL) {
    // Logged before any check, so refused addresses appear in the log as well.
    RqDebugLog::Log(u"RqEngine"_s, u"Open URL : "_s + strURL);
    // A page without an address (none configured) opens nothing.
    if (strURL.trimmed().isEmpty())
        return;
    // Only web addresses go to the desktop: a name without a scheme would be
    // a file of the working folder to the desktop's opener, and any other
    // scheme may start a program.
    if (!IsOpenableURL(strURL)) {
        RqDebugLog::Log(u"RqEngine"_s, u"Not a web address; not opened"_s);
        return;
    }
    // A set handler receives the trimmed address in place of the desktop.
    if (const TRqOpenUrlHandler &handler = OpenHandler()) {
        handler(strURL.trimmed());
        return;
    }
    // A browser that cannot be started is not reported.
    QDesktopServices::openUrl(QUrl(strURL.trimmed(), QUrl::StrictMode));
}

// The modal path is ShowMessageEx with no show-again number and no default answer; a note gets the
// same text preparation but no button captions and nothing remembered.
int TRqEngine::Ask(const QString &key, TMsgDlgType type, TMsgDlgButtons buttons,
                   const QStringList &args, TRqAskMode mode) {
    if (mode == amModal)
        return ShowMessageEx(key, args, 0, type, buttons, 0, false);
    TRqMessageBox box;
    box.Key = key;
    box.Text = FillPlaceholders(MessageText(key, false), args);
    box.Text.replace(u"\r\n"_s, u"\n"_s);
    box.Text.replace(u"<BR>"_s, u"\n"_s, Qt::CaseInsensitive);
    box.Caption = GetAppName();
    box.DlgType = type;
    box.Buttons = buttons;
    box.Parent = FForm;
    // With Modal false, the default box shows a note and answers mrNone at once.
    box.Modal = false;
    return RqShowMessageBox(box);
}

int TRqEngine::ShowMessageEx(const QString &strMsg, const QStringList &Args, int iNumber,
                             TMsgDlgType DlgType, TMsgDlgButtons Buttons, int iDefaultResult,
                             bool bLib) {
    TRqMessageBox box;
    box.Key = strMsg;
    box.Lib = bLib;
    box.Text = FillPlaceholders(MessageText(strMsg, bLib), Args);
    // Tables give line breaks as CR LF; the box wants plain line feeds.
    box.Text.replace(u"\r\n"_s, u"\n"_s);
    box.Text.replace(u"<BR>"_s, u"\n"_s, Qt::CaseInsensitive);
    TRqSettings *settings = GlobalSettings();
    // Any nonzero number (negative ones too) takes part; when its flag says not to show again, no
    // box appears and the answer is iDefaultResult if nonzero, else the result stored with the
    // tick.
    if (iNumber != 0) {
        if (!settings->GetMessageShowAgainFlag(iNumber))
            return iDefaultResult != 0 ? iDefaultResult
                                       : settings->GetMessageShowAgainResult(iNumber);
        box.ShowAgainBox = true;
        box.ShowAgainCaption = SkinText(u"MSG_CAP_SHOWFLAG"_s);
    }
    box.Caption = GetAppName();
    box.DlgType = DlgType;
    box.Buttons = Buttons;
    box.Parent = FForm;
    // Each button's caption is the skin text under its key in kButtons; a bit missing from the
    // table gives an empty caption, which the default box ignores.
    box.ButtonCaption = [this](TMsgDlgBtn bit) {
        for (const ButtonInfo &b : kButtons)
            if (b.Bit == bit)
                return SkinText(QString::fromUtf16(b.SkinKey));
        return QString();
    };
    const int result = RqShowMessageBox(box);
    // Only a ticked box with a number is remembered; after ticking and pressing No, later calls
    // return mrNo without a box (unless iDefaultResult is nonzero).
    if (iNumber != 0 && box.Ticked) {
        settings->SetMessageShowAgainFlag(iNumber, false);
        settings->SetMessageShowAgainResult(iNumber, result);
    }
    return result;
}

// One OK button, strErrorParam filling "{1}", no show-again number; the answer is dropped.
void TRqEngine::ShowErrorMessage(const QString &strError, const QString &strErrorParam, bool bLib) {
    ShowMessageEx(strError, {strErrorParam}, 0, mtError, mbOK, 0, bLib);
}
