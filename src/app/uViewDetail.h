#pragma once

// The failure details of the last run, two lines per failed file.

#include <QDialog>
#include <QStringList>

class QFrame;
class QPlainTextEdit;
class QPushButton;
class TRqMultiLang;

class TfrmViewDetail : public QDialog {
    Q_OBJECT
public:
    // lines: the failure lines of the run (none when not given).
    explicit TfrmViewDetail(QWidget *parent = nullptr, const QStringList *lines = nullptr);

    QFrame *pnlLog = nullptr;
    QPlainTextEdit *mmLog = nullptr;
    QPushButton *btnOK = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;
};
