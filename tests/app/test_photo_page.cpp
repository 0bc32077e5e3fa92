// The photo page's choices of how photos are sent (remembered), and the captions and alt
// texts it takes from the photos themselves.

#include "PhotoFixtures.h"
#include "WizardTestUtil.h"
#include "app/uMain.h"
#include "app/uUploadPhotos.h"
#include "listview/PtListview.h"

#include <QCheckBox>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace wiztest;
using namespace Qt::StringLiterals;

namespace {

// Each test gets a fresh environment and settings, then a main form and its photo page. Members
// initialize in declaration order, so env and boxes exist before NewMain runs, and page is looked
// up only after main is built.
struct PhotoPageFixture : ::testing::Test {
    TAppEnv env;
    TBoxes boxes;
    std::unique_ptr<TDornFBUMainForm> main = NewMain();
    TfrmUploadPhotos *page = frmUploadPhotos();

    // Static so that a test can build a second form after resetting the first one.
    static std::unique_ptr<TDornFBUMainForm> NewMain() {
        return std::make_unique<TDornFBUMainForm>(nullptr, QStringList{u"pic"_s});
    }
    // Writes a 64 × 48 JPEG at quality 80 into the environment's folder under the given name. If
    // an edit is given, it then runs on the file's metadata. Returns the full path.
    QString Jpeg(const QString &name, const std::function<void(Exiv2::Image &)> &edit = {}) {
        const QString path = env.Path(name);
        phototest::WriteBytes(path, phototest::Encode(phototest::MakePhoto(64, 48), "JPEG", 80));
        if (edit)
            phototest::EditMetadata(path, edit);
        return path;
    }
};

TEST_F(PhotoPageFixture, SizeAndLocationChoicesAreRemembered) {
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->rbFit->isChecked());
    EXPECT_TRUE(page->cbRemoveLocation->isChecked());
    // The argument sets GraphMode: true here gives true, and false below gives false. Fit and
    // RemoveLocation follow the page's controls.
    TPhotoPrepOptions options = page->PhotoOptions(true);
    EXPECT_TRUE(options.Fit && options.RemoveLocation && options.GraphMode);

    page->rbOriginal->setChecked(true);
    page->cbRemoveLocation->setChecked(false);
    // Changing the controls writes the settings at once, with no separate step to store them.
    EXPECT_EQ(GlobalSettings()->GetSettingString(u"Upload.PhotoSize"_s), u"original"_s);
    EXPECT_FALSE(GlobalSettings()->GetSettingBool(u"Upload.RemoveLocation"_s));
    options = page->PhotoOptions(false);
    EXPECT_FALSE(options.Fit || options.RemoveLocation || options.GraphMode);

    // The next start shows them as left.
    main.reset();
    main = NewMain();
    // The old page pointer belonged to the destroyed form.
    page = frmUploadPhotos();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->rbOriginal->isChecked());
    EXPECT_FALSE(page->rbFit->isChecked());
    EXPECT_FALSE(page->cbRemoveLocation->isChecked());
}

TEST_F(PhotoPageFixture, CaptionsAndAltTextComeFromThePhotos) {
    // The XMP description should win over the IPTC caption "Beach".
    const QString described = Jpeg(u"kites.jpg"_s, [](Exiv2::Image &image) {
        phototest::SetLangAlt(image.xmpData(), "Xmp.dc.description", "Kites over the dunes");
        phototest::SetLangAlt(image.xmpData(), "Xmp.iptc.AltTextAccessibility", "Three red kites");
        image.iptcData()["Iptc.Application2.Caption"] = "Beach";
    });
    // This camera's stock description is not taken as a caption, so the file name stays.
    const QString placeholder = Jpeg(u"camera.jpg"_s, [](Exiv2::Image &image) {
        image.exifData()["Exif.Image.ImageDescription"] = "OLYMPUS DIGITAL CAMERA";
    });
    const QString typed = Jpeg(u"typed.jpg"_s, [](Exiv2::Image &image) {
        image.iptcData()["Iptc.Application2.Caption"] = "From the file";
    });
    const QString plain = Jpeg(u"plain.jpg"_s);

    page->AddPhotos({described, placeholder, typed, plain});
    // The user gives one a caption before the file's own arrives: theirs stays.
    page->FileItem(2)->SetCaption(u"Mine\r\n"_s);
    EXPECT_EQ(page->GetPhotoCaption(0), u"kites.jpg"_s) << "the list never waits for the files";
    ASSERT_TRUE(WaitFor([&] { return !page->ReadingTexts(); }, 10000));

    EXPECT_EQ(page->GetPhotoCaption(0), u"Kites over the dunes"_s);
    EXPECT_EQ(page->GetPhotoAltText(0), u"Three red kites"_s);
    EXPECT_EQ(page->GetPhotoCaption(1), u"camera.jpg"_s);
    EXPECT_EQ(page->GetPhotoCaption(2), u"Mine\r\n"_s);
    EXPECT_EQ(page->GetPhotoCaption(3), u"plain.jpg"_s);
    EXPECT_TRUE(page->GetPhotoAltText(3).isEmpty());
    // An index past the four photos gives an empty text.
    EXPECT_TRUE(page->GetPhotoAltText(7).isEmpty());
}

TEST_F(PhotoPageFixture, PreparationNotesReadInTheProgramsLanguage) {
    // A note key with the file name as its argument.
    const QString line = PhotoPrepNoteText({u"Prep.OriginalTooLarge"_s, {u"IMG_1.jpg"_s}});
    EXPECT_TRUE(line.startsWith(u"IMG_1.jpg is larger than 4 MB"_s)) << line.toStdString();
}

} // namespace
