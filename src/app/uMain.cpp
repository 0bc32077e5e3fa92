#include "app/uMain.h"

#include "framework/RqEngine.h"
#include "framework/RqMultiLang.h"
#include "framework/RqMultiLangWidgets.h"
#include "framework/RqSkin.h"

#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TDornFBUMainForm::TDornFBUMainForm(QWidget *parent) : QMainWindow(parent) {
    setObjectName(u"DornFBUMainForm"_s);
    RqMultiLangRegisterWidgetProps();

    SkinData = new TRqSkinData(this);
    SkinData->setObjectName(u"SkinData"_s);
    SkinData->SetStoredSkin(TRqSkinData::BuiltinSkin());
    RqMultiLangData = new TRqMultiLangData(this);
    RqMultiLangData->setObjectName(u"RqMultiLangData"_s);
    RqMultiLangData->LoadBuiltinTables();
    // The engine applies the settings-driven defaults (Facebook endpoints).
    RqEngine1 = new TRqEngine(this);

    mnuMain = menuBar()->addMenu(u"&Menu"_s);
    mnuMain->setObjectName(u"mnuMain"_s);
    mnuSkins = mnuMain->addMenu(u"Skins"_s);
    mnuSkins->setObjectName(u"mnuSkins"_s);
    mnuLanguage = mnuMain->addMenu(u"Language"_s);
    mnuLanguage->setObjectName(u"mnuLanguage"_s);
    mnuMain->addSeparator();
    actHome = mnuMain->addAction(u"&Home Page"_s, this, [this] { RqEngine1->ShowPage(u"Home"_s); });
    actHome->setObjectName(u"actHome"_s);
    // Offered only when the settings name a home page.
    actHome->setVisible(!RqEngine1->GetURL(u"Home"_s, false).trimmed().isEmpty());
    actUpdate =
        mnuMain->addAction(u"Check for &Update"_s, this, [this] { RqEngine1->AppUpdate(true); });
    actUpdate->setObjectName(u"actUpdate"_s);
    actAbout = mnuMain->addAction(u"&About..."_s, this, [this] { RqEngine1->AppAbout(); });
    actAbout->setObjectName(u"actAbout"_s);

    auto *central = new QWidget(this);
    central->setObjectName(u"pnMain"_s);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(12);
    // The program's name follows the language's "AppName"; the label has no
    // name, so no table holds a text for it.
    lblTitle = new QLabel(central);
    lblTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = lblTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblWelcome = new QLabel(u"Upload your photos and videos to Facebook."_s, central);
    lblWelcome->setObjectName(u"lblWelcome"_s);
    lblWelcome->setAlignment(Qt::AlignCenter);
    lblWelcome->setWordWrap(true);
    layout->addStretch(1);
    layout->addWidget(lblTitle);
    layout->addWidget(lblWelcome);
    layout->addStretch(2);
    setCentralWidget(central);
    resize(640, 480);

    RqMultiLang1 = new TRqMultiLang(this);
    RqMultiLang1->setObjectName(u"RqMultiLang1"_s);
    RqMultiLang1->SetLanguageData(RqMultiLangData);
    RqMultiLang1->OnChangeLanguage = [this](QObject *) {
        lblTitle->setText(RqEngine1->GetAppName());
    };
    RqMultiLang1->Loaded();

    RqEngine1->SetSkinData(SkinData);
    RqEngine1->SetLanguageData(RqMultiLangData);
    RqEngine1->SetSkinMenuItem(mnuSkins);
    RqEngine1->SetLanguageMenuItem(mnuLanguage);
    RqEngine1->Loaded();
    lblTitle->setText(RqEngine1->GetAppName());
}
