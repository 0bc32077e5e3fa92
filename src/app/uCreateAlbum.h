#pragma once

// The "Create an Album" dialog of the album page: name (today's date to start
// with, month named in the program's language), location, description and
// who may see the album.

#include "facebook/Facebook.h"

#include <functional>

#include <QDate>
#include <QDialog>
#include <QLocale>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TFacebook;
class TRqMultiLang;

class TfrmCreateAlbum : public QDialog {
    Q_OBJECT
public:
    // token: the account the album is made for.
    explicit TfrmCreateAlbum(QWidget *parent = nullptr, const QString &token = {});

    // The album was made: the caption it will be listed with. The dialog
    // stays open until the album's list shows it (see CreationFailed).
    std::function<void(const QString &caption)> OnAlbumCreated;

    void btnCreateClick();
    // The album page failed to list the albums again, or the creation failed:
    // the buttons work again.
    void CreationFailed(const QString &reason);

    // The visibility of a row of cbbShareAlbum: 0 everyone, 1 friends of
    // friends, 2 friends only.
    static TAlbumVisible RowVisibility(int row);
    // The share rows as shown: the non-empty lines of rows, the English rows
    // for any of the three that are missing, never more than three.
    static QStringList ShareRows(const QStringList &rows);
    // The name given to start with: "mmmm d, yyyy" in the language's month
    // names.
    static QString DefaultAlbumName(const QDate &date, const QLocale &locale);
    // The locale of the program's language: the "Date.Locale" text of the
    // language file, else the system's.
    static QLocale LanguageLocale();

    QLabel *lblName = nullptr;
    QLineEdit *edtAlbumName = nullptr;
    QLabel *lblLocation = nullptr;
    QLineEdit *edtLocation = nullptr;
    QLabel *lblDescription = nullptr;
    QPlainTextEdit *mmDescription = nullptr;
    QLabel *lblShare = nullptr;
    QComboBox *cbbShareAlbum = nullptr;
    QPushButton *btnCreate = nullptr;
    QPushButton *btnCancel = nullptr;
    TFacebook *fb = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;

private:
    void fbMethodStateChanged(const QString &aMethod, int aState);
    void TidyShareRows();
};
