#include "app/AppWindows.h"

#include "app/uMain.h"

std::vector<TAppWindow> AppWindows() {
    return {
        {"TDornFBUMainForm", [] { return new TDornFBUMainForm; }},
    };
}
