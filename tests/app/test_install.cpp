// The desktop integration files in a temporary home: what each file manager
// gets, merging into Thunar's actions, uninstalling exactly what was written.

#include "app/uInstall.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Icon sources in the source tree. The installed copies are compared byte for byte with these.
const QString kIcons = QStringLiteral(LUMAFINCH_SOURCE_DIR "/data/res/icons/hicolor");

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so a missing file equals an empty one
    // in comparisons.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes) {
    // Parent folders are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An ASSERT inside a void helper returns only from WriteAll, and the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Truncate replaces any earlier content.
    f.write(bytes);
}

// Every file under root with its content, by relative path.
std::map<QString, QByteArray> Tree(const QString &root) {
    std::map<QString, QByteArray> out;
    // Hidden files are included. Folders are not entries, so an empty folder leaves no trace in
    // the map.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // Keys are relative to root, so two snapshots of the same folder compare by name and
        // content in std::map's sorted order.
        out[QDir(root).relativeFilePath(p)] = ReadAll(p);
    }
    return out;
}

// Another user action, with text outside ASCII and a comment, as Thunar
// writes them.
const QByteArray kOtherActions = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<actions>\n"
                                 "<!-- mine -->\n"
                                 "<action>\n"
                                 "\t<icon>utilities-terminal</icon>\n"
                                 "\t<name>Terminal \xc3\xb6"
                                 "ffnen</name>\n"
                                 "\t<unique-id>1700000000000000-1</unique-id>\n"
                                 "\t<command>exo-open --working-directory %f</command>\n"
                                 "\t<patterns>*</patterns>\n"
                                 "\t<directories/>\n"
                                 "</action>\n"
                                 "</actions>\n";

struct InstallTest : ::testing::Test {
    // Every path the integration touches lies inside this temporary folder, which is removed with
    // the fixture.
    QTemporaryDir dir;
    TDesktopPlaces places;
    void SetUp() override {
        // Data, user config and one system config folder all point into the temporary folder.
        places.DataHome = dir.filePath(u"data"_s);
        places.ConfigHome = dir.filePath(u"config"_s);
        places.ConfigDirs = {dir.filePath(u"etc-xdg"_s)};
    }
    QString Data(const QString &p) const { return places.DataHome + u'/' + p; }
    QString Config(const QString &p) const { return places.ConfigHome + u'/' + p; }
    // The default program path holds a blank, so each quoting rule is put to work.
    TDesktopReport Install(const QString &program = u"/opt/My Apps/lumafinch"_s) {
        return InstallDesktopIntegration(places, program, kIcons);
    }
};

} // namespace

TEST_F(InstallTest, EachFileManagerGetsItsActionsStartingTheProgramWithPicOrVideo) {
    const TDesktopReport r = Install();
    // On failure, the errors are printed one per line.
    ASSERT_TRUE(r.Ok()) << r.Errors.join(u'\n').toStdString();

    const QString entry = Data(u"applications/org.lumafinch.Lumafinch.desktop"_s);
    const QString text = QString::fromUtf8(ReadAll(entry));
    // The program's path holds a blank: quoted in commands, plain in TryExec.
    EXPECT_TRUE(text.contains(u"\nTryExec=/opt/My Apps/lumafinch\n"_s));
    EXPECT_TRUE(text.contains(u"\nExec=\"/opt/My Apps/lumafinch\"\n"_s));
    EXPECT_TRUE(text.contains(u"[Desktop Action UploadPhotos]\nName=Upload photos to Facebook\n"
                              "Icon=lumafinch\nExec=\"/opt/My Apps/lumafinch\" -pic\n"_s));
    EXPECT_TRUE(text.contains(u"[Desktop Action UploadVideos]\nName=Upload videos to Facebook\n"
                              "Icon=lumafinch\nExec=\"/opt/My Apps/lumafinch\" -video\n"_s));
    // No MimeType line, so the entry claims no file types.
    EXPECT_FALSE(text.contains(u"MimeType"_s));
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    // The validator is used only when installed. Empty output means no warnings either.
    if (!validator.isEmpty()) {
        QProcess v;
        v.start(validator, {entry});
        ASSERT_TRUE(v.waitForFinished(20000));
        EXPECT_EQ(v.exitCode(), 0) << v.readAllStandardOutput().toStdString();
        EXPECT_EQ(v.readAllStandardOutput(), QByteArray());
    }

    struct Case {
        QString path, kind, line;
        bool executable;
    };
    // Worked cases: kio service menus quote with double quotes and are executable, while Nemo
    // actions use single quotes and are not. The Nautilus scripts run the program with "-pic --"
    // or "-video --" before "$@".
    const Case cases[] = {
        {u"kio/servicemenus/lumafinch-photos.desktop"_s, u"image/jpeg;"_s,
         u"Exec=\"/opt/My Apps/lumafinch\" -pic %F"_s, true},
        {u"kio/servicemenus/lumafinch-videos.desktop"_s, u"video/quicktime;"_s,
         u"Exec=\"/opt/My Apps/lumafinch\" -video %F"_s, true},
        {u"nemo/actions/lumafinch-photos.nemo_action"_s, u"Extensions=jpg;jpeg;png;gif;bmp;"_s,
         u"Exec='/opt/My Apps/lumafinch' -pic %F"_s, false},
        {u"nemo/actions/lumafinch-videos.nemo_action"_s, u"Extensions=avi;mov;mpg;mpeg;wmv;"_s,
         u"Exec='/opt/My Apps/lumafinch' -video %F"_s, false},
        {u"nautilus/scripts/Upload photos to Facebook"_s, u"#!/bin/sh"_s,
         u"exec '/opt/My Apps/lumafinch' -pic -- \"$@\""_s, true},
        {u"nautilus/scripts/Upload videos to Facebook"_s, u"#!/bin/sh"_s,
         u"exec '/opt/My Apps/lumafinch' -video -- \"$@\""_s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString content = QString::fromUtf8(ReadAll(Data(c.path)));
        EXPECT_TRUE(content.contains(c.kind));
        // The line must match a whole line exactly, not just a part of one.
        EXPECT_TRUE(content.split(u'\n').contains(c.line)) << content.toStdString();
        // Executability is checked both ways, per kind of file.
        EXPECT_EQ(QFileInfo(Data(c.path)).isExecutable(), c.executable);
    }
    // Hidden once the program is gone.
    EXPECT_TRUE(ReadAll(Data(u"kio/servicemenus/lumafinch-photos.desktop"_s))
                    .contains("\nTryExec=/opt/My Apps/lumafinch\n"));
    // Nemo gets the same hiding through its Dependencies key.
    EXPECT_TRUE(ReadAll(Data(u"nemo/actions/lumafinch-photos.nemo_action"_s))
                    .contains("\nDependencies=/opt/My Apps/lumafinch;\n"));

    const QString uca = QString::fromUtf8(ReadAll(Config(u"Thunar/uca.xml"_s)));
    // Thunar's commands single-quote the path, stored in the XML as the &#39; character reference.
    EXPECT_TRUE(uca.contains(u"<command>&#39;/opt/My Apps/lumafinch&#39; -pic %F</command>"_s));
    EXPECT_TRUE(uca.contains(u"<command>&#39;/opt/My Apps/lumafinch&#39; -video %F</command>"_s));
    EXPECT_TRUE(uca.contains(u"<image-files/>"_s));

    // Each of the three icon sizes must be a byte-for-byte copy of its source.
    for (const char *size : {"16x16", "48x48", "256x256"})
        EXPECT_EQ(
            ReadAll(Data(u"icons/hicolor/"_s + QLatin1String(size) + u"/apps/lumafinch.png"_s)),
            ReadAll(kIcons + u'/' + QLatin1String(size) + u"/apps/lumafinch.png"_s));
}

// Nautilus passes names relative to the shown folder; the script makes them
// absolute, so one named "-s" cannot pass for a switch.
TEST_F(InstallTest, TheNautilusScriptHandsTheSelectedNamesOver) {
    // A stand-in program in a folder with a blank records its parameters.
    const QString program = dir.filePath(u"my bin/lumafinch"_s);
    WriteAll(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$0.args\"\n");
    // Owner-executable, so the script can run it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(Install(program).Ok());

    QProcess script;
    // The script's working folder plays the folder Nautilus shows.
    script.setWorkingDirectory(dir.path());
    script.start(Data(u"nautilus/scripts/Upload photos to Facebook"_s),
                 {u"a b.jpg"_s, u"it's.png"_s, u"-s"_s, u"/elsewhere/c.jpg"_s});
    ASSERT_TRUE(script.waitForFinished(20000));
    EXPECT_EQ(script.exitCode(), 0);
    const QByteArray here = QFile::encodeName(dir.path());
    // Worked case: "-pic" and "--" come first. "a b.jpg", "it's.png" and "-s" follow, each
    // prefixed with the working folder, while "/elsewhere/c.jpg" stays as given.
    EXPECT_EQ(ReadAll(program + u".args"_s), "-pic\n--\n" + here + "/a b.jpg\n" + here +
                                                 "/it's.png\n" + here + "/-s\n/elsewhere/c.jpg\n");
}

TEST_F(InstallTest, ThunarActionsAreMergedAndTakenOutWithoutTouchingOthers) {
    WriteAll(Config(u"Thunar/uca.xml"_s), kOtherActions);
    const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Owner-only permissions, which the merge must keep.
    QFile::setPermissions(Config(u"Thunar/uca.xml"_s), privateMode);
    ASSERT_TRUE(Install().Ok());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                        QFileDevice::WriteOther;
    EXPECT_FALSE(QFile::permissions(Config(u"Thunar/uca.xml"_s)) & others); // still private
    const QByteArray merged = ReadAll(Config(u"Thunar/uca.xml"_s));
    // The other action and everything before it are kept byte for byte.
    EXPECT_TRUE(merged.startsWith(kOtherActions.left(kOtherActions.indexOf("</actions>"))));
    EXPECT_EQ(merged.count("<unique-id>lumafinch-upload-photos</unique-id>"), 1);
    EXPECT_EQ(merged.count("<unique-id>lumafinch-upload-videos</unique-id>"), 1);
    // Ours go after the user's action, inside the single <actions> root.
    EXPECT_TRUE(merged.endsWith("</action>\n</actions>\n"));

    // Again, with another program path: ours are replaced, not added.
    ASSERT_TRUE(Install(u"/usr/bin/lumafinch"_s).Ok());
    const QByteArray again = ReadAll(Config(u"Thunar/uca.xml"_s));
    EXPECT_EQ(again.count("<unique-id>lumafinch-upload-photos</unique-id>"), 1);
    // Worked count: the user's one action plus our two gives three.
    EXPECT_EQ(again.count("<action>"), 3);
    // This path has no blank and appears without quotes.
    EXPECT_TRUE(again.contains("/usr/bin/lumafinch -pic %F"));

    const TDesktopReport r = UninstallDesktopIntegration(places);
    ASSERT_TRUE(r.Ok());
    // Uninstall restores the original bytes exactly.
    EXPECT_EQ(ReadAll(Config(u"Thunar/uca.xml"_s)), kOtherActions);
}

TEST_F(InstallTest, WithoutThunarActionsOfTheUserTheDefaultsAreKeptAndComeBack) {
    // Thunar shows the system's actions while the user has no file.
    WriteAll(places.ConfigDirs.front() + u"/Thunar/uca.xml"_s, kOtherActions);
    ASSERT_TRUE(Install().Ok());
    const QByteArray made = ReadAll(Config(u"Thunar/uca.xml"_s));
    // The system's action is copied into the user's new file alongside ours.
    EXPECT_TRUE(made.contains("<unique-id>1700000000000000-1</unique-id>"));
    EXPECT_TRUE(made.contains("<unique-id>lumafinch-upload-videos</unique-id>"));

    ASSERT_TRUE(UninstallDesktopIntegration(places).Ok());
    // The user had no file before the install, so uninstall removes it instead of leaving the
    // copied defaults.
    EXPECT_FALSE(QFileInfo::exists(Config(u"Thunar/uca.xml"_s)));

    // No defaults at all: a file of our two actions, gone again afterwards.
    QFile::remove(places.ConfigDirs.front() + u"/Thunar/uca.xml"_s);
    ASSERT_TRUE(Install().Ok());
    // Worked count: with no defaults, the new file holds just our two actions.
    EXPECT_EQ(ReadAll(Config(u"Thunar/uca.xml"_s)).count("<action>"), 2);
    ASSERT_TRUE(UninstallDesktopIntegration(places).Ok());
    EXPECT_FALSE(QFileInfo::exists(Config(u"Thunar/uca.xml"_s)));
}

TEST_F(InstallTest, AnActionsFileThatIsNotWellFormedIsLeftAlone) {
    // An unclosed root, a different root, and bytes that are not valid UTF-8.
    for (const QByteArray &bad :
         {QByteArray("<actions><action>"), QByteArray("<menu></menu>\n"),
          QByteArray("<?xml version=\"1.0\"?>\n<actions>\n\xff\xfe</actions>\n")}) {
        WriteAll(Config(u"Thunar/uca.xml"_s), bad);
        const TDesktopReport r = Install();
        // Exactly one error, naming the actions file, and the file stays byte for byte.
        ASSERT_EQ(r.Errors.size(), 1) << bad.constData();
        EXPECT_TRUE(r.Errors.front().contains(u"Thunar/uca.xml"_s));
        EXPECT_EQ(ReadAll(Config(u"Thunar/uca.xml"_s)), bad);
        // The other files are still written.
        EXPECT_TRUE(QFileInfo::exists(Data(u"applications/org.lumafinch.Lumafinch.desktop"_s)));
        // Uninstall reports failure over the same file and leaves it untouched too.
        EXPECT_FALSE(UninstallDesktopIntegration(places).Ok());
        EXPECT_EQ(ReadAll(Config(u"Thunar/uca.xml"_s)), bad);
    }
}

TEST_F(InstallTest, InstallingTwiceWritesEachFileOnce) {
    const TDesktopReport first = Install();
    ASSERT_TRUE(first.Ok());
    const auto tree = Tree(dir.path());
    struct stat before {};
    // The entry's inode is recorded so a replaced file can be told from an untouched one.
    ASSERT_EQ(
        ::stat(
            QFile::encodeName(Data(u"applications/org.lumafinch.Lumafinch.desktop"_s)).constData(),
            &before),
        0);

    const TDesktopReport second = Install();
    ASSERT_TRUE(second.Ok());
    // Nothing is reported written the second time, and each file written before counts as
    // unchanged.
    EXPECT_TRUE(second.Written.isEmpty()) << second.Written.join(u' ').toStdString();
    EXPECT_EQ(second.Unchanged.size(), first.Written.size());
    // Equal contents alone would not show whether a file was replaced by a new one with the same
    // bytes.
    EXPECT_EQ(Tree(dir.path()), tree);
    struct stat after {};
    ::stat(QFile::encodeName(Data(u"applications/org.lumafinch.Lumafinch.desktop"_s)).constData(),
           &after);
    EXPECT_EQ(after.st_ino, before.st_ino); // not even rewritten
}

TEST_F(InstallTest, UninstallRemovesExactlyWhatInstallWrote) {
    // The user's own files in the same folders, one with one of our names.
    const std::map<QString, QByteArray> own{
        {u"data/applications/viewer.desktop"_s, "[Desktop Entry]\nType=Application\n"},
        {u"data/nautilus/scripts/Resize"_s, "#!/bin/sh\n"},
        {u"data/nemo/actions/lumafinch-videos.nemo_action"_s, "[Nemo Action]\nName=My own\n"},
        {u"data/icons/hicolor/48x48/apps/viewer.png"_s, "png"},
        {u"data/kio/servicemenus/other.desktop"_s, "[Desktop Entry]\n"},
        {u"config/Thunar/uca.xml"_s, kOtherActions},
    };
    for (const auto &[path, content] : own)
        WriteAll(dir.filePath(path), content);

    const TDesktopReport installed = Install();
    ASSERT_TRUE(installed.Ok());
    // The user's file carrying our Nemo name is reported Kept and not overwritten.
    EXPECT_EQ(installed.Kept, QStringList{Data(u"nemo/actions/lumafinch-videos.nemo_action"_s)});
    EXPECT_EQ(ReadAll(Data(u"nemo/actions/lumafinch-videos.nemo_action"_s)),
              own.at(u"data/nemo/actions/lumafinch-videos.nemo_action"_s));

    const TDesktopReport removed = UninstallDesktopIntegration(places);
    ASSERT_TRUE(removed.Ok());
    // After uninstall, only the user's files remain, each unchanged.
    EXPECT_EQ(Tree(dir.path()), own);
    QStringList written = installed.Written;
    QStringList gone = removed.Removed;
    written.removeAll(Config(u"Thunar/uca.xml"_s)); // changed back, not removed
    written.sort();
    gone.sort();
    // Both lists are sorted because only their contents are compared, not their order.
    EXPECT_EQ(gone, written);
    // Folders made for our files alone are gone too; the user's stay.
    EXPECT_FALSE(QFileInfo::exists(Data(u"icons/hicolor/16x16"_s)));
    // 48x48/apps stays because the user's viewer.png is in it.
    EXPECT_TRUE(QFileInfo::exists(Data(u"icons/hicolor/48x48/apps"_s)));
}

TEST_F(InstallTest, NoTypeGetsAnotherDefaultOpener) {
    const QString xdgMime = QStandardPaths::findExecutable(u"xdg-mime"_s);
    if (xdgMime.isEmpty())
        GTEST_SKIP() << "xdg-mime is not installed";
    // A system with a viewer for JPEG pictures and no opener for the others.
    const QString system = dir.filePath(u"share"_s);
    WriteAll(system + u"/applications/viewer.desktop"_s,
             "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n"
             "MimeType=image/jpeg;\n");
    // The cache maps image/jpeg to the viewer, so xdg-mime finds a default for it.
    WriteAll(system + u"/applications/mimeinfo.cache"_s,
             "[MIME Cache]\nimage/jpeg=viewer.desktop;\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Desktop-identifying variables are dropped, so the session running this test does not steer
    // xdg-mime.
    for (const char *v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                          "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
        env.remove(QString::fromLatin1(v));
    env.insert(u"HOME"_s, dir.filePath(u"home"_s));
    env.insert(u"XDG_DATA_HOME"_s, places.DataHome);
    env.insert(u"XDG_CONFIG_HOME"_s, places.ConfigHome);
    // The fake system folder is the only entry in XDG_DATA_DIRS.
    env.insert(u"XDG_DATA_DIRS"_s, system);
    env.insert(u"XDG_CONFIG_DIRS"_s, places.ConfigDirs.front());
    const QStringList types{u"image/jpeg"_s,      u"image/png"_s,     u"image/gif"_s,
                            u"image/bmp"_s,       u"video/mpeg"_s,    u"video/quicktime"_s,
                            u"video/x-msvideo"_s, u"video/x-ms-wmv"_s};
    const auto defaults = [&] {
        QStringList out;
        for (const QString &type : types) {
            QProcess q;
            q.setProcessEnvironment(env);
            q.start(xdgMime, {u"query"_s, u"default"_s, type});
            q.waitForFinished(20000);
            // Each result reads "type=answer", with nothing after '=' when a type has no default.
            out << type + u'=' + QString::fromUtf8(q.readAllStandardOutput()).trimmed();
        }
        return out;
    };
    const QStringList before = defaults();
    // Without a JPEG default beforehand, the comparison after the install would prove nothing.
    ASSERT_TRUE(before.contains(u"image/jpeg=viewer.desktop"_s)) << before.join(u' ').toStdString();
    ASSERT_TRUE(Install().Ok());
    // As a desktop would after new entries appear.
    if (const QString update = QStandardPaths::findExecutable(u"update-desktop-database"_s);
        !update.isEmpty())
        QProcess::execute(update, {Data(u"applications"_s)});
    // Every queried type must keep the default it had.
    EXPECT_EQ(defaults(), before);
}

TEST_F(InstallTest, TheEntryOfAnEarlierVersionGoesAndAUsersOwnStays) {
    // An earlier version named its entry "lumafinch.desktop".
    const QString old = Data(u"applications/lumafinch.desktop"_s);
    // The X-Lumafinch-Integration=true key is what this file carries besides the old name.
    WriteAll(old,
             "[Desktop Entry]\nType=Application\nName=Lumafinch\nX-Lumafinch-Integration=true\n");
    const TDesktopReport installed = Install();
    ASSERT_TRUE(installed.Ok());
    // The old file is reported among the removed ones.
    EXPECT_TRUE(installed.Removed.contains(old));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(Data(u"applications/"_s + DesktopEntryId() + u".desktop"_s)));

    // A file of that name that is not ours is nobody's business but its owner's.
    WriteAll(old, "[Desktop Entry]\nType=Application\nName=Mine\n");
    // Without that key, the same name is Kept.
    EXPECT_TRUE(Install().Kept.contains(old));
    ASSERT_TRUE(UninstallDesktopIntegration(places).Ok());
    // Uninstall leaves the user's bytes as they were.
    EXPECT_EQ(ReadAll(old), "[Desktop Entry]\nType=Application\nName=Mine\n");
}

// What software centres and menus read must pass their own checkers.
TEST_F(InstallTest, TheDesktopEntryAndTheMetainfoPassTheirValidators) {
    // The id is fixed because it names both the entry file and the metainfo.
    EXPECT_EQ(DesktopEntryId(), u"org.lumafinch.Lumafinch"_s);
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    const QString appstream = QStandardPaths::findExecutable(u"appstreamcli"_s);
    if (validator.isEmpty() || appstream.isEmpty())
        GTEST_SKIP() << "desktop-file-validate or appstreamcli is not installed";
    ASSERT_TRUE(Install().Ok());
    // Output channels are merged so a failure shows everything, with up to 60 s allowed.
    const auto run = [](const QString &program, const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAll()));
    };
    const auto [entryRc, entryOut] =
        run(validator, {Data(u"applications/"_s + DesktopEntryId() + u".desktop"_s)});
    EXPECT_EQ(entryRc, 0) << entryOut.toStdString();
    const QString metainfo =
        QStringLiteral(LUMAFINCH_SOURCE_DIR "/dist/") + DesktopEntryId() + u".metainfo.xml"_s;
    // --no-net keeps the metainfo check offline.
    const auto [infoRc, infoOut] = run(appstream, {u"validate"_s, u"--no-net"_s, metainfo});
    EXPECT_EQ(infoRc, 0) << infoOut.toStdString();
    // The metainfo names the entry it describes.
    EXPECT_TRUE(ReadAll(metainfo).contains(
        (u"<launchable type=\"desktop-id\">"_s + DesktopEntryId() + u".desktop</launchable>"_s)
            .toUtf8()));
}
