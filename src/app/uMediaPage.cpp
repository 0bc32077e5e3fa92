/*
 * A wizard step where the user gathers the files of one media kind (TMediaKind) to upload, shown
 * as tiles in a list whose last tile adds more. Paths arrive from the add dialog, from a hand-over
 * text and through AddPhotos. AddPaths makes each path absolute, skips those already in FListed,
 * refuses non-regular files, marks damaged pictures in FDamaged and expands a list file only when
 * it came alone. Problems are gathered during the call and shown as boxes later, once the window
 * is on screen. A caption or description is edited in place by a memo laid over the item's text:
 * focus entering the memo moves the text into it, and focus leaving writes it back.
 */
#include "app/uMediaPage.h"

#include "app/AppShared.h"
#include "app/uMediaFiles.h"
#include "framework/RqEngine.h"
#include "framework/RqDebugLog.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// One open dialog shared by every media page, built on first call. It stays empty until
// RqSetMediaOpenDialog sets one; btnAddClick then falls back to QFileDialog.
TMediaOpenDialog &OpenDialog() {
    static TMediaOpenDialog dialog;
    return dialog;
}

// A path made absolute and clean; relative paths count from base.
QString AbsolutePath(const QString &path, const QString &base = {}) {
    // An empty entry stays empty, and AddPaths skips it.
    if (path.isEmpty())
        return {};
    // Example: "a/b.jpg" with base "/home/u/lists" gives "/home/u/lists/a/b.jpg". cleanPath folds
    // "x/../y" to "y", so one file reached by two spellings meets itself in FListed.
    const QString absolute =
        base.isEmpty() ? QFileInfo(path).absoluteFilePath() : QDir(base).absoluteFilePath(path);
    return QDir::cleanPath(absolute);
}

// A list file's text: UTF-16 little-endian (with or without a byte-order
// mark). Text without a single zero byte cannot be UTF-16 paths and is read as
// UTF-8, so a list written by hand works too.
QString ListFileText(const QByteArray &bytes) {
    // FF FE marks UTF-16 little-endian, and the mark itself is dropped before decoding.
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    // EF BB BF marks UTF-8, and the mark is dropped.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (!bytes.contains('\0'))
        return QString::fromUtf8(bytes);
    // Zero bytes without a mark: taken as UTF-16 little-endian.
    return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes);
}

// One line of a message about a file: its path and why.
QString ProblemLine(const QString &path, const QString &reasonKey, const QStringList &args = {}) {
    // Example: "/p/x.jpg — " followed by the language text of reasonKey, with args filled into its
    // placeholders.
    return path + u" \u2014 "_s + TRqEngine::FillPlaceholders(AppText(reasonKey), args);
}

// The lines of a message, at most a screenful.
QString ShownLines(const QStringList &lines) {
    constexpr int kShown = 10;
    // Example: 25 lines show the first 10, then "Media.AndMore" filled with 15.
    QStringList shown = lines.mid(0, kShown);
    if (lines.size() > kShown)
        shown << TRqEngine::FillPlaceholders(AppText(u"Media.AndMore"_s),
                                             {QString::number(lines.size() - kShown)});
    return shown.join(u'\n');
}

// With an engine, the engine asks by key. Otherwise the box is built here: the language text is
// filled with the lines, and <BR> becomes a line break.
void ShowBox(QWidget *parent, const QString &key, const QString &lines) {
    RqDebugLog::Log(u"TMediaPage"_s, u"Message "_s + key + u": "_s + lines);
    if (TRqEngine *engine = GlobalEngine()) {
        engine->Ask(key, mtWarning, mbOK, {lines});
        return;
    }
    TRqMessageBox box;
    box.Key = key;
    box.Text = TRqEngine::FillPlaceholders(AppText(key), {lines})
                   .replace(u"<BR>"_s, u"\n"_s, Qt::CaseInsensitive);
    box.DlgType = mtWarning;
    box.Parent = parent;
    RqShowMessageBox(box);
}

} // namespace

// The static is moved out before the new dialog goes in, so the caller gets the previous dialog
// back and can restore it.
TMediaOpenDialog RqSetMediaOpenDialog(TMediaOpenDialog dialog) {
    TMediaOpenDialog old = std::move(OpenDialog());
    OpenDialog() = std::move(dialog);
    return old;
}

// Example: name "Pictures" with ".jpg" and ".png" gives "Pictures (*.jpg;*.png) (*.[jJ][pP][gG]
// *.[pP][nN][gG])".
QString MediaDialogFilter(const QString &name, const QStringList &extensions) {
    QStringList shown, patterns;
    for (const QString &ext : extensions) {
        shown << u'*' + ext;
        // "*.[jJ][pP][gG]": the dialogs' patterns follow the file system's
        // letter case, so every letter gets both spellings.
        QString pattern = u"*"_s;
        for (const QChar c : ext) {
            if (c.isLetter())
                pattern += u'[' + c.toLower() + c.toUpper() + u']';
            else
                pattern += c;
        }
        patterns << pattern;
    }
    // Qt reads the patterns from the last parenthesis; the name before it
    // (shown with HideNameFilterDetails) keeps the familiar spelling.
    return name + u" ("_s + shown.join(u';') + u") ("_s + patterns.join(u' ') + u')';
}

TMediaPage::TMediaPage(const TMediaKind &kind, QWidget *parent) : TWizardPage(parent), FKind(kind) {
    setAttribute(Qt::WA_StyledBackground);
    btnAdd = new QPushButton(this);
    btnAdd->setObjectName(u"btnAdd"_s);
    btnAdd->setMinimumSize(89, 25);
    btnClear = new QPushButton(u"Clear All"_s, this);
    btnClear->setObjectName(u"btnClear"_s);
    btnClear->setMinimumSize(89, 25);

    pnlPhotos = new QFrame(this);
    pnlPhotos->setObjectName(u"pnlPhotos"_s);
    lstPhotos = new TPtListview(pnlPhotos);
    lstPhotos->setObjectName(u"lstPhotos"_s);
    sbPhotos = PtListviewInPanel(lstPhotos, pnlPhotos, u"sbPhotos"_s);
    // The memo panel is a child of the list's panel and starts hidden. ShowMemo places it over an
    // item's text.
    pnlMemo = new QFrame(pnlPhotos);
    pnlMemo->setObjectName(u"pnlMemo"_s);
    pnlMemo->hide();
    mmCaption = new QPlainTextEdit(pnlMemo);
    mmCaption->setObjectName(u"mmCaption"_s);
    mmCaption->setFrameShape(QFrame::NoFrame);
    mmCaption->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mmCaption->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The memo's focus and key events reach this page's eventFilter, which drives editing.
    mmCaption->installEventFilter(this);
    auto *memoLayout = new QVBoxLayout(pnlMemo);
    memoLayout->setContentsMargins(1, 1, 1, 1);
    memoLayout->addWidget(mmCaption);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnClear);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addLayout(buttons);
    layout->addWidget(pnlPhotos, 1);

    PresetWizardList(lstPhotos, 100, true, true);
    lstPhotos->SetScrollBar(sbPhotos);
    // The list's events are routed to this page's handlers. The custom sort builds what the list
    // shows.
    lstPhotos->OnCustomSortEvent = [this](TPtListview *) { lstPhotosCustomSortEvent(); };
    lstPhotos->OnItemButtonClick = [this](TPtListItem *item) { lstPhotosItemButtonClick(item); };
    lstPhotos->OnOffsetChanged = [this](TPtListview *, int y) { lstPhotosOffsetChanged(y); };
    lstPhotos->OnClick = [this](TPtListview *) { lstPhotosClick(); };
    lstPhotos->OnMouseDown = [this](TPtListview *, Qt::MouseButton, Qt::KeyboardModifiers, int x,
                                    int y) { lstPhotosMouseDown(x, y); };
    lstPhotos->OnItemEdit = [this](TPtListItem *item) { lstPhotosItemEdit(item); };

    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
}

TMediaPage::~TMediaPage() {
    // The memo's events stop reaching this page while it is torn down.
    mmCaption->removeEventFilter(this);
}

void TMediaPage::Loaded() {
    // Leaves only the add tile, so a page starts empty.
    ClearPhotos();
    // The add tile's text and the files' hint come from the language table;
    // a new language shows on them at once.
    RqMultiLang = AttachTranslator(this, [this] { RefreshTexts(); });
}

// ---- the page contract

void TMediaPage::InitializePage(const TWizardState &) {
    // The kind's action is stored as the integer setting "Switch" each time the step begins.
    GlobalSettings()->SetSettingInteger(u"Switch"_s, int(FKind.Action));
}

QString TMediaPage::NextRefusal() const {
    // Next is refused with the kind's own message while only the add tile is listed.
    return Count() > 0 ? QString() : FKind.EmptyMessageKey;
}

void TMediaPage::CollectInto(TWizardState &state) const {
    state.Action = FKind.Action;
    // The state's file list is replaced, not appended to, in the order of the list's items.
    state.Files.clear();
    for (int i = 0; i < Count(); ++i)
        state.Files.append({FilePath(i), FileCaption(i), FileDescription(i), {}});
}

QWidget *TMediaPage::FirstFocus() const {
    return btnAdd;
}

void TMediaPage::RefreshTexts() {
    for (int i = 0; i < lstPhotos->Items().Count(); ++i) {
        TPtListItem *item = lstPhotos->Items().GetItem(i);
        // The add tile keeps its own text, which the sort sets.
        if (item != FAddTile)
            item->SetExtension(HintOf(item->FileName()));
    }
    // Sorting runs lstPhotosCustomSortEvent, which re-captions the section and the add tile.
    lstPhotos->Sort();
}

// ---- files

bool TMediaPage::IsCorrectType(const QString &aFileName) const {
    const QString name = QFileInfo(aFileName).fileName();
    // Only the last suffix counts, compared without case. "IMG.JPG" matches ".jpg", "photo.tar.gz"
    // is checked as ".gz", and a name without a dot is never correct.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot);
    for (const QString &e : FKind.Extensions) {
        if (ext.compare(e, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool TMediaPage::IsListFile(const QString &aFileName) const {
    // Only the file name is compared, without case; the folder does not matter.
    return QFileInfo(aFileName).fileName().compare(FKind.ListFileName, Qt::CaseInsensitive) == 0;
}

QString TMediaPage::GetDefaultPicturePath() const {
    return ProgramFolder() + FKind.AddTilePicture;
}

void TMediaPage::AddPhotos(const QStringList &aSL, bool readListFile) {
    QStringList refused, damaged;
    // FAdded gathers the paths listed during this call only.
    FAdded.clear();
    // A list file is read only when it is the one path given.
    AddPaths(aSL, readListFile && aSL.size() == 1, refused, damaged);
    lstPhotos->Sort();
    // exchange hands the added paths on and leaves FAdded empty for the next call.
    const QStringList added = std::exchange(FAdded, {});
    // OnFilesAdded is called only when something new was listed, not for duplicates or refusals
    // alone.
    if (OnFilesAdded && !added.isEmpty())
        OnFilesAdded(this, added);
    FocusNext();
    // Problems are reported after the list is sorted and the focus is moved.
    SayProblems(refused, damaged);
}

QString TMediaPage::HintOf(const QString &path) const {
    const auto damage = FDamaged.constFind(path);
    if (damage != FDamaged.cend())
        return u"\r\n"_s + AppText(u"Media.Damaged.Mark"_s) + u' ' + AppText(*damage);
    return u"\r\n"_s + AppText(FKind.HintTextKey);
}

void TMediaPage::AddPaths(const QStringList &aSL, bool readListFile, QStringList &refused,
                          QStringList &damaged) {
    // The runtime class name tags the log lines.
    const QString tag = QString::fromLatin1(metaObject()->className());
    for (const QString &entry : aSL) {
        const QString path = AbsolutePath(entry);
        // Duplicates are skipped without a message, whether listed before or earlier in this same
        // call.
        if (path.isEmpty() || FListed.contains(path))
            continue;
        if (IsCorrectType(path)) {
            // Refused now rather than failing at upload time.
            if (const QString refusal = MediaFileRefusal(path); !refusal.isEmpty()) {
                RqDebugLog::Log(tag, u"Refused: "_s + path + u" ("_s + refusal + u')');
                refused << ProblemLine(path, refusal);
                continue;
            }
            // A damaged picture is still listed, but it is marked and reported.
            if (FKind.Pictures) {
                if (const QString damage = PictureDamage(path); !damage.isEmpty()) {
                    RqDebugLog::Log(tag, u"Damaged: "_s + path + u" ("_s + damage + u')');
                    FDamaged.insert(path, damage);
                    damaged << ProblemLine(path, damage);
                }
            }
            // The new item goes after the add tile in item order, which keeps file index i at item
            // i + 1.
            TPtListItem *item = lstPhotos->Items().Add();
            item->SetFileName(path);
            item->SetExtension(HintOf(path));
            item->SetDrawButton(true);
            if (FKind.EditDescription)
                item->SetDisplayDescription(true);
            FListed.insert(path);
            FAdded << path;
        } else if (IsListFile(path)) {
            // Only a list named alone is read: one met among other files or in
            // a dropped folder could name photos from anywhere on the disk.
            if (readListFile)
                ExpandListFile(path, refused, damaged);
            else
                RqDebugLog::Log(tag, u"List file among other files, not read: "_s + path);
        }
    }
}

void TMediaPage::ExpandListFile(const QString &path, QStringList &refused, QStringList &damaged) {
    const QString tag = QString::fromLatin1(metaObject()->className());
    const TListFileRead read = ReadListFile(path);
    // Refusal example: a file too large is reported with the limit filled in as 8 (MiB). An
    // unreadable one gets the system's reason.
    if (!read.Refusal.isEmpty()) {
        RqDebugLog::Log(tag, u"List file not read: "_s + path + u" ("_s + read.Refusal +
                                 (read.Detail.isEmpty() ? QString() : u": "_s + read.Detail) +
                                 u')');
        refused << ProblemLine(path, read.Refusal,
                               {read.Detail, QString::number(kListFileMaxBytes / (1024 * 1024))});
        return;
    }
    QString text = ListFileText(read.Bytes);
    // Entries may also be separated by "::". Example: "a.jpg::b.jpg" gives two lines.
    text.replace(u"::"_s, u"\r\n"_s);
    QStringList lines;
    const QString folder = QFileInfo(path).absolutePath();
    for (const QString &line : text.split(u'\n')) {
        QString p = line;
        // CRLF lines lose their CR after the split on LF.
        if (p.endsWith(u'\r'))
            p.chop(1);
        // Entries are absolute as the desktop writes them; a relative one
        // counts from the list's own folder.
        if (!p.isEmpty())
            lines << AbsolutePath(p, folder);
    }
    // A list naming a list does not have it read.
    AddPaths(lines, false, refused, damaged);
}

void TMediaPage::SayProblems(const QStringList &refused, const QStringList &damaged) {
    if (refused.isEmpty() && damaged.isEmpty())
        return;
    // Shown once the caller is done: a hand-over is answered first, and a
    // first start shows its window before the box.
    QPointer<TMediaPage> self(this);
    // A delay of 0 runs once control is back in the event loop. The lists are copied, and the
    // QPointer drops the call if the page is gone by then.
    QTimer::singleShot(0, this, [self, refused, damaged] {
        if (self)
            self->ShowProblems(refused, damaged, 100);
    });
}

void TMediaPage::ShowProblems(const QStringList &refused, const QStringList &damaged,
                              int triesLeft) {
    // A box shown while the program still starts, or before its window is on
    // the screen, could end up under that window: wait for both (at most 10 s).
    const QWidget *top = window();
    // The engine's InInited is taken as the program still starting. "mapping" means the window is
    // visible but not yet exposed on the screen.
    const bool starting = GlobalEngine() && GlobalEngine()->InInited();
    const bool mapping =
        top->isVisible() && !(top->windowHandle() && top->windowHandle()->isExposed());
    // Retries every 100 ms while either holds. Starting with 100 tries, this waits at most 10 s,
    // then shows the boxes anyway.
    if ((starting || mapping) && triesLeft > 0) {
        QPointer<TMediaPage> self(this);
        QTimer::singleShot(100, this, [self, refused, damaged, triesLeft] {
            if (self)
                self->ShowProblems(refused, damaged, triesLeft - 1);
        });
        return;
    }
    QPointer<TMediaPage> self(this);
    if (!refused.isEmpty())
        ShowBox(this, u"MsgBox.FilesRefused"_s, ShownLines(refused));
    // The second box waits until the first is closed, and appears only if the page still exists
    // after it.
    if (self && !damaged.isEmpty())
        ShowBox(this, u"MsgBox.PicturesDamaged"_s, ShownLines(damaged));
}

void TMediaPage::ClearPhotos() {
    // The memo is hidden while FEditItem and the items still exist.
    if (Editing())
        pnlMemo->hide();
    FEditItem = nullptr;
    // Both pointers are cleared before Clear deletes their items, so nothing compares with or
    // writes to a deleted item.
    FAddTile = nullptr;
    FListed.clear();
    FDamaged.clear();
    lstPhotos->Items().Clear();
    // The add tile is added first after Clear, so it is item 0. Count and FileItem rely on that.
    FAddTile = lstPhotos->Items().Add();
    FAddTile->SetFileName(GetDefaultPicturePath());
    FAddTile->SetDrawButton(false);
    lstPhotos->Sort();
}

int TMediaPage::Count() const {
    // The add tile is not counted, so an empty page gives 0.
    return lstPhotos->Items().Count() - 1;
}

TPtListItem *TMediaPage::FileItem(int aIndex) const {
    // A negative index gives null, so the File* getters return empty text.
    if (aIndex < 0)
        return nullptr;
    return lstPhotos->Items().GetItem(aIndex + 1);
}

QString TMediaPage::FilePath(int aIndex) const {
    const TPtListItem *item = FileItem(aIndex);
    return item ? item->FileName() : QString();
}

QString TMediaPage::FileCaption(int aIndex) const {
    const TPtListItem *item = FileItem(aIndex);
    return item ? item->Caption() : QString();
}

QString TMediaPage::FileDescription(int aIndex) const {
    const TPtListItem *item = FileItem(aIndex);
    return item ? item->Description() : QString();
}

QString TMediaPage::Damage(int aIndex) const {
    // The damage key stored when the file was added is translated now. The result is empty for a
    // whole file or an index past the end.
    const QString key = FDamaged.value(FilePath(aIndex));
    return key.isEmpty() ? QString() : AppText(key);
}

int TMediaPage::HandOver(const QString &text) {
    // Names are taken exactly: "trail.jpg " is another file than "trail.jpg".
    AddPhotos(text.split(QChar(0), Qt::SkipEmptyParts), true);
    return 0;
}

// ---- the list

void TMediaPage::lstPhotosCustomSortEvent() {
    // Sections are rebuilt on each sort: one "ready to upload" section without a count.
    TPtSections &sections = lstPhotos->Sections();
    sections.Clear();
    TPtSection *section = sections.Add();
    section->SetCaption(AppText(u"Media.ReadyToUpload"_s));
    section->SetDisplayCount(false);
    int addTile = -1;
    TPtListItems &items = lstPhotos->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
        // The add tile is re-captioned each time, so its text follows the language, and it stays
        // the selected item.
        if (item == FAddTile) {
            item->SetCaption(AppText(FKind.AddTileTextKey));
            item->SetSelected(true);
            addTile = i;
        } else if (IsCorrectType(item->FileName())) {
            section->Add(i);
        }
    }
    // The add tile is always shown last and is the selected item.
    if (addTile >= 0)
        section->Add(addTile);
}

void TMediaPage::lstPhotosClick() {
    // A click while the add tile is selected opens the add dialog.
    if (FAddTile && lstPhotos->Selected() == FAddTile)
        btnAddClick();
}

void TMediaPage::btnAddClick() {
    const QString filter = MediaDialogFilter(FKind.DialogFilterName, FKind.Extensions);
    QStringList files;
    if (OpenDialog()) {
        // A dialog set with RqSetMediaOpenDialog takes precedence. Its result is added like the
        // standard dialog's.
        files = OpenDialog()(this, filter);
    } else {
        files = QFileDialog::getOpenFileNames(this, QString(), QString(), filter, nullptr,
                                              QFileDialog::HideNameFilterDetails);
    }
    // A cancelled dialog adds nothing and reports nothing.
    if (!files.isEmpty())
        AddPhotos(files);
}

void TMediaPage::btnClearClick() {
    ClearPhotos();
}

void TMediaPage::lstPhotosItemButtonClick(TPtListItem *item) {
    // The add tile has no remove button and cannot be removed.
    if (!item || item == FAddTile)
        return;
    // Clearing FEditItem keeps mmCaptionExit from writing to the deleted item.
    if (item == FEditItem)
        FEditItem = nullptr;
    // The path is forgotten, so the same file can be added again.
    FListed.remove(item->FileName());
    FDamaged.remove(item->FileName());
    lstPhotos->Items().Delete(item);
    lstPhotos->Sort();
}

// ---- in-place editing

bool TMediaPage::Editing() const {
    return pnlMemo->isVisible();
}

QString TMediaPage::EditedText(const TPtListItem *item) const {
    // Only one text is edited per kind: the description when the kind edits descriptions,
    // otherwise the caption.
    return FKind.EditDescription ? item->Description() : item->Caption();
}

void TMediaPage::SetEditedText(TPtListItem *item, const QString &text) {
    if (FKind.EditDescription) {
        item->SetDescription(text);
        lstPhotos->update();
    } else {
        item->SetCaption(text);
    }
}

void TMediaPage::lstPhotosMouseDown(int X, int Y) {
    TPtListItem *item = lstPhotos->Selected();
    // Only a press inside the selected file's text opens the memo; presses elsewhere, or on the
    // add tile, do nothing.
    if (!item || item == FAddTile || !PointInRect(QPoint(X, Y), item->TextRect()))
        return;
    ShowMemo(item, Qt::MouseFocusReason);
}

void TMediaPage::lstPhotosItemEdit(TPtListItem *item) {
    // Enter or F2: the add tile adds files; a file's text is edited as a press on
    // it would, the list having brought it into view and painted it.
    if (item == FAddTile) {
        lstPhotos->SelectItem(item);
        btnAddClick();
        return;
    }
    lstPhotos->SelectItem(item);
    // The text rect is known only after the item is painted, so the list repaints before the memo
    // is placed.
    if (!item->TextRect().isValid())
        lstPhotos->repaint();
    ShowMemo(item, Qt::OtherFocusReason);
}

void TMediaPage::ShowMemo(TPtListItem *item, Qt::FocusReason reason) {
    // Named for screen readers by what is typed into it.
    mmCaption->setAccessibleName(
        AppText(FKind.EditDescription ? u"Media.EditDescription"_s : u"Media.EditCaption"_s));
    const QRect r = item->TextRect();
    // The text rect is mapped to the memo panel's parent. The list's offset at this moment is
    // kept, so scrolling can move the memo by the difference.
    const QPoint topLeft = lstPhotos->mapTo(pnlPhotos, r.topLeft());
    pnlMemo->setGeometry(QRect(topLeft, r.size()));
    FMemoTop = topLeft.y();
    FMemoOffsetY = lstPhotos->Sections().OffsetY();
    pnlMemo->show();
    pnlMemo->raise();
    mmCaption->setFocus(reason);
}

// Focus entering the memo starts editing the selected file.
void TMediaPage::mmCaptionEnter() {
    TPtListItem *item = lstPhotos->Selected();
    if (!item || item == FAddTile)
        return;
    FEditItem = item;
    // The list cannot take focus while editing goes on.
    lstPhotos->SetDisableFocus(true);
    // The text moves from the item into the memo, all selected, so typing replaces it.
    mmCaption->setPlainText(EditedText(item));
    // The list would draw the text under the memo.
    SetEditedText(item, QString());
    mmCaption->selectAll();
}

void TMediaPage::mmCaptionExit() {
    // The item edited, if it is still listed.
    TPtListItem *item = FEditItem;
    FEditItem = nullptr;
    if (item && lstPhotos->Items().IndexOf(item) >= 0) {
        lstPhotos->SetDisableFocus(false);
        QString text;
        // Each line ends with CRLF, the last one too. Example: "a\nb" is stored as "a\r\nb\r\n".
        for (const QString &line : mmCaption->toPlainText().split(u'\n'))
            text += line + u"\r\n"_s;
        SetEditedText(item, text);
    }
    pnlMemo->hide();
}

bool TMediaPage::mmCaptionKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    // The keypad flag is masked, so keypad Enter works like Return.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier) {
        // Ctrl+Enter adds a line break.
        mmCaption->insertPlainText(u"\n"_s);
        return true;
    }
    // Any other Enter, Shift+Enter included, ends editing: the memo's focus-out writes the text
    // back. Other keys go to the memo.
    lstPhotos->setFocus(Qt::OtherFocusReason);
    return true;
}

void TMediaPage::lstPhotosOffsetChanged(int aOffsetY) {
    if (!pnlMemo->isVisible())
        return;
    // The memo moves with the text it covers.
    pnlMemo->move(pnlMemo->x(), FMemoTop + aOffsetY - FMemoOffsetY);
}

bool TMediaPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == mmCaption) {
        switch (event->type()) {
        case QEvent::FocusIn:
            // Coming back from another window or a context menu goes on editing.
            if (!FEditItem)
                mmCaptionEnter();
            break;
        case QEvent::FocusOut: {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Losing focus to another window or a popup keeps editing open.
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                break;
            mmCaptionExit();
            break;
        }
        case QEvent::KeyPress: {
            auto *key = static_cast<QKeyEvent *>(event);
            if (mmCaptionKeyDown(key->key(), key->modifiers()))
                return true;
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
