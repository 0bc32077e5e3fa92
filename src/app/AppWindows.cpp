#include "app/AppWindows.h"

#include "app/uMain.h"
#include "framework/RqAboutForm.h"
#include "framework/RqUpdateForm.h"

std::vector<TAppWindow> AppWindows() {
    return {
        {"TDornFBUMainForm", [] { return new TDornFBUMainForm; }},
        {"TfrmRqAboutForm", [] { return new TfrmRqAboutForm; }},
        {"TfrmRqUpdateForm", [] { return new TfrmRqUpdateForm; }},
    };
}
