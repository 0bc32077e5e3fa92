// The program entry.
//
// The "install"/"uninstall" switches re-launch the program with raised rights
// on systems that need it for the shell integration; here the desktop
// integration is per user and needs no such step, so the entry goes straight
// to the run procedure, with the desktop integration's start-up routine.

#include "app/AppWindows.h"
#include "app/uInstall.h"
#include "app/uMain.h"
#include "framework/RqEngine.h"
#include "framework/RqMain.h"
#include "net/DownloaderDef.h"
#include "photo/PhotoPreparer.h"

#include <exception>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
    // The browser engine learns the program's own link scheme before the
    // application object exists, or it never will.
    RqRegisterUrlSchemes();
    // The wizard's pages.
    RqRegisterWizardPages();
    // Photos prepared for a run that ended with the program (a crash, a kill) go now.
    TPhotoPreparer::ClearLeftovers();
    try {
        // The first start installs the desktop integration for this user.
        RqSetFirstStartRoutine(FirstStartInstall);
        const int rc = RqMain(
            argc, argv,
            [] {
                ApplyDesktopIdentity();
                auto *form = new TDornFBUMainForm;
                InstallHandOverRules(form, RqInstanceServer());
                return form;
            },
            InstallStartup);
        // Requests abandoned by closed windows end within moments of being
        // told to; let them finish before the process tears libcurl down.
        THttpRequestBase::WaitForWorkers(2000);
        return InstallStartupFailed() ? 1 : rc;
    } catch (const std::exception &e) {
        RqShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        RqShowError(u"Unknown error"_s);
    }
    RqShutdown();
    return 1;
}
