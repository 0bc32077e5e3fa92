// Placeholder: the about, splash and update windows replace this file
// wholesale with the engine's real operations. Until then they do nothing.

#include "framework/RqEngine.h"

void TRqEngine::AppAbout() {}

void TRqEngine::SplashClose() {}

void TRqEngine::AppUpdate(bool bWait) {
    Q_UNUSED(bWait);
}

void TRqEngine::AppUpdateAuto() {}

bool TRqEngine::AppWaitFirstUpdate() {
    return false;
}
