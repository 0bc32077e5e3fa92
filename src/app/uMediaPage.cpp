#include "app/uMediaPage.h"

#include "app/uMain.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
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
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

TMediaOpenDialog &OpenDialog() {
    static TMediaOpenDialog dialog;
    return dialog;
}

// A path made absolute and clean; relative paths count from base.
QString AbsolutePath(const QString &path, const QString &base = {}) {
    if (path.isEmpty())
        return {};
    const QString absolute =
        base.isEmpty() ? QFileInfo(path).absoluteFilePath() : QDir(base).absoluteFilePath(path);
    return QDir::cleanPath(absolute);
}

// A list file's text: UTF-16 little-endian (with or without a byte-order
// mark). Text without a single zero byte cannot be UTF-16 paths and is read as
// UTF-8, so a list written by hand works too.
QString ListFileText(const QByteArray &bytes) {
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (!bytes.contains('\0'))
        return QString::fromUtf8(bytes);
    return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes);
}

QString AppText(const QString &key) {
    return TRqEngine::MessageText(key, false);
}

} // namespace

TMediaOpenDialog RqSetMediaOpenDialog(TMediaOpenDialog dialog) {
    TMediaOpenDialog old = std::move(OpenDialog());
    OpenDialog() = std::move(dialog);
    return old;
}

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

QString ProgramFolder() {
    return GlobalSettings()->ConstDataPath();
}

QImage DeleteMark() {
    QImage img(17, 17, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8e, 0x1b, 0x1b), 1.0));
    p.setBrush(QColor(0xd6, 0x3b, 0x3b));
    p.drawEllipse(QRectF(0.5, 0.5, 16, 16));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(11.5, 11.5));
    p.drawLine(QPointF(11.5, 5.5), QPointF(5.5, 11.5));
    return img;
}

namespace {
QList<QPointer<TMediaPage>> &MediaPages() {
    static QList<QPointer<TMediaPage>> pages;
    return pages;
}
} // namespace

TMediaPage::TMediaPage(const TMediaKind &kind, QWidget *parent) : QWidget(parent), FKind(kind) {
    MediaPages().removeAll(nullptr);
    MediaPages().append(this);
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
    pnlMemo = new QFrame(pnlPhotos);
    pnlMemo->setObjectName(u"pnlMemo"_s);
    pnlMemo->hide();
    mmCaption = new QPlainTextEdit(pnlMemo);
    mmCaption->setObjectName(u"mmCaption"_s);
    mmCaption->setFrameShape(QFrame::NoFrame);
    mmCaption->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mmCaption->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

    lstPhotos->SetDispose(DListView);
    lstPhotos->SetMultiSelected(false);
    lstPhotos->SetShowCaption(true);
    QFont font(u"Arial"_s);
    font.setPixelSize(11);
    lstPhotos->SetFont(font);
    lstPhotos->SetFontColor(QColor(0x33, 0x33, 0x33));
    lstPhotos->SetCheckBox(false);
    lstPhotos->SetAlignMode(AMStretch);
    lstPhotos->SetItemWidth(100);
    lstPhotos->SetItemSpaceWidth(20);
    lstPhotos->SetItemSpaceHeight(10);
    lstPhotos->SetDrawSectionBar(true);
    lstPhotos->SetDisplayExtension(true);
    lstPhotos->SetDisableFocus(false);
    lstPhotos->SetItemButtonPicture(DeleteMark());
    lstPhotos->SetScrollBar(sbPhotos);
    lstPhotos->OnCustomSortEvent = [this](TPtListview *) { lstPhotosCustomSortEvent(); };
    lstPhotos->OnItemButtonClick = [this](TPtListItem *item) { lstPhotosItemButtonClick(item); };
    lstPhotos->OnOffsetChanged = [this](TPtListview *, int y) { lstPhotosOffsetChanged(y); };
    lstPhotos->OnClick = [this](TPtListview *) { lstPhotosClick(); };
    lstPhotos->OnMouseDown = [this](TPtListview *, Qt::MouseButton, Qt::KeyboardModifiers, int x,
                                    int y) { lstPhotosMouseDown(x, y); };

    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
}

TMediaPage::~TMediaPage() {
    mmCaption->removeEventFilter(this);
}

void TMediaPage::Loaded() {
    ClearPhotos();
    RqMultiLang = new TRqMultiLang(this);
    RqMultiLang->setObjectName(u"RqMultiLang"_s);
    // The add tile's text and the files' hint come from the language table;
    // a new language shows on them at once.
    RqMultiLang->OnChangeLanguage = [this](QObject *) { RefreshTexts(); };
    if (TRqEngine *engine = GlobalEngine())
        RqMultiLang->SetLanguageData(engine->LanguageData());
    RqMultiLang->Loaded();
}


void TMediaPage::MarkAlreadySent(const QStringList &paths) {
    for (const QPointer<TMediaPage> &page : std::as_const(MediaPages())) {
        if (!page)
            continue;
        page->FSent.clear();
        for (const QString &path : paths)
            if (page->FListed.contains(path))
                page->FSent.insert(path);
        page->RefreshTexts();
    }
}

void TMediaPage::RefreshTexts() {
    const QString hint = u"\r\n"_s + AppText(FKind.HintTextKey);
    const QString sent = u"\r\n"_s + AppText(u"Media.AlreadySent"_s);
    for (int i = 0; i < lstPhotos->Items().Count(); ++i) {
        TPtListItem *item = lstPhotos->Items().GetItem(i);
        if (item != FAddTile)
            item->SetExtension(FSent.contains(item->FileName()) ? sent : hint);
    }
    lstPhotos->Sort();
}

// ---- files

bool TMediaPage::IsCorrectType(const QString &aFileName) const {
    const QString name = QFileInfo(aFileName).fileName();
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
    return QFileInfo(aFileName).fileName().compare(FKind.ListFileName, Qt::CaseInsensitive) == 0;
}

QString TMediaPage::GetDefaultPicturePath() const {
    return ProgramFolder() + FKind.AddTilePicture;
}

void TMediaPage::AddPhotos(const QStringList &aSL) {
    QStringList chain;
    AddPaths(aSL, chain);
    lstPhotos->Sort();
    if (TDornFBUMainForm *main = GlobalMainForm())
        main->FocusNext();
}

void TMediaPage::AddPaths(const QStringList &aSL, QStringList &chain) {
    const QString hint = u"\r\n"_s + AppText(FKind.HintTextKey);
    for (const QString &entry : aSL) {
        const QString path = AbsolutePath(entry);
        if (path.isEmpty() || FListed.contains(path))
            continue;
        if (IsCorrectType(path)) {
            TPtListItem *item = lstPhotos->Items().Add();
            item->SetFileName(path);
            item->SetExtension(hint);
            item->SetDrawButton(true);
            if (FKind.EditDescription)
                item->SetDisplayDescription(true);
            FListed.insert(path);
        } else if (IsListFile(path)) {
            ExpandListFile(path, chain);
        }
    }
}

void TMediaPage::ExpandListFile(const QString &path, QStringList &chain) {
    const QString tag = QString::fromLatin1(metaObject()->className());
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString key = canonical.isEmpty() ? path : canonical;
    // A list naming itself, or two naming each other, is read once.
    if (chain.contains(key)) {
        RqDebugLog::Log(tag, u"List file already being read, skipped: "_s + path);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        RqDebugLog::Log(tag, u"Cannot read list file "_s + path + u": "_s + file.errorString());
        return;
    }
    QString text = ListFileText(file.readAll());
    text.replace(u"::"_s, u"\r\n"_s);
    QStringList lines;
    const QString folder = QFileInfo(path).absolutePath();
    for (const QString &line : text.split(u'\n')) {
        QString p = line;
        if (p.endsWith(u'\r'))
            p.chop(1);
        // Entries are absolute as the desktop writes them; a relative one
        // counts from the list's own folder.
        if (!p.isEmpty())
            lines << AbsolutePath(p, folder);
    }
    chain << key;
    AddPaths(lines, chain);
    chain.removeLast();
}

void TMediaPage::ClearPhotos() {
    if (Editing())
        pnlMemo->hide();
    FEditItem = nullptr;
    FAddTile = nullptr;
    FListed.clear();
    FSent.clear();
    lstPhotos->Items().Clear();
    FAddTile = lstPhotos->Items().Add();
    FAddTile->SetFileName(GetDefaultPicturePath());
    FAddTile->SetDrawButton(false);
    lstPhotos->Sort();
}

int TMediaPage::Count() const {
    return lstPhotos->Items().Count() - 1;
}

TPtListItem *TMediaPage::FileItem(int aIndex) const {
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

int TMediaPage::HandOver(const QString &text) {
    AddPhotos({text.trimmed()});
    return 0;
}

// ---- the list

void TMediaPage::lstPhotosCustomSortEvent() {
    TPtSections &sections = lstPhotos->Sections();
    sections.Clear();
    TPtSection *section = sections.Add();
    section->SetCaption(AppText(u"Media.ReadyToUpload"_s));
    section->SetDisplayCount(false);
    int addTile = -1;
    TPtListItems &items = lstPhotos->Items();
    for (int i = 0; i < items.Count(); ++i) {
        TPtListItem *item = items.GetItem(i);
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
    if (FAddTile && lstPhotos->Selected() == FAddTile)
        btnAddClick();
}

void TMediaPage::btnAddClick() {
    const QString filter = MediaDialogFilter(FKind.DialogFilterName, FKind.Extensions);
    QStringList files;
    if (OpenDialog()) {
        files = OpenDialog()(this, filter);
    } else {
        files = QFileDialog::getOpenFileNames(this, QString(), QString(), filter, nullptr,
                                              QFileDialog::HideNameFilterDetails);
    }
    if (!files.isEmpty())
        AddPhotos(files);
}

void TMediaPage::btnClearClick() {
    ClearPhotos();
}

void TMediaPage::lstPhotosItemButtonClick(TPtListItem *item) {
    if (!item || item == FAddTile)
        return;
    if (item == FEditItem)
        FEditItem = nullptr;
    FListed.remove(item->FileName());
    lstPhotos->Items().Delete(item);
    lstPhotos->Sort();
}

// ---- in-place editing

bool TMediaPage::Editing() const {
    return pnlMemo->isVisible();
}

QString TMediaPage::EditedText(const TPtListItem *item) const {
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
    if (!item || item == FAddTile || !PointInRect(QPoint(X, Y), item->TextRect()))
        return;
    const QRect r = item->TextRect();
    const QPoint topLeft = lstPhotos->mapTo(pnlPhotos, r.topLeft());
    pnlMemo->setGeometry(QRect(topLeft, r.size()));
    FMemoTop = topLeft.y();
    FMemoOffsetY = lstPhotos->Sections().OffsetY();
    pnlMemo->show();
    pnlMemo->raise();
    mmCaption->setFocus(Qt::MouseFocusReason);
}

void TMediaPage::mmCaptionEnter() {
    TPtListItem *item = lstPhotos->Selected();
    if (!item || item == FAddTile)
        return;
    FEditItem = item;
    lstPhotos->SetDisableFocus(true);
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
        for (const QString &line : mmCaption->toPlainText().split(u'\n'))
            text += line + u"\r\n"_s;
        SetEditedText(item, text);
    }
    pnlMemo->hide();
}

bool TMediaPage::mmCaptionKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier) {
        mmCaption->insertPlainText(u"\n"_s);
        return true;
    }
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
