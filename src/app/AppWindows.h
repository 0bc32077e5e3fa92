#pragma once

// The program's translated windows, for the tool that collects their texts
// into a language table. Every window unit adds its entry in AppWindows.cpp.

#include <QWidget>

#include <functional>
#include <vector>

struct TAppWindow {
    const char *ClassName;
    std::function<QWidget *()> Create;
};

std::vector<TAppWindow> AppWindows();
