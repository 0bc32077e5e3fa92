/*
 * Builds the read-only dialog that shows a run's failure lines: a text box in a panel above a
 * right-aligned OK button that accepts the dialog. A translator keeps the text box's accessible
 * name the same as the window title whenever the language changes.
 */
#include "app/uViewDetail.h"

#include "app/AppShared.h"
#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TfrmViewDetail::TfrmViewDetail(QWidget *parent, const QStringList &lines) : QDialog(parent) {
    setObjectName(u"frmViewDetail"_s);
    setWindowTitle(u"View failed info"_s);
    // Only the help button is removed from the title bar. Every other window flag is kept.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    pnlLog = new QFrame(this);
    pnlLog->setObjectName(u"pnlLog"_s);
    mmLog = new QPlainTextEdit(pnlLog);
    mmLog->setObjectName(u"mmLog"_s);
    mmLog->setReadOnly(true);
    // Long failure lines wrap at the widget's width, so no horizontal scrolling is needed.
    mmLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    btnOK = new QPushButton(u"OK"_s, this);
    btnOK->setObjectName(u"btnOK"_s);
    btnOK->setDefault(true);
    auto *logLayout = new QVBoxLayout(pnlLog);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(mmLog);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(pnlLog, 1);
    layout->addLayout(buttons);
    resize(427, 351);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    // The failures' text is named for screen readers as the window is.
    RqMultiLang = AttachTranslator(this, [this] { mmLog->setAccessibleName(windowTitle()); });
    // Sets the name once directly as well, in case no language change is reported after
    // AttachTranslator returns.
    mmLog->setAccessibleName(windowTitle());

    // FormCreate: the failure lines, after the translation wrote the design
    // texts.
    mmLog->setPlainText(lines.join(u'\n'));
}
