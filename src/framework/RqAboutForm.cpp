/*
 * Builds the modal about window from three stacked panels: the logo, a wrapped information label,
 * and a bottom strip holding the support link and OK. The constructor sets up the form and
 * language components and calls FormCreate last. FormCreate loads the image, fixes the window size
 * and calls FillTexts, which runs again on every language change. The support label is a plain
 * label that the event filter makes clickable. Escape closes the window with OK when the key is
 * released, not when it is pressed.
 */
#include "framework/RqAboutForm.h"

#include "framework/RqForm.h"
#include "framework/RqMultiLang.h"
#include "framework/RqSettings.h"
#include "framework/RqWindowHost.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmRqAboutForm::TfrmRqAboutForm(QWidget *owner, TRqWindowHost *engine)
    : QDialog(owner), FEngine(engine) {
    setObjectName(QStringLiteral("frmRqAboutForm"));
    // CustomizeWindowHint drops the default frame buttons, so only the title bar and close button
    // listed here appear, on a fixed-size frame.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The panel starts at the design logo height of 65. FormCreate later resizes it to the image
    // or hides it.
    pnLogo = RqCreateLogoPanel(this, DesignLogoHeight, imgLogo);
    layout->addWidget(pnLogo);

    pn1 = new QFrame(this);
    pn1->setObjectName(QStringLiteral("pn1"));
    auto *infoLayout = new QVBoxLayout(pn1);
    infoLayout->setContentsMargins(18, 14, 18, 8);
    lbInfo = new QLabel(pn1);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbInfo->setTextFormat(Qt::PlainText);
    lbInfo->setWordWrap(true);
    lbInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    infoLayout->addWidget(lbInfo);
    // Stretch factor 1: the information panel takes whatever height the logo and the 44-pixel
    // bottom strip leave.
    layout->addWidget(pn1, 1);

    pn2 = new QFrame(this);
    pn2->setObjectName(QStringLiteral("pn2"));
    pn2->setFixedHeight(44);
    auto *bottom = new QHBoxLayout(pn2);
    bottom->setContentsMargins(18, 0, 12, 0);
    lblSupport = new QLabel(QStringLiteral("Support"), pn2);
    lblSupport->setObjectName(QStringLiteral("lblSupport"));
    lblSupport->setCursor(Qt::PointingHandCursor);
    lblSupport->setTextFormat(Qt::PlainText);
    QFont underlined = lblSupport->font();
    underlined.setUnderline(true);
    lblSupport->setFont(underlined);
    // A label has no click signal. eventFilter turns a left-button release on it into opening the
    // support address.
    lblSupport->installEventFilter(this);
    bottom->addWidget(lblSupport);
    bottom->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("&OK"), pn2);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setMinimumSize(80, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(btnOK);
    layout->addWidget(pn2);

    RqForm1 = new TRqForm(this, engine);
    RqForm1->SetRuntimeSetSkinData(true);
    RqForm1->SetRuntimeSetLanguageData(true);
    RqMultiLang1 = new TRqMultiLang(this);
    RqMultiLang1->setObjectName(QStringLiteral("RqMultiLang1"));

    // The table changes before the engine names the new language: fill now,
    // and again once the switch is complete for the translator line.
    RqMultiLang1->OnChangeLanguage = [this](QObject *) {
        FillTexts();
        QMetaObject::invokeMethod(this, &TfrmRqAboutForm::FillTexts, Qt::QueuedConnection);
    };
    RqForm1->Loaded();
    RqMultiLang1->Loaded();
    FormCreate();
}

void TfrmRqAboutForm::FormCreate() {
    TRqSettings *settings = GlobalSettings();
    int width = DesignWidth;
    int height = DesignHeight;

    // With the image loaded, the window takes the image's width and changes height by the image
    // height minus the panel height. For example, a 400×80 image with a 65-pixel panel gives 400 ×
    // (262 + 80 − 65) = 400×277.
    if (imgLogo->LoadFromFile(settings->ConstDataPath() + QStringLiteral("res/images/about.png"))) {
        const QSize logo = imgLogo->Picture().size();
        width = logo.width();
        height += logo.height() - pnLogo->height();
        pnLogo->setFixedHeight(logo.height());
    }
    // Also reached when loading succeeded but the picture has no height. The panel's height is
    // taken off and the panel is hidden, so a 65-pixel panel turns 373×262 into 373×197.
    if (imgLogo->Picture().height() <= 0) {
        height -= pnLogo->height();
        pnLogo->hide();
    }
    setFixedSize(width, height);

    FillTexts();
}

// The texts come from the library table, after the window's own section has
// been applied, so they follow every change of language.
void TfrmRqAboutForm::FillTexts() {
    // Without an engine nothing is filled in. The constructor's captions stay, and the support
    // label stays visible with no address.
    TRqWindowHost *engine = FEngine;
    TRqSettings *settings = GlobalSettings();
    if (!engine)
        return;
    setWindowTitle(engine->GetLibString(QStringLiteral("TfrmRqAboutForm.Caption")));
    btnOK->setText(engine->GetLibString(QStringLiteral("btnOk.Caption")));
    QStringList lines{
        engine->GetLibString(QStringLiteral("TfrmRqAboutForm.CopyRightLine1")),
        engine->GetLibStringEx(QStringLiteral("TfrmRqAboutForm.CopyRightLine2"),
                               {settings->GetSettingString(QStringLiteral("App.Ver"))}),
        settings->GetSettingString(QStringLiteral("App.Copyright")),
    };
    const QString language = engine->Language();
    // The translator line is added only for a named language other than English. Its {1} and {2}
    // receive the language and the translator.
    if (!language.isEmpty() && language != u"English")
        lines.append(TRqWindowHost::FillPlaceholders(
            engine->GetLibString(QStringLiteral("TfrmRqAboutForm.CopyRightLine3")),
            {language, engine->LanguageTranslator()}));
    lbInfo->setText(lines.join(QStringLiteral("\r\n")));
    lblSupport->setText(engine->GetLibString(QStringLiteral("lblSupport.Caption")));
    // Read again on every fill, so the address follows the current language.
    FSupportURL = engine->GetURL(QStringLiteral("support"), true);
    // A link that leads nowhere is not offered.
    lblSupport->setVisible(!FSupportURL.isEmpty());
}

// The release is consumed even when the address is empty, so a click on the label never reaches
// the dialog. Every other event or object goes to the base filter.
bool TfrmRqAboutForm::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lblSupport && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (!FSupportURL.isEmpty())
            TRqWindowHost::OpenURL(FSupportURL);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Swallowing the Escape press keeps QDialog's default reject from running. The window then closes
// on the release.
void TfrmRqAboutForm::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // closes on release, with OK
        return;
    }
    QDialog::keyPressEvent(event);
}

// Closes through accept, so Escape gives the same result as OK.
void TfrmRqAboutForm::keyReleaseEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyReleaseEvent(event);
}
