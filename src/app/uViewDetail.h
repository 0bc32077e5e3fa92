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
    // lines: the run's failure lines.
    explicit TfrmViewDetail(QWidget *parent = nullptr, const QStringList &lines = {});

    QFrame *pnlLog = nullptr;
    QPlainTextEdit *mmLog = nullptr;
    QPushButton *btnOK = nullptr;
    TRqMultiLang *RqMultiLang = nullptr;
};
