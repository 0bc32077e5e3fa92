#pragma once

// The framework's helper placed on a window (its parent): once the window has
// built its controls, Loaded hands the engine's skin data to every component
// of the window that has a skin-data property left empty, links the window's
// translators to the engine's language data, and can fix a few window
// properties. Later skin or language changes reach the window through the
// engine and the translators, not through this component.

#include <QObject>
#include <QPixmap>
#include <QWidget>

class QFrame;
class TRqWindowHost;

class TRqForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool RuntimeSetSkinData READ RuntimeSetSkinData WRITE SetRuntimeSetSkinData)
    Q_PROPERTY(
        bool RuntimeSetLanguageData READ RuntimeSetLanguageData WRITE SetRuntimeSetLanguageData)
    Q_PROPERTY(bool RunTimeSetFormProperties READ RunTimeSetFormProperties WRITE
                   SetRunTimeSetFormProperties)

public:
    // engine: whose skin and language data the window takes.
    TRqForm(QObject *owner, TRqWindowHost *engine);

    // Runs the steps whose flags are set.
    void Loaded();
    void ApplySkinData();
    void ApplyLanguageData();
    void ApplyFormProperties();

    bool RuntimeSetSkinData() const { return FRuntimeSetSkinData; }
    void SetRuntimeSetSkinData(bool v) { FRuntimeSetSkinData = v; }
    bool RuntimeSetLanguageData() const { return FRuntimeSetLanguageData; }
    void SetRuntimeSetLanguageData(bool v) { FRuntimeSetLanguageData = v; }
    bool RunTimeSetFormProperties() const { return FRunTimeSetFormProperties; }
    void SetRunTimeSetFormProperties(bool v) { FRunTimeSetFormProperties = v; }

private:
    bool FRuntimeSetSkinData = false;
    bool FRuntimeSetLanguageData = false;
    bool FRunTimeSetFormProperties = false;
    TRqWindowHost *FEngine = nullptr;
};

// Centres a window over the main window, or over the screen when there is
// none or it is the window itself.
void RqCenterOnMainWindow(QWidget *window, QWidget *main);

// A picture that sizes itself to its content. It has no text, so translating
// a window never touches it.
class TRqImage : public QWidget {
    Q_OBJECT

public:
    explicit TRqImage(QWidget *parent = nullptr);
    const QPixmap &Picture() const { return FPicture; }
    void SetPicture(const QPixmap &picture);
    // Loads a picture file; false (and no picture) when it cannot be read.
    bool LoadFromFile(const QString &fileName);
    QSize sizeHint() const override { return FPicture.deviceIndependentSize().toSize(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap FPicture;
};

// A window's logo strip: a panel named "pnLogo" of the given height holding a
// centred picture named "imgLogo".
QFrame *RqCreateLogoPanel(QWidget *window, int height, TRqImage *&image);
