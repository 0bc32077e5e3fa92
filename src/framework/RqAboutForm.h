#pragma once

// The about window: the logo ("res/images/about.png" in the program folder),
// the name, the version and the copyright, the translator when a language
// other than English is in use, a link to the support page and OK. Shown
// modally through the engine's AppAbout, which makes it once per run.

#include <QDialog>

class QLabel;
class QPushButton;
class QFrame;
class TRqForm;
class TRqImage;
class TRqMultiLang;
class TRqWindowHost;

class TfrmRqAboutForm : public QDialog {
    Q_OBJECT

public:
    // engine: the one that makes the window (texts, language, support page).
    explicit TfrmRqAboutForm(QWidget *owner = nullptr, TRqWindowHost *engine = nullptr);

    // The client size at design time.
    static constexpr int DesignWidth = 373;
    static constexpr int DesignHeight = 262;
    static constexpr int DesignLogoHeight = 65;

    QFrame *pnLogo = nullptr;
    TRqImage *imgLogo = nullptr;
    QFrame *pn1 = nullptr;
    QLabel *lbInfo = nullptr;
    QFrame *pn2 = nullptr;
    QLabel *lblSupport = nullptr;
    QPushButton *btnOK = nullptr;
    TRqForm *RqForm1 = nullptr;
    TRqMultiLang *RqMultiLang1 = nullptr;

    // The address the support link opens.
    QString SupportURL() const { return FSupportURL; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    TRqWindowHost *FEngine = nullptr;
    void FormCreate();
    void FillTexts();
    QString FSupportURL;
};
