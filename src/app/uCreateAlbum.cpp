/*
 * Builds the modal dialog that creates an album from a name, location, description and one of
 * three sharing rows, sent through its own fb client with the token the caller hands over. The
 * name starts as today's date, formatted in the interface language's locale. Create disables both
 * buttons until the request ends: a failure re-enables them and shows the reason, and a success
 * calls OnAlbumCreated with the caption the new album will have, leaving the dialog open for the
 * caller to close. The sharing list is kept at three non-blank rows after each language change.
 */
#include "app/uCreateAlbum.h"

#include "app/AppShared.h"
#include "framework/RqEngine.h"
#include "framework/RqMessageBox.h"
#include "framework/RqMultiLang.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The English rows are used at start and as fallbacks; their order matches the indices
// RowVisibility maps.
const QStringList &EnglishShareRows() {
    static const QStringList rows{u"Everyone"_s, u"Friends Of Friends"_s, u"Friends Only"_s};
    return rows;
}

} // namespace

TfrmCreateAlbum::TfrmCreateAlbum(QWidget *parent, const QString &token) : QDialog(parent) {
    setObjectName(u"frmCreateAlbum"_s);
    setWindowTitle(u"Create an Album"_s);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    lblName = new QLabel(u"Album Name:"_s, this);
    lblName->setObjectName(u"lblName"_s);
    edtAlbumName = new QLineEdit(this);
    edtAlbumName->setObjectName(u"edtAlbumName"_s);
    lblLocation = new QLabel(u"Location:"_s, this);
    lblLocation->setObjectName(u"lblLocation"_s);
    edtLocation = new QLineEdit(this);
    edtLocation->setObjectName(u"edtLocation"_s);
    lblDescription = new QLabel(u"Description:"_s, this);
    lblDescription->setObjectName(u"lblDescription"_s);
    mmDescription = new QPlainTextEdit(this);
    mmDescription->setObjectName(u"mmDescription"_s);
    mmDescription->setFixedHeight(65);
    // Tab goes on to the sharing list, so the dialog works without a mouse.
    mmDescription->setTabChangesFocus(true);
    mmDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mmDescription->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mmDescription->setLineWrapMode(QPlainTextEdit::NoWrap);
    lblShare = new QLabel(u"Share album with:"_s, this);
    lblShare->setObjectName(u"lblShare"_s);
    cbbShareAlbum = new QComboBox(this);
    cbbShareAlbum->setObjectName(u"cbbShareAlbum"_s);
    cbbShareAlbum->addItems(EnglishShareRows());
    // The ampersands mark the Alt shortcut letters.
    btnCreate = new QPushButton(u"Crea&te"_s, this);
    btnCreate->setObjectName(u"btnCreate"_s);
    btnCreate->setDefault(true);
    btnCancel = new QPushButton(u"&Cancel"_s, this);
    btnCancel->setObjectName(u"btnCancel"_s);
    lblName->setBuddy(edtAlbumName);
    lblLocation->setBuddy(edtLocation);
    lblDescription->setBuddy(mmDescription);
    lblShare->setBuddy(cbbShareAlbum);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const std::pair<QLabel *, QWidget *> rows[] = {{lblName, edtAlbumName},
                                                   {lblLocation, edtLocation},
                                                   {lblDescription, mmDescription},
                                                   {lblShare, cbbShareAlbum}};
    int r = 0;
    // Labels go in column 0, aligned right and to the top of taller fields such as the
    // description; fields go in column 1.
    for (const auto &[label, field] : rows) {
        grid->addWidget(label, r, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(field, r++, 1);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCreate);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setFixedSize(371, 221);

    fb = new TFacebook(this);
    fb->setObjectName(u"fb"_s);
    fb->OnMethodStateChanged = [this](QObject *, const QString &m, TFacebookConnectionState s) {
        fbMethodStateChanged(m, s);
    };
    connect(btnCreate, &QPushButton::clicked, this, [this] { btnCreateClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Tidied once now as well as after each language change.
    RqMultiLang = AttachTranslator(this, [this] { TidyShareRows(); });
    TidyShareRows();

    // FormCreate: today's date as the name, the chosen account, everyone.
    edtAlbumName->setText(DefaultAlbumName(QDate::currentDate(), LanguageLocale()));
    fb->SetAccessToken(token);
    cbbShareAlbum->setCurrentIndex(0);
}

QStringList TfrmCreateAlbum::ShareRows(const QStringList &rows) {
    // Keeps the first three non-blank rows, then fills any gap from the English list by position.
    // Example: {"Tous", "", "Amis"} gives {"Tous", "Amis", "Friends Only"}.
    QStringList out;
    for (const QString &row : rows) {
        if (!row.trimmed().isEmpty() && out.size() < 3)
            out << row;
    }
    for (qsizetype i = out.size(); i < 3; ++i)
        out << EnglishShareRows().at(i);
    return out;
}

void TfrmCreateAlbum::TidyShareRows() {
    QStringList rows;
    for (int i = 0; i < cbbShareAlbum->count(); ++i)
        rows << cbbShareAlbum->itemText(i);
    const QStringList tidy = ShareRows(rows);
    // No change means no rebuild, so the selection is left alone.
    if (tidy == rows)
        return;
    // clear resets the selection, so the current row is clamped into 0..2 and restored; an index
    // of -1 becomes 0.
    const int current = qBound(0, cbbShareAlbum->currentIndex(), 2);
    cbbShareAlbum->clear();
    cbbShareAlbum->addItems(tidy);
    cbbShareAlbum->setCurrentIndex(current);
}

TAlbumVisible TfrmCreateAlbum::RowVisibility(int row) {
    // Each row sends what it says.
    switch (row) {
    case 1:
        return avFriendsOfFriends;
    case 2:
        return avFriends;
    default:
        return avEveryone;
    }
}

QString TfrmCreateAlbum::DefaultAlbumName(const QDate &date, const QLocale &locale) {
    // The full month name, an unpadded day and a four-digit year, in the locale's language.
    return locale.toString(date, u"MMMM d, yyyy"_s);
}

QLocale TfrmCreateAlbum::LanguageLocale() {
    QString name;
    if (TRqEngine *engine = GlobalEngine())
        name = engine->GetAppString(u"Date.Locale"_s).trimmed();
    // An empty or absent Date.Locale string falls back to the system locale.
    if (name.isEmpty())
        return QLocale::system();
    const QLocale locale(name);
    // A name Qt does not know gives the "C" locale: the system's is nearer.
    return locale.language() == QLocale::C ? QLocale::system() : locale;
}

void TfrmCreateAlbum::btnCreateClick() {
    // An empty name is refused with a message and nothing is sent.
    if (edtAlbumName->text().isEmpty()) {
        if (TRqEngine *engine = GlobalEngine())
            engine->Ask(u"MsgBox.CreateAlbum"_s, mtError, mbOK);
        return;
    }
    // Both buttons stay disabled until fbMethodStateChanged reports the outcome, so the request
    // can be neither sent twice nor cancelled midway.
    btnCreate->setEnabled(false);
    btnCancel->setEnabled(false);
    // Newlines in the description are sent as CR LF.
    fb->CreateAlbum(edtAlbumName->text(), edtLocation->text(),
                    mmDescription->toPlainText().replace(u'\n', u"\r\n"_s),
                    RowVisibility(cbbShareAlbum->currentIndex()));
}

void TfrmCreateAlbum::CreationFailed(const QString &reason) {
    // Re-enables the buttons so the user can edit the fields and retry, or cancel.
    btnCreate->setEnabled(true);
    btnCancel->setEnabled(true);
    if (TRqEngine *engine = GlobalEngine())
        engine->Ask(u"MsgBox.CreateAlbumFailed"_s, mtError, mbOK, {reason});
}

void TfrmCreateAlbum::fbMethodStateChanged(const QString &aMethod, int aState) {
    // Only this dialog's create call is handled; other methods are ignored.
    if (aMethod != u"photos.createAlbum"_s)
        return;
    if (aState == csFailed) {
        CreationFailed(fb->LastErrorReason());
        return;
    }
    // The caption follows AddAlbum's name(size) form with a size of 0, so the album page's sort
    // can select the new item by its caption.
    if (aState != csSuccessed || !OnAlbumCreated)
        return;
    // The dialog closes once the page lists the new album, which the sort
    // then selects.
    OnAlbumCreated(edtAlbumName->text() + u"(0)"_s);
}
