// The preparer of a run: one photo ahead on its own thread, answers on the UI thread,
// a private folder per run that goes when the run ends or, after a crash, at the next
// start; and the reader of captions and alt text for the photo page.

#include "PhotoFixtures.h"
#include "common/EventLoopWait.h"
#include "photo/PhotoPreparer.h"
#include "photo/PhotoTextReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace phototest;
using namespace Qt::StringLiterals;

namespace {

// Tests for the photo preparer and the photo text reader. Each preparer test gets a fresh
// temporary folder with three BMP photos, which the preparer is expected to fit into JPEG copies,
// and one JPEG it is expected to send unchanged. The run folders go under a "prepared" path that
// does not exist yet, so Start must create it. The reader tests build JPEGs with captions written
// through Exiv2 and check which text is read back for each file.
struct PreparerFixture : ::testing::Test {
    QTemporaryDir dir;
    QString root;
    QStringList photos;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Only a path: nothing is created here, so the 0700 mode checked later comes from Start
        // itself.
        root = dir.filePath(u"prepared"_s);
        // Three photos to fit and one to send as it is.
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(u"p%1.bmp"_s.arg(i));
            // Index 0 to 2 are BMPs; the tests expect them back as fitted JPEGs with the same base
            // name, for example p0.bmp becoming p0.jpg.
            ASSERT_TRUE(WriteBytes(path, Encode(MakePhoto(320, 240, quint32(i + 1)), "BMP")));
            photos << path;
        }
        const QString jpeg = dir.filePath(u"plain.jpg"_s);
        ASSERT_TRUE(WriteBytes(jpeg, Encode(MakePhoto(320, 240, 9), "JPEG", 85)));
        photos << jpeg;
    }

    // Gives only the permission bits, for example 0700, or -1 when stat fails, so a folder that is
    // missing can never pass a 0700 check.
    static int Mode(const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
};

TEST_F(PreparerFixture, PreparesOneAheadAndAnswersOnTheUiThread) {
    TPhotoPreparer preparer;
    preparer.SetFolder(root);
    ASSERT_TRUE(preparer.Start(photos, {}));
    const QString runFolder = preparer.RunFolder();
    EXPECT_EQ(Mode(root), 0700);
    EXPECT_EQ(Mode(runFolder), 0700);
    EXPECT_TRUE(runFolder.startsWith(root));

    QList<TPreparedPhoto> got;
    QList<QThread *> threads;
    // Each answer and the thread it ran on are recorded, so the order of answers and where they
    // were delivered can be checked afterwards.
    const auto take = [&](int i) {
        preparer.Take(i, [&](const TPreparedPhoto &p) {
            got << p;
            threads << QThread::currentThread();
        });
    };
    take(0);
    // The check runs straight after Take returns, before any events are processed, so the answer
    // must come later through the event loop.
    EXPECT_TRUE(got.isEmpty()) << "never answered from within Take";
    ASSERT_TRUE(WaitFor([&] { return got.size() == 1; }, 10000));
    EXPECT_EQ(got[0].Source, photos[0]);
    EXPECT_TRUE(got[0].Fitted);
    EXPECT_TRUE(got[0].Path.startsWith(runFolder));
    EXPECT_EQ(QFileInfo(got[0].Path).fileName(), u"p0.jpg"_s);

    // While photo 0 is "sent", photo 1 is made without being asked.
    const QString second = runFolder + u"/1/p1.jpg"_s;
    // The file system is polled because nothing reports this work; the path shows each photo
    // getting its own numbered subfolder in the run folder.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(second); }, 10000));
    preparer.Release(0);
    // Checked straight after Release with no waiting, so the delete must happen within the call.
    EXPECT_FALSE(QFileInfo::exists(got[0].Path)) << "released files go at once";
    take(1);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }, 10000));
    EXPECT_EQ(got[1].Path, second);
    // Photo 2 is not started before photo 1 is taken: one ahead, no more.
    take(3);
    // Index 2 is skipped on purpose; the JPEG at index 3 is answered with its source path and is
    // not marked temporary.
    ASSERT_TRUE(WaitFor([&] { return got.size() == 3; }, 10000));
    EXPECT_EQ(got[2].Path, photos[3]) << "sent as it is";
    EXPECT_FALSE(got[2].Temporary);
    for (QThread *t : threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());

    preparer.Finish();
    EXPECT_FALSE(preparer.Running());
    // The folder and its ".lock" sibling may go after Finish returns, so the test waits for both
    // to disappear.
    ASSERT_TRUE(WaitFor(
        [&] { return !QFileInfo::exists(runFolder) && !QFileInfo::exists(runFolder + u".lock"_s); },
        10000));
    EXPECT_TRUE(QFileInfo::exists(photos[0])) << "sources are never touched";
}

TEST_F(PreparerFixture, NothingIsAnsweredAfterFinishOrDestruction) {
    int answers = 0;
    QString runFolder;
    {
        TPhotoPreparer preparer;
        preparer.SetFolder(root);
        ASSERT_TRUE(preparer.Start(photos, {}));
        runFolder = preparer.RunFolder();
        preparer.Take(0, [&](const TPreparedPhoto &) { ++answers; });
        preparer.Finish();
        // Events run for 300 ms so that any answer still queued from before Finish would have time
        // to arrive and be counted.
        RunEventsFor(300);
        EXPECT_EQ(answers, 0);

        // A new run while the preparer is still busy with nothing of it.
        ASSERT_TRUE(preparer.Start(photos, {}));
        // A second Start on the same object must pick a new folder, so leftovers of the first run
        // cannot mix with the second.
        EXPECT_NE(preparer.RunFolder(), runFolder);
        runFolder = preparer.RunFolder();
        preparer.Take(0, [&](const TPreparedPhoto &) { ++answers; });
        // Destroyed with photo 0 possibly being made.
    }
    // Flushes any answer that was queued before destruction; the count must stay zero after this.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
    EXPECT_FALSE(QFileInfo::exists(runFolder)) << "destruction removes the run's folder";
    // The root must be empty, so the lock files of both runs have been removed as well as their
    // folders.
    EXPECT_TRUE(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(PreparerFixture, LeftoversOfADeadProgramAreClearedButNotThoseOfALiveRun) {
    ASSERT_TRUE(QDir().mkpath(root + u"/run-dead/0"_s));
    ASSERT_TRUE(WriteBytes(root + u"/run-dead/0/a.jpg"_s, "x"));
    // The lock of a program that is gone: a process id that is not running.
    ASSERT_TRUE(WriteBytes(root + u"/run-dead.lock"_s, "4194000\nlumafinch\n\n"));
    // A run folder without any lock is also expected to be cleared by Start.
    ASSERT_TRUE(QDir().mkpath(root + u"/run-nolock"_s));

    TPhotoPreparer live;
    live.SetFolder(root);
    ASSERT_TRUE(live.Start(photos, {}));
    const QString liveFolder = live.RunFolder();
    EXPECT_FALSE(QFileInfo::exists(root + u"/run-dead"_s));
    EXPECT_FALSE(QFileInfo::exists(root + u"/run-dead.lock"_s));
    EXPECT_FALSE(QFileInfo::exists(root + u"/run-nolock"_s));

    // The start of another program (here: the same call again) keeps a live run's folder.
    TPhotoPreparer::ClearLeftovers(root);
    EXPECT_TRUE(QFileInfo::exists(liveFolder));
    EXPECT_TRUE(QFileInfo::exists(liveFolder + u".lock"_s));
}

TEST_F(PreparerFixture, WithoutAPrivateFolderPhotosGoAsTheyAreAndTheLogSaysWhy) {
    // The place for run folders is a file: nothing can be made there.
    ASSERT_TRUE(WriteBytes(root, "not a folder"));
    TPhotoPreparer preparer;
    preparer.SetFolder(root);
    EXPECT_FALSE(preparer.Start(photos, {}));
    EXPECT_FALSE(preparer.Problem().isEmpty());
    TPreparedPhoto got;
    bool answered = false;
    // Even after a failed Start, Take still answers, with the source path itself and exactly one
    // note explaining why.
    preparer.Take(0, [&](const TPreparedPhoto &p) {
        got = p;
        answered = true;
    });
    ASSERT_TRUE(WaitFor([&] { return answered; }, 5000));
    EXPECT_EQ(got.Path, photos[0]);
    ASSERT_EQ(got.Notes.size(), 1);
    EXPECT_EQ(got.Notes.first().Key, u"Prep.NoFolder"_s);
}

TEST(PhotoTextReader, ReadsTextsOffTheUiThreadInOrder) {
    QTemporaryDir dir;
    QStringList paths;
    const QList<std::pair<std::string, std::string>> captions = {
        {"Kites", "A red kite"}, {"", ""}, {"Dunes", ""}};
    for (int i = 0; i < int(captions.size()); ++i) {
        const QString path = dir.filePath(u"c%1.jpg"_s.arg(i));
        ASSERT_TRUE(WriteBytes(path, Encode(MakePhoto(64, 48, quint32(i + 1)), "JPEG", 80)));
        EditMetadata(path, [&](Exiv2::Image &image) {
            if (!captions[i].first.empty())
                SetLangAlt(image.xmpData(), "Xmp.dc.description", captions[i].first);
            if (!captions[i].second.empty())
                SetLangAlt(image.xmpData(), "Xmp.iptc.AltTextAccessibility", captions[i].second);
        });
        paths << path;
    }
    // A path that does not exist must still get an entry, in its place in the order, carrying a
    // Problem.
    paths << dir.filePath(u"missing.jpg"_s);

    TPhotoTextReader reader;
    QList<TPhotoTextsOf> got;
    // Answers may arrive in several batches; appending them keeps the order, which is then checked
    // against the paths.
    reader.OnTexts = [&](TPhotoTextReader *, const QList<TPhotoTextsOf> &texts) { got += texts; };
    reader.Read(paths);
    // Reading is asynchronous, so the reader is still busy right after Read returns.
    EXPECT_TRUE(reader.Busy());
    ASSERT_TRUE(WaitFor([&] { return !reader.Busy(); }, 10000));
    ASSERT_EQ(got.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[i].Path, paths[i]);
    EXPECT_EQ(got[0].Texts.Caption, u"Kites"_s);
    EXPECT_EQ(got[0].Texts.AltText, u"A red kite"_s);
    EXPECT_TRUE(got[1].Texts.Caption.isEmpty());
    EXPECT_EQ(got[2].Texts.Caption, u"Dunes"_s);
    EXPECT_FALSE(got[3].Texts.Problem.isEmpty());
}

struct TCaptionCase {
    const char *Name;
    const char *Xmp;  // dc:description; nullptr: none
    const char *Iptc; // Caption-Abstract
    const char *Exif; // ImageDescription
    // An empty QString means no caption is expected to be found.
    QString Caption;
};

TEST(PhotoTexts, FirstNonEmptyCaptionWinsAndCameraPlaceholdersDoNot) {
    // Priority is XMP, then IPTC, then EXIF. A blank or whitespace-only value falls through to the
    // next source. Camera placeholders are ignored even when padded with spaces. An EXIF value in
    // Latin-1 and an IPTC value in UTF-8 must both decode to the same text.
    const TCaptionCase cases[] = {
        {"all disagree", "From XMP", "From IPTC", "From EXIF", u"From XMP"_s},
        {"xmp blank", "   ", "From IPTC", "From EXIF", u"From IPTC"_s},
        {"exif only", nullptr, nullptr, "From EXIF", u"From EXIF"_s},
        {"placeholder", nullptr, nullptr, "OLYMPUS DIGITAL CAMERA", {}},
        {"placeholder padded", nullptr, "SONY DSC  ", "  KODAK Digital Still Camera", {}},
        {"placeholder then text", "DIGITAL CAMERA", "Harbour", nullptr, u"Harbour"_s},
        {"latin-1 exif", nullptr, nullptr, "Caf\xE9", u"Café"_s},
        {"utf-8 iptc", nullptr, "Caf\xC3\xA9", nullptr, u"Café"_s},
        {"none", nullptr, nullptr, nullptr, {}},
    };
    QTemporaryDir dir;
    // The same encoded JPEG bytes are written for every case, so only the metadata differs between
    // the files.
    const QByteArray jpeg = Encode(MakePhoto(64, 48), "JPEG", 80);
    for (const TCaptionCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.filePath(QString::fromLatin1(c.Name) + u".jpg"_s);
        ASSERT_TRUE(WriteBytes(path, jpeg));
        EditMetadata(path, [&](Exiv2::Image &image) {
            if (c.Xmp)
                SetLangAlt(image.xmpData(), "Xmp.dc.description", c.Xmp);
            if (c.Iptc)
                image.iptcData()["Iptc.Application2.Caption"] = std::string(c.Iptc);
            if (c.Exif)
                image.exifData()["Exif.Image.ImageDescription"] = std::string(c.Exif);
        });
        const TPhotoTexts texts = ReadPhotoTexts(path);
        EXPECT_EQ(texts.Caption, c.Caption);
        // A missing caption is not an error: even the "none" case must leave Problem empty.
        EXPECT_TRUE(texts.Problem.isEmpty()) << texts.Problem.toStdString();
    }
}

} // namespace
