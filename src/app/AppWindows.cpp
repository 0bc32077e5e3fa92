/*
 * Fills the program's two window registries: the wizard's factories from step to page, set through
 * RqSetWizardPageFactory, and the list of translated windows by class name, each with a creator.
 * The page factories only construct pages; the wizard docks and drives them later.
 */
#include "app/AppWindows.h"

#include "app/uAccountInfo.h"
#include "app/uActionSwitch.h"
#include "app/uAlbum.h"
#include "app/uCreateAlbum.h"
#include "app/uFinished.h"
#include "app/uLogin.h"
#include "app/uMain.h"
#include "app/uPageAlbums.h"
#include "app/uProgress.h"
#include "app/uRunResume.h"
#include "app/uSignIn.h"
#include "app/uUploadPhotos.h"
#include "app/uUploadVideo.h"
#include "app/uViewDetail.h"
#include "framework/RqAboutForm.h"
#include "framework/RqUpdateForm.h"

void RqRegisterWizardPages() {
    RqSetWizardPageFactory(wwSwitch, [](QWidget *parent) { return new TfrmActionSwitch(parent); });
    RqSetWizardPageFactory(wwPictureUploads,
                           [](QWidget *parent) { return new TfrmUploadPhotos(parent); });
    RqSetWizardPageFactory(wwVideoUploads,
                           [](QWidget *parent) { return new TfrmUploadVideos(parent); });
    RqSetWizardPageFactory(wwAccounts, [](QWidget *parent) { return new TfrmAccountInfo(parent); });
    // The choice is made each time the page is created, so the Graph album page or the other album
    // page follows GraphApiInUse() at that moment.
    RqSetWizardPageFactory(wwAlbums, [](QWidget *parent) -> TWizardPage * {
        if (GraphApiInUse())
            return new TfrmPageAlbums(parent);
        return new TfrmAlbum(parent);
    });
    RqSetWizardPageFactory(wwUploading, [](QWidget *parent) { return new TfrmProgress(parent); });
    RqSetWizardPageFactory(wwFinished, [](QWidget *parent) { return new TfrmFinished(parent); });
    // This routine runs after the main window has started and hands that window to
    // OfferUnfinishedRun.
    RqSetAfterStartRoutine([](TDornFBUMainForm &main) { OfferUnfinishedRun(main); });
}

std::vector<TAppWindow> AppWindows() {
    // Each entry's string names the class its lambda builds, and every window here is created
    // without a parent.
    return {
        {"TDornFBUMainForm", [] { return new TDornFBUMainForm; }},
        {"TfrmActionSwitch", [] { return new TfrmActionSwitch; }},
        {"TfrmUploadPhotos", [] { return new TfrmUploadPhotos; }},
        {"TfrmUploadVideos", [] { return new TfrmUploadVideos; }},
        {"TfrmAlbum", [] { return new TfrmAlbum; }},
        {"TfrmCreateAlbum", [] { return new TfrmCreateAlbum; }},
        {"TfrmProgress", [] { return new TfrmProgress; }},
        {"TfrmFinished", [] { return new TfrmFinished; }},
        {"TfrmViewDetail", [] { return new TfrmViewDetail; }},
        {"TfrmRqAboutForm", [] { return new TfrmRqAboutForm; }},
        {"TfrmRqUpdateForm", [] { return new TfrmRqUpdateForm; }},
        {"TfrmLogin", [] { return new TfrmLogin; }},
        {"TfrmAccountInfo", [] { return new TfrmAccountInfo; }},
    };
}
