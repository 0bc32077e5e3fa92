#pragma once

#include <QMainWindow>

class QAction;
class QLabel;
class QMenu;
class TRqEngine;
class TRqMultiLang;
class TRqMultiLangData;
class TRqSkinData;

// The program's main window. For now a plain window with the program's menu
// (skins, languages, update check, about), so start-up, the engine and the
// instance channel work end to end; the wizard moves in here.
class TDornFBUMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TDornFBUMainForm(QWidget *parent = nullptr);

    TRqSkinData *SkinData = nullptr;
    TRqMultiLangData *RqMultiLangData = nullptr;
    TRqMultiLang *RqMultiLang1 = nullptr;
    TRqEngine *RqEngine1 = nullptr;

    QMenu *mnuMain = nullptr;
    QMenu *mnuSkins = nullptr;
    QMenu *mnuLanguage = nullptr;
    QAction *actHome = nullptr;
    QAction *actUpdate = nullptr;
    QAction *actAbout = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblWelcome = nullptr;
};
