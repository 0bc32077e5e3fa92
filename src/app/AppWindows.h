#pragma once

// The program's windows: the translated ones, for the tool that collects
// their texts into a language table, and the wizard's pages, registered with
// the main window by step. Every window unit adds its entry in AppWindows.cpp;
// this is the one place that knows them all.

#include <QWidget>

#include <functional>
#include <vector>

struct TAppWindow {
    const char *ClassName;
    std::function<QWidget *()> Create;
};

std::vector<TAppWindow> AppWindows();

// Registers the page of every step (see RqSetWizardPageFactory). The program
// calls it once before the main window exists; tests register stand-ins over
// it and call it again to put the real pages back.
void RqRegisterWizardPages();
