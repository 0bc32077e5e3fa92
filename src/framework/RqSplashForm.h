#pragma once

// The splash window: a frameless, translucent window showing a PNG with its
// alpha channel ("oem.splash.png", else "res/images/splash.png" in the
// program folder), centred on the screen while the main window is built. It
// closes when the main window takes the focus, when it loses the focus
// itself, when clicked, or through the engine's SplashClose (at the latest
// some seconds after the event loop starts); without a picture it closes as
// soon as the event loop runs.

#include <QImage>
#include <QPointer>
#include <QWidget>

class TfrmRqSplashForm : public QWidget {
    Q_OBJECT

public:
    explicit TfrmRqSplashForm(QWidget *parent = nullptr);

    // The picture shown (null when none could be loaded).
    const QImage &Image() const { return FImage; }
    static constexpr int kLongestShowMs = 8000;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void PostClose();
    bool LoadPicture(const QString &fileName);

    QImage FImage;
    bool FWasActive = false;
};

// The splash window on show, for the engine's SplashClose (nullptr when none).
TfrmRqSplashForm *RqSplashForm();
// Start-up: creates and shows the splash window and lets it paint once.
// The window deletes itself when it closes.
TfrmRqSplashForm *RqShowSplashForm();
