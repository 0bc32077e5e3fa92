// The settings store: INI reading and writing, the lookup layers, value
// encodings, the data-folder choice, start counting and write-back.

#include "framework/RqDebugLog.h"
#include "framework/RqSettings.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file will not open, so callers compare bytes without a separate
// check that the file exists.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Creates the parent folders first, so tests can place files in data folders the store has not
// made yet. The ASSERT ends only this helper, not the calling test.
void WriteAll(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A program folder, a per-user base and an all-users base in one temporary
// folder. The all-users base is unwriteable by default (it sits under a
// regular file, which no user, not even root, can create folders in).
struct Fixture {
    // Owns every file of the fixture and removes them when the fixture is destroyed, so each
    // Fixture starts empty.
    QTemporaryDir dir;
    TRqSettingsPaths paths;

    Fixture() {
        // The program folder ends in a slash because Const and Oem append file names to it
        // directly.
        paths.ProgramFolder = dir.filePath(u"prog/"_s);
        paths.ProgramFile = dir.filePath(u"prog/lumafinch"_s);
        paths.PerUserBase = dir.filePath(u"home/.local/share"_s);
        paths.AllUsersBase = dir.filePath(u"blocked/var/lib"_s);
        QDir().mkpath(paths.ProgramFolder);
        // Creates an empty regular file named "blocked", so the all-users base "blocked/var/lib"
        // runs through a file and no folder can be made under it.
        QFile blocker(dir.filePath(u"blocked"_s));
        blocker.open(QIODevice::WriteOnly);
    }
    // Moves the all-users base to a path with no file in its way, so the store can create and
    // write it.
    void AllUsersWriteable() { paths.AllUsersBase = dir.filePath(u"var/lib"_s); }
    void Const(const QByteArray &text) { WriteAll(paths.ProgramFolder + u"const.dat"_s, text); }
    void Oem(const QByteArray &text) { WriteAll(paths.ProgramFolder + u"oem.const.dat"_s, text); }
    // The data folder is the base plus "/Word/", matching App.ConfigPath=Word, which most tests
    // put into const.dat.
    QString PerUser() const { return paths.PerUserBase + u"/Word/"_s; }
    QString AllUsers() const { return paths.AllUsersBase + u"/Word/"_s; }
    // Each call builds a new store that reads its files afresh; tests use a second call to stand
    // for the next start of the program.
    std::unique_ptr<TRqSettings> Open() { return std::make_unique<TRqSettings>(QString(), paths); }
};

// The global engine's lists, as the engine supplies them.
struct EngineLists {
    QStringList overwrite;
    // Entries are "key=value" strings; the tests that use an engine get Path.Skins and
    // Path.Languages from here.
    QStringList defaults{u"Path.Skins=skins"_s, u"Path.Languages=lang"_s};
    EngineLists() {
        // The provider captures this and hands out pointers to the live lists, so entries added to
        // overwrite after construction still take effect; the object must outlive every lookup
        // that runs while it is installed.
        SetEngineSettingListsProvider([this] {
            return TRqEngineSettingLists{&overwrite, &defaults};
        });
    }
    // Installs an empty provider, so later tests run without an engine again.
    ~EngineLists() { SetEngineSettingListsProvider({}); }
};

// A file that exists but that nobody, root included, can open: a socket.
// It stands in for a settings file of another user.
void MakeUnopenable(const QString &path) {
    // Binding a Unix stream socket creates a file-system entry of socket type; opening it with
    // open() fails whoever asks.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // sun_path has a fixed size, and a long temporary path would not fit; the zero-initialised
    // addr supplies the terminating NUL, as the name is shorter than the buffer.
    ASSERT_LT(size_t(name.size()), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    // Closing the descriptor leaves the socket file on disk; only unlinking it would remove it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

// Global, so each test that captures must clear it first, and must detach the sink again before it
// ends.
QStringList g_logLines;
void CaptureLog(const QString &line) {
    g_logLines << line;
}

} // namespace

// ---------------------------------------------------------------------------
// INI reader and writer

TEST(IniFile, SectionsAndKeysIgnoreCaseDotsArePlainValuesKeptAsWritten) {
    TRqIniFile ini;
    // Mixes LF and CRLF, and writes [Setting] a second time as [SETTING]; both spellings merge
    // into one section, which is why two sections are counted.
    ini.LoadFromText(u"[Setting]\nApp.Name=  Two  spaces = and equals \r\n"
                     "[showagain]\r\n12=0\n[SETTING]\nURL.Home=http://x/?a=b\n"_s);
    // The value keeps its leading and trailing spaces and every "=" after the first; only the line
    // break is stripped.
    EXPECT_EQ(ini.ReadString(u"setting"_s, u"app.name"_s), u"  Two  spaces = and equals "_s);
    EXPECT_EQ(ini.ReadString(u"SETTING"_s, u"url.HOME"_s), u"http://x/?a=b"_s);
    // The stored 0 wins over the default 1; the key "12" is a plain string looked up ignoring
    // case.
    EXPECT_EQ(ini.ReadInteger(u"ShowAgain"_s, u"12"_s, 1), 0);
    EXPECT_FALSE(ini.ValueExists(u"App"_s, u"Name"_s)); // a dot never splits
    EXPECT_EQ(ini.Sections().size(), 2);
}

TEST(IniFile, WriteThenReadRoundTripsAndRewritesInPlace) {
    QTemporaryDir dir;
    TRqIniFile ini(dir.filePath(u"a.ini"_s));
    ini.WriteString(u"setting"_s, u"Key.One"_s, u"1"_s);
    ini.WriteString(u"setting"_s, u"Other"_s, u"ünïcødé ✓"_s);
    // The third write updates the first key in place, keeping its first spelling "Key.One" and its
    // position before "Other".
    ini.WriteString(u"SETTING"_s, u"key.one"_s, u"2"_s); // same key, any case
    ini.Save();
    // Saved form: the section as first written, LF line ends, no spaces around "=", and UTF-8 for
    // non-ASCII text.
    EXPECT_EQ(ReadAll(ini.FileName()),
              QByteArray("[setting]\nKey.One=2\nOther=") + u"ünïcødé ✓"_s.toUtf8() + "\n");
    TRqIniFile again(ini.FileName());
    EXPECT_EQ(again.ReadString(u"setting"_s, u"Other"_s), u"ünïcødé ✓"_s);
}

TEST(IniFile, ValueWithLineBreaksCannotAddKeys) {
    TRqIniFile ini;
    ini.WriteString(u"setting"_s, u"Name"_s, u"x\n[setting]\nApp.ID=1\r\nY=2"_s);
    TRqIniFile reread;
    reread.LoadFromBytes(ini.ToBytes());
    EXPECT_FALSE(reread.ValueExists(u"setting"_s, u"App.ID"_s));
    // Each CR and each LF in a written value becomes one space, so "\r\n" turns into two spaces
    // ("App.ID=1  Y=2") and the value stays on one line.
    EXPECT_EQ(reread.ReadString(u"setting"_s, u"Name"_s), u"x [setting] App.ID=1  Y=2"_s);
}

TEST(IniFile, JunkFilesAreReadForWhatTheyHold) {
    QByteArray junk;
    // 7919 is odd, so every 256 consecutive steps give every byte value once, including NUL, line
    // breaks and brackets.
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 7919) & 0xFF);
    const QByteArray longValue(2 * 1024 * 1024, 'v');
    const QString text = u"[setting]\r\nName=Żółw\r\n"_s;
    // UTF-16 files are built by hand after their byte-order mark; each character of the text is a
    // single code unit, split into a low and a high byte.
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        utf16le += lo, utf16le += hi;
        utf16be += hi, utf16be += lo;
    }
    // "NUL bytes inside" passes the length 22 explicitly, because a bare C string would end at the
    // NUL; "only a space" must give an empty result without failing; lone CRs must count as line
    // breaks.
    struct Case {
        const char *what;
        QByteArray bytes;
        QString key, expected;
    } cases[] = {
        {"binary junk around a good line", junk + "\n[setting]\nName=ok\n" + junk, u"Name"_s,
         u"ok"_s},
        {"no final line break", "[setting]\nName=last", u"Name"_s, u"last"_s},
        {"very long line", "[setting]\nLong=" + longValue + "\nName=after\n", u"Name"_s,
         u"after"_s},
        {"very long value", "[setting]\nLong=" + longValue, u"Long"_s,
         QString::fromLatin1(longValue)},
        {"UTF-16 LE with mark", utf16le, u"Name"_s, u"Żółw"_s},
        {"UTF-16 BE with mark", utf16be, u"Name"_s, u"Żółw"_s},
        {"UTF-8 with mark", "\xEF\xBB\xBF[setting]\nName=\xC5\xBB\n", u"Name"_s, u"Ż"_s},
        {"ISO-8859-1 bytes", "[setting]\nName=caf\xE9\n", u"Name"_s, u"café"_s},
        {"NUL bytes inside", QByteArray("[setting]\nA=\0x\nName=n\n", 22), u"Name"_s, u"n"_s},
        {"only a space", " ", u"Name"_s, QString()},
        {"lone carriage returns", "[setting]\rName=cr\rOther=1", u"Name"_s, u"cr"_s},
    };
    for (const Case &c : cases) {
        TRqIniFile ini;
        // A fresh reader for each case, so no case sees another's sections.
        ini.LoadFromBytes(c.bytes);
        EXPECT_EQ(ini.ReadString(u"setting"_s, c.key), c.expected) << c.what;
    }
}

TEST(IniFile, VeryManySectionsReadInLinearTime) {
    QByteArray text;
    // 200000 sections of one key each; the lookup below uses other capitals ("S199999", "K") to
    // exercise the case-blind index.
    for (int i = 0; i < 200000; ++i)
        text += "[s" + QByteArray::number(i) + "]\nk=" + QByteArray::number(i) + "\n";
    QElapsedTimer clock;
    clock.start();
    TRqIniFile ini;
    ini.LoadFromBytes(text);
    EXPECT_EQ(ini.ReadString(u"S199999"_s, u"K"_s), u"199999"_s);
    // After erasing s5, its neighbour s6 must still be found, and writing s5 again appends it as
    // the last section.
    ini.EraseSection(u"s5"_s);
    EXPECT_FALSE(ini.SectionExists(u"s5"_s));
    EXPECT_EQ(ini.ReadString(u"s6"_s, u"k"_s), u"6"_s);
    ini.WriteString(u"s5"_s, u"k"_s, u"again"_s);
    EXPECT_EQ(ini.Sections().last(), u"s5"_s);
    EXPECT_LT(clock.elapsed(), 20000); // minutes when every lookup walks the list
}

TEST(IniFile, SaveIsOwnerOnlyAndFailureNamesFileAndReason) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"setting.dat"_s);
    // The first write creates the file; widening it to 0644 shows that the next atomic write does
    // not keep the mode of the file it replaces but sets 0600.
    TRqIniFile::WriteFileAtomic(path, "old");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    TRqIniFile::WriteFileAtomic(path, "new");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadAll(path), QByteArray("new"));
    // Hidden files are counted too, as the temporary file of a write starts with a dot; only the
    // target may remain.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temp left

    // A folder that is a file: nothing can be written there.
    WriteAll(dir.filePath(u"notadir"_s), "x");
    // The parent "notadir" is a regular file, so creating anything inside it fails.
    const QString bad = dir.filePath(u"notadir/setting.dat"_s);
    try {
        TRqIniFile::WriteFileAtomic(bad, "x");
        FAIL() << "no exception";
    } catch (const TRqFileError &e) {
        EXPECT_EQ(e.FileName(), bad);
        EXPECT_FALSE(e.Reason().isEmpty());
        // what() must contain the path as well, so a caller that prints only what() still names
        // the file.
        EXPECT_NE(std::string(e.what()).find(bad.toStdString()), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Lookup layers

TEST(Settings, LookupOrderThroughAllFiveLayers) {
    // Precedence, as the cases show: the engine's overwrite list, then setting.dat in the per-user
    // data folder, then oem.const.dat, then const.dat, then the engine's defaults.
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\nK.Const=const\nK.Oem=const\nK.Setting=const\n"
            "K.Over=const\nPath.Skins=\n");
    f.Oem("[setting]\nK.Oem=oem\nK.Setting=oem\nK.Over=oem\n");
    WriteAll(f.PerUser() + u"setting.dat"_s, "[setting]\nK.Setting=user\nK.Over=user\n");
    auto s = f.Open();
    // Without an engine both lists are skipped.
    EXPECT_EQ(s->GetSettingString(u"K.Over"_s), u"user"_s);
    EXPECT_EQ(s->GetSettingString(u"Path.Languages"_s), QString());
    EXPECT_FALSE(s->GetSettingExists(u"Path.Languages"_s));

    // The engine lists are installed after the store was opened and are still used, so they are
    // asked for at each lookup, not at open.
    EngineLists engine;
    engine.overwrite << u"K.Over=engine"_s;
    const struct {
        const char16_t *key;
        QString expected;
    } cases[] = {
        {u"K.Over", u"engine"_s},
        {u"K.Setting", u"user"_s},
        {u"K.Oem", u"oem"_s},
        {u"K.Const", u"const"_s},
        {u"Path.Languages", u"lang"_s},
        {u"Path.Skins", QString()}, // present but empty in const.dat: still a hit
        {u"k.setting", u"user"_s},
        {u"No.Such", QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(s->GetSettingString(QString::fromUtf16(c.key)), c.expected)
            << QString::fromUtf16(c.key).toStdString();
    EXPECT_TRUE(s->GetSettingExists(u"Path.Languages"_s));
    EXPECT_FALSE(s->GetSettingExists(u"No.Such"_s));
}

// An empty value in setting.dat counts as present and hides the shipped value; it does not fall
// through to const.dat.
TEST(Settings, EmptyValueInSettingFileShadowsShipped) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\nURL.Home=http://shipped/\n");
    WriteAll(f.PerUser() + u"setting.dat"_s, "[setting]\nURL.Home=\n");
    auto s = f.Open();
    EXPECT_EQ(s->GetSettingString(u"URL.Home"_s), QString());
    EXPECT_TRUE(s->GetSettingExists(u"URL.Home"_s));
}

TEST(Settings, PathSkinsEmptyWithoutEngineAndSkinsWithIt) {
    // The store opens without const.dat, and Path.Skins then comes only from the engine defaults.
    Fixture f; // no files at all
    auto s = f.Open();
    EXPECT_EQ(s->GetSettingString(u"Path.Skins"_s), QString());
    EngineLists engine;
    EXPECT_EQ(s->GetSettingString(u"Path.Skins"_s), u"skins"_s);
}

TEST(Settings, MissLogsSettingNotFound) {
    Fixture f;
    auto s = f.Open();
    g_logLines.clear();
    RqDebugLog::SetSink(&CaptureLog);
    RqDebugLog::SetEnabled(true);
    // Only a missed GetSettingString logs; the line is "RqSettings: Setting Not Found :" followed
    // by the key as asked.
    s->GetSettingString(u"No.Such"_s);
    s->GetSettingExists(u"Also.None"_s); // never logs
    // Disabling and detaching before the check keeps later tests from writing into g_logLines.
    RqDebugLog::SetEnabled(false);
    RqDebugLog::SetSink(nullptr);
    EXPECT_EQ(g_logLines, QStringList{u"RqSettings: Setting Not Found :No.Such"_s});
}

TEST(Settings, WritesGoToSettingFileAndShadowShipped) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\nSkin=Blue\n");
    auto s = f.Open();
    // A value equal to the shipped one is still written to setting.dat.
    s->SetSettingstring(u"Skin"_s, u"Blue"_s);
    s->SetSettingstring(u"Language"_s, u"Deutsch"_s);
    TRqIniFile file(s->SettingFilePath());
    EXPECT_EQ(file.ReadString(u"setting"_s, u"Skin"_s), u"Blue"_s);
    EXPECT_EQ(file.ReadString(u"setting"_s, u"Language"_s), u"Deutsch"_s);
    // const.dat is never written: it still holds its own two keys, App.ConfigPath and Skin.
    EXPECT_EQ(TRqIniFile(f.paths.ProgramFolder + u"const.dat"_s).Keys(u"setting"_s).size(), 2);
}

// ---------------------------------------------------------------------------
// Encodings

TEST(Settings, IntegerBoolFloatTextEncodings) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    WriteAll(f.PerUser() + u"setting.dat"_s,
             "[setting]\nI.Plain=42\nI.Neg=-7\nI.Blank= 12 \nI.Word=abc\nI.Float=1.5\n"
             "I.Huge=99999999999\nI.Empty=\nB.True=true\nB.Two=2\nB.One=1\nB.Zero=0\n"
             "F.Dot=2.25\nF.Comma=2,25\nF.Word=x\nF.Date=46000.5\n");
    auto s = f.Open();
    const struct {
        const char16_t *key;
        int value;
    } ints[] = {{u"I.Plain", 42}, {u"I.Neg", -7}, {u"I.Blank", 12}, {u"I.Word", 0},
                {u"I.Float", 0},  {u"I.Huge", 0}, {u"I.Empty", 0},  {u"I.Missing", 0}};
    for (const auto &c : ints)
        EXPECT_EQ(s->GetSettingInteger(QString::fromUtf16(c.key)), c.value)
            << QString::fromUtf16(c.key).toStdString();
    const struct {
        const char16_t *key;
        bool value;
    } bools[] = {{u"B.True", false},
                 {u"B.Two", true},
                 {u"B.One", true},
                 {u"B.Zero", false},
                 {u"B.Missing", false}};
    for (const auto &c : bools)
        EXPECT_EQ(s->GetSettingBool(QString::fromUtf16(c.key)), c.value)
            << QString::fromUtf16(c.key).toStdString();
    EXPECT_DOUBLE_EQ(double(s->GetSettingFloat(u"F.Dot"_s)), 2.25);
    // A comma is accepted as the decimal separator, a word gives 0, and a date-like serial such as
    // 46000.5 reads as a plain number.
    EXPECT_DOUBLE_EQ(double(s->GetSettingFloat(u"F.Comma"_s)), 2.25);
    EXPECT_DOUBLE_EQ(double(s->GetSettingFloat(u"F.Word"_s)), 0);
    EXPECT_DOUBLE_EQ(double(s->GetSettingFloat(u"F.Date"_s)), 46000.5);

    s->SetSettingBool(u"W.Bool"_s, true);
    // INT_MIN is spelt -2147483647 - 1 because the literal 2147483648 does not fit in int; it must
    // be written as "-2147483648" and read back unchanged.
    s->SetSettingInteger(u"W.Int"_s, -2147483647 - 1);
    s->SetSettingFloat(u"W.Float"_s, 45678.123456789);
    TRqIniFile file(s->SettingFilePath());
    EXPECT_EQ(file.ReadString(u"setting"_s, u"W.Bool"_s), u"1"_s);
    EXPECT_EQ(file.ReadString(u"setting"_s, u"W.Int"_s), u"-2147483648"_s);
    // Only the dot is checked, as the number of digits written may vary; a comma here would follow
    // the locale.
    EXPECT_TRUE(file.ReadString(u"setting"_s, u"W.Float"_s).contains(u'.'));
    EXPECT_EQ(s->GetSettingInteger(u"W.Int"_s), -2147483647 - 1);
    EXPECT_DOUBLE_EQ(double(s->GetSettingFloat(u"W.Float"_s)), 45678.123456789);
}

TEST(Settings, RectangleEncoding) {
    Fixture f;
    // A rectangle needs exactly four comma-separated parts; three, five or none leave the caller's
    // rectangle as it was.
    f.Const("[setting]\nApp.ConfigPath=Word\nR.Three=1,2,3\nR.BadPart=10,x,30,40\n"
            "R.Five=1,2,3,4,5\nR.Empty=\n");
    auto s = f.Open();
    const QRect before(QPoint(7, 7), QPoint(8, 8));
    const struct {
        const char16_t *key;
        QRect expected;
    } cases[] = {
        {u"R.Three", before},
        {u"R.Five", before},
        {u"R.Empty", before},
        {u"R.Missing", before},
        {u"R.BadPart", QRect(QPoint(10, 0), QPoint(30, 40))},
    };
    for (const auto &c : cases) {
        QRect rc = before;
        s->GetSettingRect(QString::fromUtf16(c.key), rc);
        EXPECT_EQ(rc, c.expected) << QString::fromUtf16(c.key).toStdString();
    }
    QRect written;
    // The four numbers are corner coordinates, not width and height: setCoords(-5, 10, 800, 600)
    // is written as "-5,10,800,600" and reads back equal.
    written.setCoords(-5, 10, 800, 600);
    s->SetSettingRect(u"R.Win"_s, written);
    EXPECT_EQ(s->GetSettingString(u"R.Win"_s), u"-5,10,800,600"_s);
    QRect back;
    s->GetSettingRect(u"R.Win"_s, back);
    EXPECT_EQ(back, written);
}

// ---------------------------------------------------------------------------
// Message-box answers

TEST(Settings, MessageBoxAnswersAndClear) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    auto s = f.Open();
    // An id never answered shows again (true) and reports result 1.
    EXPECT_TRUE(s->GetMessageShowAgainFlag(5));
    EXPECT_EQ(s->GetMessageShowAgainResult(5), 1);
    s->SetMessageShowAgainFlag(5, false);
    s->SetMessageShowAgainResult(5, 6);
    // Flags go to [ShowAgain] as 0 or 1, results to [ShowAgainModuleResult], keyed by the id in
    // decimal, a negative id included.
    s->SetMessageShowAgainFlag(-3, true);
    TRqIniFile file(s->SettingFilePath());
    EXPECT_EQ(file.ReadString(u"ShowAgain"_s, u"5"_s), u"0"_s);
    EXPECT_EQ(file.ReadString(u"ShowAgainModuleResult"_s, u"5"_s), u"6"_s);
    EXPECT_EQ(file.ReadString(u"ShowAgain"_s, u"-3"_s), u"1"_s);

    auto reopened = f.Open();
    EXPECT_FALSE(reopened->GetMessageShowAgainFlag(5));
    EXPECT_EQ(reopened->GetMessageShowAgainResult(5), 6);
    reopened->SetSettingstring(u"Keep"_s, u"me"_s);
    // Clearing removes both answer sections from the file but leaves the [setting] values, and the
    // defaults (true, 1) apply again.
    reopened->ClearShowAgainFlag();
    EXPECT_TRUE(reopened->GetMessageShowAgainFlag(5));
    EXPECT_EQ(reopened->GetMessageShowAgainResult(5), 1);
    TRqIniFile cleared(s->SettingFilePath());
    EXPECT_FALSE(cleared.SectionExists(u"ShowAgain"_s));
    EXPECT_FALSE(cleared.SectionExists(u"ShowAgainModuleResult"_s));
    EXPECT_EQ(cleared.ReadString(u"setting"_s, u"Keep"_s), u"me"_s);
}

// ---------------------------------------------------------------------------
// Data folder

TEST(Settings, FolderWordFromConfigPathOrProgramPath) {
    Fixture f;
    auto derived = f.Open();
    // Without App.ConfigPath the folder word is the whole program file path with each '/' replaced
    // by '_', e.g. "/t/prog/lumafinch" gives "_t_prog_lumafinch".
    QString word = f.paths.ProgramFile;
    word.replace(u'/', u'_');
    EXPECT_EQ(derived->ConfigPathWord(), word);
    EXPECT_TRUE(derived->UserDataPath().endsWith(u'/' + word + u'/'));

    f.Const("[setting]\nApp.ConfigPath=Word\n");
    auto named = f.Open();
    EXPECT_EQ(named->ConfigPathWord(), u"Word"_s);
    // Set in setting.dat it has no effect: that file opens after the choice.
    named->SetSettingstring(u"App.ConfigPath"_s, u"Other"_s);
    // A new store, standing for the next start, still chooses Word.
    EXPECT_EQ(f.Open()->ConfigPathWord(), u"Word"_s);
}

TEST(Settings, DataFolderChoiceWithUserFlag) {
    // Without Setting.NoAllUser, AllUsers in the per-user UserFlag.ini records the choice:
    // missing, it is written 1 or 0 by writeability; 1 over an unwriteable folder is rewritten 0;
    // 0 is kept even when writeable; unreadable text counts as 1, kept as it stands when writeable
    // and rewritten 0 when not; with Setting.NoAllUser the per-user folder is used and no flag
    // file is made.
    enum class Flag { None, One, Zero, Junk };
    const struct {
        const char *what;
        bool allWriteable;
        Flag flag;
        bool noAllUser;
        bool expectAll;
        const char *flagAfter; // nullptr: UserFlag.ini not written
    } cases[] = {
        {"first start, all-users writeable", true, Flag::None, false, true, "1"},
        {"first start, all-users not writeable", false, Flag::None, false, false, "0"},
        {"flag 1 but not writeable: rewritten 0", false, Flag::One, false, false, "0"},
        {"flag 1 and writeable", true, Flag::One, false, true, "1"},
        {"flag 0 though writeable", true, Flag::Zero, false, false, "0"},
        {"unreadable flag counts as 1", true, Flag::Junk, false, true, "junk"},
        {"unreadable flag, not writeable", false, Flag::Junk, false, false, "0"},
        {"Setting.NoAllUser leaves the flag alone", true, Flag::None, true, false, nullptr},
    };
    for (const auto &c : cases) {
        Fixture f;
        if (c.allWriteable)
            f.AllUsersWriteable();
        f.Const(c.noAllUser ? "[setting]\nApp.ConfigPath=Word\nSetting.NoAllUser=1\n"
                            : "[setting]\nApp.ConfigPath=Word\n");
        const QString flagFile = f.PerUser() + u"UserFlag.ini"_s;
        if (c.flag != Flag::None)
            WriteAll(flagFile, c.flag == Flag::One    ? "[Flag]\nAllUsers=1\n"
                               : c.flag == Flag::Zero ? "[Flag]\nAllUsers=0\n"
                                                      : "[Flag]\nAllUsers=junk\n");
        auto s = f.Open();
        EXPECT_EQ(s->AllUser(), c.expectAll) << c.what;
        // The store reports the resolved, canonical folder with a trailing slash, so the
        // expectation is resolved the same way; it exists by now, as Open creates it.
        const QString expectedFolder =
            QFileInfo(c.expectAll ? f.AllUsers() : f.PerUser()).canonicalFilePath() + u'/';
        EXPECT_EQ(s->UserDataPath(), expectedFolder) << c.what;
        // Every start creates the setting file, also on a first start.
        EXPECT_TRUE(QFileInfo::exists(s->SettingFilePath())) << c.what;
        if (c.flagAfter)
            EXPECT_EQ(TRqIniFile(flagFile).ReadString(u"Flag"_s, u"AllUsers"_s),
                      QString::fromLatin1(c.flagAfter))
                << c.what;
        else
            EXPECT_FALSE(QFileInfo::exists(flagFile)) << c.what;
    }
}

TEST(Settings, WriteabilityIsARealWriteAndSetAllUserSwitchesFile) {
    Fixture f;
    f.AllUsersWriteable();
    f.Const("[setting]\nApp.ConfigPath=Word\nSetting.NoAllUser=1\n");
    auto s = f.Open();
    EXPECT_FALSE(s->AllUser());
    // Writeability is tested by really writing a file and removing it again, so the all-users
    // folder must be empty afterwards, hidden files included.
    EXPECT_TRUE(s->IsAllUserPathWriteable());
    EXPECT_EQ(QDir(f.AllUsers()).entryList(QDir::Files | QDir::Hidden).size(), 0); // probe gone
    s->SetSettingstring(u"Where"_s, u"user"_s);
    // Switching reads the all-users setting.dat instead: the per-user value is no longer seen, and
    // the file made there holds a single space; switching back shows the per-user value again.
    s->SetAllUser(true);
    EXPECT_TRUE(s->AllUser());
    EXPECT_EQ(s->GetSettingString(u"Where"_s), QString());
    EXPECT_EQ(ReadAll(s->SettingFilePath()), QByteArray(" ")); // new file holds one space
    s->SetAllUser(false);
    EXPECT_EQ(s->GetSettingString(u"Where"_s), u"user"_s);

    Fixture blocked; // all-users base under a regular file
    blocked.Const("[setting]\nApp.ConfigPath=Word\nSetting.NoAllUser=1\n");
    // Under a regular file no folder can be made, so the probe reports false.
    EXPECT_FALSE(blocked.Open()->IsAllUserPathWriteable());
}

// ---------------------------------------------------------------------------
// Start counting, write-back, cache

TEST(Settings, RunTimesCountsFromFirstStart) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    // Each open counts one start: RunTimes() gives the starts before this one (0, 1, 2), while the
    // file already holds that number plus one.
    for (int start = 0; start < 3; ++start) {
        auto s = f.Open();
        EXPECT_EQ(s->RunTimes(), start);
        EXPECT_EQ(TRqIniFile(s->SettingFilePath()).ReadString(u"setting"_s, u"RunTimes"_s),
                  QString::number(start + 1));
    }
    // A count at the top of its range stays there instead of wrapping round.
    WriteAll(f.PerUser() + u"setting.dat"_s, "[setting]\nRunTimes=2147483647\n");
    auto s = f.Open();
    EXPECT_EQ(s->RunTimes(), 2147483647);
    // At 2147483647 the count stays at the maximum, both as reported and in the file.
    EXPECT_EQ(s->GetSettingInteger(u"RunTimes"_s), 2147483647);
}

TEST(Settings, SettingFileIsOwnerOnly) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    auto s = f.Open();
    s->SetSettingstring(u"Token.Count"_s, u"1"_s);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(s->SettingFilePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A data folder made here is private too (picture caches are named by
    // token); one that was already there keeps the mode its user gave it.
    ASSERT_EQ(::stat(QFile::encodeName(s->UserDataPath()).constData(), &st), 0);
    // A data folder created by the store is made 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Fixture g;
    g.Const("[setting]\nApp.ConfigPath=Word\n");
    QDir().mkpath(g.PerUser());
    ::chmod(QFile::encodeName(g.PerUser()).constData(), 0750);
    auto t = g.Open();
    ASSERT_EQ(::stat(QFile::encodeName(t->UserDataPath()).constData(), &st), 0);
    // The folder was made and set to 0750 beforehand, and the store leaves that mode alone.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(Settings, BeginUpdateEndUpdateWritesOnce) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    auto s = f.Open();
    const int before = s->WriteCount();
    // Inside Begin/EndUpdate no change is written: WriteCount stays put and the file lacks Token.0
    // until EndUpdate writes all 21 changes at once.
    s->BeginUpdate();
    for (int i = 0; i < 20; ++i)
        s->SetSettingInteger(u"Token."_s + QString::number(i), i);
    s->SetMessageShowAgainFlag(1, false);
    EXPECT_EQ(s->WriteCount(), before);
    EXPECT_FALSE(TRqIniFile(s->SettingFilePath()).ValueExists(u"setting"_s, u"Token.0"_s));
    s->EndUpdate();
    EXPECT_EQ(s->WriteCount(), before + 1);
    TRqIniFile file(s->SettingFilePath());
    EXPECT_EQ(file.ReadString(u"setting"_s, u"Token.19"_s), u"19"_s);
    EXPECT_EQ(file.ReadString(u"ShowAgain"_s, u"1"_s), u"0"_s);
    s->SetSettingInteger(u"After"_s, 1); // unbracketed: written at once
    EXPECT_EQ(s->WriteCount(), before + 2);
}

TEST(Settings, UnreadableSettingFileIsRefusedNotOverwritten) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    const QString file = f.PerUser() + u"setting.dat"_s;
    // The socket exists but cannot be read, so opening must throw with the canonical path instead
    // of starting over with an empty file.
    MakeUnopenable(file);
    try {
        f.Open();
        FAIL() << "no exception";
    } catch (const TRqFileError &e) {
        EXPECT_EQ(e.FileName(), QFileInfo(file).canonicalFilePath());
    }
    EXPECT_FALSE(QFileInfo(file).isFile()); // still the socket, not replaced

    // Switching to such a folder later fails and leaves the store where it was.
    Fixture g;
    g.AllUsersWriteable();
    g.Const("[setting]\nApp.ConfigPath=Word\nSetting.NoAllUser=1\n");
    auto s = g.Open();
    const QString before = s->UserDataPath();
    MakeUnopenable(g.AllUsers() + u"setting.dat"_s);
    // The switch throws before changing anything: AllUser stays false, the data path is unchanged
    // and later writes still go to the old file.
    EXPECT_THROW(s->SetAllUser(true), TRqFileError);
    EXPECT_FALSE(s->AllUser());
    EXPECT_EQ(s->UserDataPath(), before);
    s->SetSettingstring(u"Still"_s, u"here"_s);
    EXPECT_EQ(TRqIniFile(before + u"setting.dat"_s).ReadString(u"setting"_s, u"Still"_s),
              u"here"_s);
}

TEST(Settings, AllUsersFolderWithAnotherUsersSettingFileIsNotWriteable) {
    Fixture f;
    f.AllUsersWriteable();
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    // An all-users folder holding a setting.dat that cannot be opened counts as not writeable, so
    // the per-user folder is used and the flag records 0.
    MakeUnopenable(f.AllUsers() + u"setting.dat"_s);
    auto s = f.Open();
    EXPECT_FALSE(s->IsAllUserPathWriteable());
    EXPECT_FALSE(s->AllUser());
    EXPECT_EQ(TRqIniFile(f.PerUser() + u"UserFlag.ini"_s).ReadString(u"Flag"_s, u"AllUsers"_s),
              u"0"_s);
}

// Root starting the program with a user's HOME (su keeps it) must leave that
// user's files and folders theirs: root-owned ones would shut the user out.
// And an all-users folder that root made for itself (0755) is root's alone:
// another user cannot write it.
TEST(Settings, OwnersOfOtherUsersFilesAreKept) {
    // chown to another user needs root, so the test is skipped for everyone else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own files of another user";
    // Only needs to differ from root's uid.
    constexpr uid_t kOther = 65534;
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\nSetting.NoAllUser=1\n");
    const QString file = f.PerUser() + u"setting.dat"_s;
    WriteAll(file, "[setting]\nToken.Count=3\n");
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kOther, kOther), 0);
    // Opening rewrites the file (the start count) and the set writes it again; owner, group, mode
    // 0600 and the existing Token.Count must survive both.
    auto s = f.Open(); // counts the start: a write
    s->SetSettingstring(u"Language"_s, u"Deutsch"_s);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_gid, gid_t(kOther));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TRqIniFile(file).ReadString(u"setting"_s, u"Token.Count"_s), u"3"_s);

    // A first start of root in such a home: what it makes there is the user's.
    Fixture fresh;
    fresh.Const("[setting]\nApp.ConfigPath=Word\n");
    const QString home = fresh.dir.filePath(u"home"_s);
    QDir().mkpath(home);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kOther, kOther), 0);
    // The fixture made only prog and home; every folder and file the store creates below home,
    // .local and share included, must belong to home's owner.
    auto first = fresh.Open();
    const QStringList made{fresh.dir.filePath(u"home/.local"_s), fresh.paths.PerUserBase,
                           fresh.PerUser(), fresh.PerUser() + u"UserFlag.ini"_s,
                           fresh.PerUser() + u"setting.dat"_s};
    for (const QString &path : made) {
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, kOther) << path.toStdString();
    }

    // The other user's view of root's all-users folder.
    Fixture shared;
    shared.AllUsersWriteable();
    shared.Const("[setting]\nApp.ConfigPath=Word\nSetting.NoAllUser=1\n");
    WriteAll(shared.AllUsers() + u"setting.dat"_s, "[setting]\nRunTimes=1\n");
    ::chmod(QFile::encodeName(shared.AllUsers()).constData(), 0755);
    auto root = shared.Open();
    ASSERT_TRUE(root->IsAllUserPathWriteable());
    // Everything above the shared folder must be reachable for the other user.
    for (QString d = QFileInfo(shared.paths.AllUsersBase).absoluteFilePath();
         d.startsWith(shared.dir.path()); d = QFileInfo(d).absolutePath())
        ::chmod(QFile::encodeName(d).constData(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since once the uid is dropped the group cannot be changed any
        // more; exit code 2 marks a failed switch, and _exit skips the test framework's exit
        // handlers in the child.
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0)
            ::_exit(2);
        ::_exit(root->IsAllUserPathWriteable() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An all-users folder that another user could have written (or could
// replace on the way to it) may hold a planted setting.dat, whose
// "FB.URL.Graph" would receive the access token: it is never adopted, the
// flag says 0 and the store says why.
TEST(Settings, AllUsersFolderOpenToAnotherUserIsNotAdopted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own files of another user";
    constexpr uid_t kOther = 4242;
    enum class Flag { None, One };
    // Only the root-owned 0755 folder under a 0755 parent with no link is adopted. AllUserRefusal
    // gives the reason and is empty only when adopted; a flag of 1 from an earlier start is
    // rewritten 0 once the folder has been opened to all.
    const struct {
        const char *what;
        mode_t folderMode;
        uid_t folderOwner;
        mode_t parentMode;
        bool plantedFile; // a setting.dat of the other user in the folder
        bool linkedFile;  // setting.dat is a link to a file elsewhere
        Flag flag;
        bool adopted;
        const char *why;
    } cases[] = {
        {"made by another user, 0777", 0777, kOther, 0755, false, false, Flag::None, false,
         "belongs to user 4242"},
        {"sticky 1777 with another user's file", 01777, 0, 0755, true, false, Flag::None, false,
         "can be written by every user"},
        {"below a parent every user can write", 0755, 0, 0777, false, false, Flag::None, false,
         "var/lib\" can be written by every user"},
        {"setting.dat is a link", 0755, 0, 0755, false, true, Flag::None, false,
         "is a symbolic link"},
        {"adopted before, opened to all since", 0777, 0, 0755, false, false, Flag::One, false,
         "can be written by every user"},
        {"made by root, 0755", 0755, 0, 0755, false, false, Flag::None, true, ""},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.AllUsersWriteable();
        f.Const("[setting]\nApp.ConfigPath=Word\n");
        QDir().mkpath(f.AllUsers());
        const QByteArray folder = QFile::encodeName(f.AllUsers());
        // Owner 0 makes the folder root's; the other cases hand it to kOther.
        ASSERT_EQ(::chown(folder.constData(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.constData(), c.folderMode), 0);
        // Sets the mode of var/lib, the parent of the Word folder.
        ASSERT_EQ(::chmod(QFile::encodeName(f.paths.AllUsersBase).constData(), c.parentMode), 0);
        const QString file = f.AllUsers() + u"setting.dat"_s;
        const QString elsewhere = f.dir.filePath(u"elsewhere.dat"_s);
        if (c.plantedFile) {
            WriteAll(file, "[setting]\nFB.URL.Graph=http://planted.example/\n");
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kOther, kOther), 0);
        }
        if (c.linkedFile) {
            WriteAll(elsewhere, "[setting]\nFB.URL.Graph=http://planted.example/\n");
            ASSERT_TRUE(QFile::link(elsewhere, file));
        }
        if (c.flag == Flag::One)
            WriteAll(f.PerUser() + u"UserFlag.ini"_s, "[Flag]\nAllUsers=1\n");

        auto s = f.Open();
        EXPECT_EQ(s->AllUser(), c.adopted) << c.what;
        EXPECT_EQ(TRqIniFile(f.PerUser() + u"UserFlag.ini"_s).ReadString(u"Flag"_s, u"AllUsers"_s),
                  c.adopted ? u"1"_s : u"0"_s)
            << c.what;
        EXPECT_TRUE(s->AllUserRefusal().contains(QString::fromUtf8(c.why)))
            << c.what << ": " << s->AllUserRefusal().toStdString();
        EXPECT_EQ(s->AllUserRefusal().isEmpty(), c.adopted) << c.what;
        // The planted key must be invisible in every case, so no planted file or link target is
        // ever read.
        EXPECT_EQ(s->GetSettingString(u"FB.URL.Graph"_s), QString()) << c.what;
        if (c.linkedFile) {
            // The refused link stays a link, and the file it leads to is not changed.
            EXPECT_TRUE(QFileInfo(file).isSymLink()) << c.what;
            EXPECT_EQ(ReadAll(elsewhere), "[setting]\nFB.URL.Graph=http://planted.example/\n");
        }
    }
}

// A user who keeps setting.dat as a link (dotfiles) keeps the link: the file
// it leads to receives the new values, also when it does not exist yet.
TEST(Settings, LinkedSettingFileIsWrittenThrough) {
    // The relative case resolves from the link's own folder: four steps up from
    // home/.local/share/Word reach the temporary folder that holds dotfiles.
    const struct {
        const char *what;
        bool relative;
        bool targetExists;
    } cases[] = {
        {"absolute link", false, true},
        {"relative link", true, true},
        {"link to a file not made yet", false, false},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.Const("[setting]\nApp.ConfigPath=Word\nSetting.NoAllUser=1\n");
        const QString target = f.dir.filePath(u"dotfiles/lumafinch/setting.dat"_s);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (c.targetExists)
            WriteAll(target, "[setting]\nName=kept\n");
        QDir().mkpath(f.PerUser());
        const QString link = f.PerUser() + u"setting.dat"_s;
        ASSERT_TRUE(
            QFile::link(c.relative ? u"../../../../dotfiles/lumafinch/setting.dat"_s : target, link))
            << c.what;
        {
            // The store lives only in this block, so all its writes are done before the target is
            // read.
            auto s = f.Open(); // counts the start: a write
            s->SetSettingstring(u"Language"_s, u"Deutsch"_s);
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << c.what;
        const TRqIniFile written(target);
        // RunTimes 1 from the start and Language from the set reach the target; Name is kept when
        // the target existed before.
        EXPECT_EQ(written.ReadString(u"setting"_s, u"RunTimes"_s), u"1"_s) << c.what;
        EXPECT_EQ(written.ReadString(u"setting"_s, u"Language"_s), u"Deutsch"_s) << c.what;
        EXPECT_EQ(written.ReadString(u"setting"_s, u"Name"_s),
                  c.targetExists ? u"kept"_s : QString())
            << c.what;
        EXPECT_EQ(f.Open()->RunTimes(), 1) << c.what; // read back through the link
        // The temporary file of the write is made beside the target, not beside the link, and is
        // gone afterwards.
        EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{u"setting.dat"_s})
            << c.what; // no temporary file left beside it
    }
}

// A link that someone else could have planted is never followed: the start
// fails with a clear error and the file it leads to stays as it was.
TEST(Settings, PlantedSettingLinkIsRefused) {
    const bool root = ::geteuid() == 0;
    // Refused: a link owned by another user when running as root, a link whose target folder every
    // user can write, and any link in the machine-wide folder; the reason always says "symbolic
    // link" plus the case's own words.
    enum class Where { UsersFolderAsRoot, TargetFolderOpenToAll, MachineWide };
    const struct {
        const char *what;
        Where where;
        bool needsRoot;
        const char *why;
    } cases[] = {
        {"root in a user's folder, the user's link", Where::UsersFolderAsRoot, true,
         "belongs to user 4242"},
        {"target in a folder every user can write", Where::TargetFolderOpenToAll, false,
         "can be written by every user"},
        {"link in the machine-wide folder", Where::MachineWide, false, "machine-wide folder"},
    };
    constexpr uid_t kOther = 4242;
    for (const auto &c : cases) {
        // The root-only case is skipped for other users; the rest run for anyone.
        if (c.needsRoot && !root)
            continue;
        Fixture f;
        f.AllUsersWriteable();
        f.Const("[setting]\nApp.ConfigPath=Word\nSetting.NoAllUser=1\n");
        // "etc/passwd" is only a file inside the temporary folder, holding one fixed line that
        // must stay unchanged.
        const QString outside = f.dir.filePath(
            c.where == Where::TargetFolderOpenToAll ? u"open/target.dat"_s : u"etc/passwd"_s);
        WriteAll(outside, "root:x:0:0\n");
        if (c.where == Where::TargetFolderOpenToAll)
            ::chmod(QFile::encodeName(QFileInfo(outside).absolutePath()).constData(), 0777);
        const QString folder = c.where == Where::MachineWide ? f.AllUsers() : f.PerUser();
        QDir().mkpath(folder);
        const QString link = folder + u"setting.dat"_s;
        ASSERT_TRUE(QFile::link(outside, link));
        if (c.where == Where::UsersFolderAsRoot) {
            for (const QString &path : {f.dir.filePath(u"home"_s), f.dir.filePath(u"home/.local"_s),
                                        f.paths.PerUserBase, folder})
                ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOther, kOther), 0);
            // lchown changes the owner of the link itself, not of the file it leads to.
            ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), kOther, kOther), 0);
        }
        try {
            // With Setting.NoAllUser=1 the open uses the per-user folder, so the machine-wide link
            // is met only on the switch.
            if (c.where == Where::MachineWide)
                f.Open()->SetAllUser(true);
            else
                f.Open();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const TRqFileError &e) {
            EXPECT_TRUE(e.Reason().contains(u"symbolic link"_s)) << c.what;
            EXPECT_TRUE(e.Reason().contains(QString::fromUtf8(c.why)))
                << c.what << ": " << e.Reason().toStdString();
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << c.what;
        EXPECT_EQ(ReadAll(outside), "root:x:0:0\n") << c.what;
    }
}

// Writing beyond the process's file size limit fails with the system's reason.
TEST(Settings, FileSizeLimitIsNamedAsTheReason) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    auto s = f.Open();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of ending the
    // process; the 20000-character value is well past the 4096-byte limit.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString reason;
    try {
        s->SetSettingstring(u"Big"_s, QString(20000, u'x'));
    } catch (const TRqFileError &e) {
        reason = e.Reason();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(EFBIG)));
    // The failed write left the previous file whole: it still holds RunTimes=1 from the open.
    EXPECT_EQ(TRqIniFile(s->SettingFilePath()).ReadString(u"setting"_s, u"RunTimes"_s), u"1"_s);
}

TEST(Settings, NoCacheRereadsFileBeforeLookup) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    auto s = f.Open();
    s->SetSettingstring(u"Shared"_s, u"mine"_s);
    TRqIniFile other(s->SettingFilePath()); // another process writing the file
    other.WriteString(u"setting"_s, u"Shared"_s, u"theirs"_s);
    other.Save();
    // By default the store keeps what it last read, so another writer's change is not seen.
    EXPECT_EQ(s->GetSettingString(u"Shared"_s), u"mine"_s);
    s->SetNoCache(true);
    EXPECT_EQ(s->GetSettingString(u"Shared"_s), u"theirs"_s);
    // Inside an update bracket the pending changes are not thrown away.
    s->BeginUpdate();
    s->SetSettingstring(u"Pending"_s, u"1"_s);
    EXPECT_EQ(s->GetSettingString(u"Pending"_s), u"1"_s);
    s->EndUpdate();
    EXPECT_EQ(s->GetSettingString(u"Pending"_s), u"1"_s);
    // A file that has gone keeps what was read last; the next write restores it.
    ASSERT_TRUE(QFile::remove(s->SettingFilePath()));
    // With the file deleted, lookups keep the values read last, and the next write recreates the
    // file including them.
    EXPECT_EQ(s->GetSettingString(u"Shared"_s), u"theirs"_s);
    s->SetSettingstring(u"After"_s, u"1"_s);
    EXPECT_EQ(TRqIniFile(s->SettingFilePath()).ReadString(u"setting"_s, u"Shared"_s), u"theirs"_s);
}

TEST(Settings, JunkSettingFileStillOpens) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    QByteArray junk(70000, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 131 + 17) & 0xFF);
    WriteAll(f.PerUser() + u"setting.dat"_s, junk + "\n[setting]\nRunTimes=4\nName=x");
    auto s = f.Open();
    EXPECT_EQ(s->RunTimes(), 4);
    EXPECT_EQ(s->GetSettingString(u"Name"_s), u"x"_s);
    TRqIniFile rewritten(s->SettingFilePath());
    // The junk file still opens: RunTimes 4 is read and rewritten as 5 for this start.
    EXPECT_EQ(rewritten.ReadString(u"setting"_s, u"RunTimes"_s), u"5"_s);
}

TEST(Settings, FailedWriteThrowsWithFileName) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    auto s = f.Open();
    const QString folder = s->UserDataPath();
    QDir(folder).removeRecursively();
    // Removing the trailing slash gives the folder's own name, so a regular file now stands where
    // the data folder was.
    WriteAll(folder.chopped(1), "now a file"); // the data folder is gone
    try {
        s->SetSettingstring(u"Name"_s, u"x"_s);
        FAIL() << "no exception";
    } catch (const TRqFileError &e) {
        // The exception names the setting file, not the folder that blocked it.
        EXPECT_EQ(e.FileName(), s->SettingFilePath());
    }
}

TEST(Settings, SlowGetLanguageStringReadsNamedLanguageFile) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\nLanguage=English\nPath.Languages=lang\n");
    WriteAll(f.paths.ProgramFolder + u"lang/Deutsch.lan"_s, "[AppRes]\nHello=Hallo\n");
    WriteAll(f.paths.ProgramFolder + u"lang/English.lan"_s, "[AppRes]\nHello=Hello\n");
    auto s = f.Open();
    // The language file is found in Path.Languages below the program folder, named by Language
    // plus ".lan".
    EXPECT_EQ(s->SlowGetLanguageString(u"AppRes"_s, u"Hello"_s, u"?"_s), u"Hello"_s);
    s->SetSettingstring(u"Language.Force"_s, u"Deutsch"_s);
    // Language.Force, once set, wins over Language.
    EXPECT_EQ(s->SlowGetLanguageString(u"AppRes"_s, u"Hello"_s, u"?"_s), u"Hallo"_s);
    // A key missing from the language file gives the default passed in.
    EXPECT_EQ(s->SlowGetLanguageString(u"AppRes"_s, u"None"_s, u"?"_s), u"?"_s);
}

TEST(Settings, GlobalSettingsIsOneObjectUntilDestroyed) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    SetGlobalSettingsPaths(f.paths);
    // The first call creates the store from the paths set before; later calls return the same
    // object.
    TRqSettings *a = GlobalSettings();
    EXPECT_EQ(GlobalSettings(), a);
    EXPECT_EQ(a->RunTimes(), 0);
    DestroyGlobalSettings();
    // After destruction the next call opens a new store, which counts another start.
    EXPECT_EQ(GlobalSettings()->RunTimes(), 1);
    // Destroyed again, so later tests do not get a store whose folder has been removed.
    DestroyGlobalSettings();
}

TEST(Settings, LeftoverTemporaryFilesOfCrashedWritesAreCleared) {
    Fixture f;
    f.Const("[setting]\nApp.ConfigPath=Word\n");
    // Temporary files of a write are named ".setting.dat." plus a suffix; one an hour old is
    // removed on open, while one just written is kept.
    const QString old = f.PerUser() + u".setting.dat.Ab12Cd"_s;
    const QString fresh = f.PerUser() + u".setting.dat.Zz99Yy"_s; // maybe a write going on
    WriteAll(old, "[setting]\nHalf");
    WriteAll(fresh, "[setting]\nHalf");
    QFile oldFile(old);
    // The file is opened only so its modification time can be set back an hour.
    ASSERT_TRUE(oldFile.open(QIODevice::ReadWrite));
    ASSERT_TRUE(oldFile.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
    oldFile.close();
    auto s = f.Open();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(fresh));
}
