// Language tables: parsing, escapes, lookups through both tables, sorting,
// saving and loading, the built-in English tables.

#include "MultiLangTestUtil.h"
#include "common/QtPrinters.h"
#include "framework/RqMultiLang.h"
#include "framework/RqMultiLangLan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <vector>

namespace {

QString S(const char *utf8) {
    return QString::fromUtf8(utf8);
}

// ASSERT_* macros can only be used in functions returning void, so this value-returning helper
// uses EXPECT_TRUE. A failed open is recorded and readAll then yields an empty array, which the
// caller's comparison also reports.
QByteArray ReadBytes(const QString &path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// This helper returns void, so ASSERT_TRUE can be used. On a failed open it leaves only this
// helper, not the calling test; gtest still records the failure.
void WriteBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Wraps GetProp so that "not found" and "found but empty" stay apart: std::nullopt means a miss,
// and an empty QString means the key exists with an empty value. On a miss it also checks that
// GetProp left its output argument unchanged.
std::optional<QString> Lookup(TRqMultiLangLan &t, const char *form, const char *comp,
                              const char *prop) {
    // Sentinel value: any change to it on a miss shows that GetProp wrote to its output even
    // though it returned false.
    QString v = QStringLiteral("untouched");
    if (!t.GetProp(S(form), S(comp), S(prop), v)) {
        EXPECT_EQ(v, QStringLiteral("untouched")) << "a miss must leave the value alone";
        return std::nullopt;
    }
    return v;
}

// ----- parsing ---------------------------------------------------------------

struct ParseCase {
    // Used by the INSTANTIATE name generator as the test's suffix, so it must be unique and
    // contain only letters, digits and underscores.
    const char *name;
    const char *text;
    const char *form, *comp, *prop;
    // std::nullopt means the lookup must miss. A string, including an empty one, means it must hit
    // with exactly that value.
    std::optional<const char *> expected;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Each case parses its own fresh table, so no case can see sections or keys left by another.
TEST_P(ParseTest, LooksUp) {
    const ParseCase &c = GetParam();
    TRqMultiLangLan t;
    // The lookup below goes through the lazy parse, so this covers the path from raw text to
    // parsed sections.
    t.LoadFromString(S(c.text));
    const auto got = Lookup(t, c.form, c.comp, c.prop);
    if (c.expected)
        EXPECT_EQ(got, std::optional<QString>(S(*c.expected)));
    else
        EXPECT_EQ(got, std::nullopt);
}

// The cases fix the parser's rules. Blanks around keys and values are trimmed, and only the first
// '=' splits a line. Section, component and property names match without case. The first section
// and the first key of a name win. Lines before any section, comment lines and lines without '='
// are never found. CR, LF and CR LF all end a line. For example, "[TfrmX]" with "btnOk.Caption" is
// found as form "tfrmx", component "BTNOK", property "caption".
INSTANTIATE_TEST_SUITE_P(
    RqMultiLangLan, ParseTest,
    ::testing::Values(
        ParseCase{"trims_blanks", "[A]\n  \t key  =   two words  \t\n", "A", "", "key",
                  "two words"},
        ParseCase{"sp_keeps_outer_blank", "[A]\nkey=<SP>x<SP>\n", "A", "", "key", " x "},
        ParseCase{"sp_any_case", "[A]\nkey=<sp>a<Sp>b\n", "A", "", "key", " a b"},
        ParseCase{"br_any_case", "[A]\nkey=a<br>b<Br>c<BR>\n", "A", "", "key", "a\r\nb\r\nc\r\n"},
        ParseCase{"component_key", "[TfrmX]\nbtnOk.Caption=OK\n", "tfrmx", "BTNOK", "caption",
                  "OK"},
        ParseCase{"keys_without_case", "[AppRes]\nMsgBox.Quit=Q\n", "APPRES", "", "msgbox.QUIT",
                  "Q"},
        ParseCase{"empty_value_found", "[A]\nkey=\n", "A", "", "key", ""},
        ParseCase{"value_keeps_later_equals", "[A]\nkey=a=b\n", "A", "", "key", "a=b"},
        ParseCase{"comment_skipped", "[A]\n;key=v\n", "A", "", ";key", std::nullopt},
        ParseCase{"indented_comment_skipped", "[A]\n   ;key=v\n", "A", "", ";key", std::nullopt},
        ParseCase{"line_before_first_section_dropped", "key=v\n[A]\nother=w\n", "A", "", "key",
                  std::nullopt},
        ParseCase{"section_name_trimmed", "[  My Sec  ]\nk=v\n", "My Sec", "", "k", "v"},
        ParseCase{"duplicate_section_first_wins", "[A]\nk=1\n[B]\n[a]\nk=2\nj=3\n", "A", "", "k",
                  "1"},
        ParseCase{"duplicate_section_second_unseen", "[A]\nk=1\n[a]\nk=2\nj=3\n", "A", "", "j",
                  std::nullopt},
        ParseCase{"duplicate_key_first_wins", "[A]\nk=1\nK=2\n", "A", "", "k", "1"},
        ParseCase{"entry_without_equals_unfound", "[A]\njust a line\n", "A", "", "just a line",
                  std::nullopt},
        ParseCase{"lone_cr_line_ends", "[A]\rk=v\rj=w", "A", "", "j", "w"},
        ParseCase{"crlf_line_ends", "[A]\r\nk=v\r\n", "A", "", "k", "v"},
        ParseCase{"missing_section", "[A]\nk=v\n", "B", "", "k", std::nullopt},
        ParseCase{"ideographic_space_kept", "[A]\nk=\xE4\xB8\xAD\xE3\x80\x80\n", "A", "", "k",
                  "\xE4\xB8\xAD\xE3\x80\x80"}),
    [](const auto &info) { return std::string(info.param.name); });

// ----- escapes -------------------------------------------------------------

struct EncodeCase {
    // Also the gtest suffix of the case, so it must be a valid identifier.
    const char *name;
    // Text as a caller passes it to SetProp, with real line breaks and blanks.
    const char *plain;
    // The same text as it must appear in the file: breaks as <BR>, and only leading and trailing
    // blanks as <SP>.
    const char *encoded;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Checks two things: the pure encoder, and that writing through SetProp and ToString and reading
// back through LoadFromString gives the text back.
TEST_P(EncodeTest, EncodesAndSurvivesAFileRoundTrip) {
    const EncodeCase &c = GetParam();
    EXPECT_EQ(EncodeLangText(S(c.plain)), S(c.encoded));

    // Two separate tables, so the reader sees only what the writer's text holds and none of the
    // writer's parsed state.
    TRqMultiLangLan writer;
    writer.SetProp(QStringLiteral("A"), QString(), QStringLiteral("k"), S(c.plain));
    TRqMultiLangLan reader;
    reader.LoadFromString(writer.ToString());
    // Every line break reads back as CR LF; everything else exactly.
    QString expected = S(c.plain);
    // Order matters: CR LF is folded to LF first, so that the lone-CR step below cannot turn one
    // CR LF into two breaks. For example, "a\rb\nc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    expected.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    expected.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    EXPECT_EQ(Lookup(reader, "A", "", "k"), std::optional<QString>(expected));
}

// Covers each kind of break, with CR LF, lone CR and lone LF all giving <BR>, and blanks at each
// position. Inner blanks stay as they are because the parser only trims the ends; leading and
// trailing blanks need <SP> to survive that trimming.
INSTANTIATE_TEST_SUITE_P(
    RqMultiLangLan, EncodeTest,
    ::testing::Values(EncodeCase{"plain", "Just on wall.", "Just on wall."},
                      EncodeCase{"crlf", "a\r\nb", "a<BR>b"},
                      EncodeCase{"lone_cr_and_lone_lf", "a\rb\nc", "a<BR>b<BR>c"},
                      EncodeCase{"text_list", "x\r\ny\r\n\r\n", "x<BR>y<BR><BR>"},
                      EncodeCase{"inner_blanks_unescaped", "a  b", "a  b"},
                      EncodeCase{"leading_blank", " x", "<SP>x"},
                      EncodeCase{"trailing_blanks", "x  ", "x<SP><SP>"},
                      EncodeCase{"only_blanks", "   ", "<SP><SP><SP>"},
                      EncodeCase{"empty", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Both escapes are matched without case ("<bR>", "<sP>") when decoding.
TEST(RqMultiLangLan, DecodeReplacesBreaksBeforeBlanks) {
    EXPECT_EQ(DecodeLangText(QStringLiteral("a<bR>b<sP>c")), QStringLiteral("a\r\nb c"));
}

// ----- keeping lines and sections in step ------------------------------------

TEST(RqMultiLangLan, LinesAndSectionsFollowEachOtherLazily) {
    // A fresh table reports ToApply as true, meaning its lines have not yet been parsed into
    // sections.
    TRqMultiLangLan t;
    EXPECT_TRUE(t.ToApply());
    t.LoadFromString(QStringLiteral("[A]\nk=v\n[B]\nj=w\n"));
    EXPECT_FALSE(t.ToApply());

    // New lines are parsed only when a reader needs them.
    t.SetData({QStringLiteral("[A]"), QStringLiteral("k=new")});
    // SetData only replaces the lines and marks them for parsing. The lookup just below does the
    // parse, after which ToApply is false again.
    EXPECT_TRUE(t.ToApply());
    EXPECT_EQ(Lookup(t, "A", "", "k"), std::optional<QString>(QStringLiteral("new")));
    EXPECT_FALSE(t.ToApply());

    // SetProp rebuilds the lines at once; a new key goes to the end of its section,
    // a new section to the end of the table.
    t.SetProp(QStringLiteral("A"), QStringLiteral("btn"), QStringLiteral("Caption"),
              QStringLiteral("Go\r\nnow"));
    // Form "a" and key "K" reach the existing "[A]" section and its "k" entry because matching
    // ignores case. The value changes while the stored key keeps its first spelling "k".
    t.SetProp(QStringLiteral("a"), QString(), QStringLiteral("K"), QStringLiteral("replaced"));
    t.SetProp(QStringLiteral("C"), QString(), QStringLiteral("z"), QStringLiteral("1"));
    EXPECT_FALSE(t.Modified());
    // Each section written back from the sections ends with an empty line, and the multi-line
    // value is stored with <BR>.
    EXPECT_EQ(t.Data(), (L({"[A]", "k=replaced", "btn.Caption=Go<BR>now", "", "[C]", "z=1", ""})));
    EXPECT_EQ(t.ToString(), QStringLiteral("[A]\r\nk=replaced\r\nbtn.Caption=Go<BR>now\r\n\r\n"
                                           "[C]\r\nz=1\r\n\r\n"));

    // ClearForm changes the sections; the lines follow at the next UpdateData.
    t.ClearForm(QStringLiteral("a"));
    // Modified is true while the sections hold a change the lines do not yet show. The section is
    // already gone for lookups, but Data still starts with "[A]".
    EXPECT_TRUE(t.Modified());
    EXPECT_EQ(Lookup(t, "A", "", "k"), std::nullopt);
    EXPECT_EQ(t.Data().first(), QStringLiteral("[A]"));
    // UpdateData writes the sections back to the lines and drops the cleared "[A]" block entirely.
    t.UpdateData();
    EXPECT_EQ(t.Data(), (L({"[C]", "z=1", ""})));
}

TEST(RqMultiLangLan, NewLinesWinOverPendingSectionChanges) {
    // Lines assigned after a change that has not reached the lines yet are the
    // newer state: rebuilding must not bring the old sections back over them.
    TRqMultiLangLan t;
    // The steps run in this order: a parsed load, then a section change (ClearForm) that is not
    // yet written to the lines, then new lines. The final UpdateData must keep the new lines as
    // they are, without the blank separators a rebuild would add.
    t.LoadFromString(QStringLiteral("[A]\nk=old\n[B]\nj=w\n"));
    t.ClearForm(QStringLiteral("B"));
    t.SetData({QStringLiteral("[A]"), QStringLiteral("k=new")});
    t.UpdateData();
    EXPECT_EQ(t.Data(), (L({"[A]", "k=new"})));
    EXPECT_EQ(Lookup(t, "A", "", "k"), std::optional<QString>(QStringLiteral("new")));
}

TEST(RqMultiLangLan, SectionStringsTakeLaterValuesAndDropEmptyOnes) {
    // Unlike a single lookup (first entry wins), the whole-section read lets a
    // later entry replace an earlier one of its key, and an empty value remove it;
    // a key given again after its removal comes back at the end.
    TRqMultiLangLan t;
    // Trace of the whole-section read: a=1 and b=2 are added; a=3 replaces a; "B=" removes b; the
    // loose line is skipped; c is decoded to "x\r\ny"; b=7 comes back at the end, giving a=3, c,
    // b=7. The second "[a]" is a duplicate section and is ignored, so d=4 never appears.
    t.LoadFromString(QStringLiteral("[A]\na=1\nb=2\na=3\nB=\nloose line\nc=x<BR>y\nb=7\n"
                                    "[a]\nd=4\n"));
    QStringList sl;
    // The section name is given in lower case on purpose: it still finds "[A]".
    t.GetSectionStrings(QStringLiteral("a"), sl);
    EXPECT_EQ(sl, (L({"a=3", "c=x\r\ny", "b=7"})));
    // The single lookup still returns the first a=1, which contrasts with the a=3 of the section
    // read.
    EXPECT_EQ(Lookup(t, "A", "", "a"), std::optional<QString>(QStringLiteral("1")));
}

TEST(RqMultiLangLan, ClearAllFormKeepsReservedSections) {
    TRqMultiLangLan t;
    // Mixes the five reserved section names in with two form sections, and writes "info" in lower
    // case to show that the kept names also match without case.
    t.LoadFromString(
        QStringLiteral("[TfrmA]\na=1\n[info]\nLanguage=X\n[BasicRes]\nb=1\n"
                       "[SkinRes]\ns=1\n[TfrmB]\nb=2\n[LibRes]\nl=1\n[AppRes]\np=1\n"));
    // The surviving sections keep their original relative order and are not re-sorted.
    t.ClearAllForm();
    EXPECT_EQ(t.SectionNames(), (L({"info", "BasicRes", "SkinRes", "LibRes", "AppRes"})));
    EXPECT_FALSE(t.Data().contains(QStringLiteral("[TfrmA]")));
    // ClearAll removes the reserved sections too, and leaves no lines behind.
    t.ClearAll();
    EXPECT_TRUE(t.SectionNames().isEmpty());
    EXPECT_TRUE(t.Data().isEmpty());
}

TEST(RqMultiLangLan, AssignToCopiesTheLinesAndParses) {
    TRqMultiLangLan a;
    TRqMultiLangLan b;
    a.LoadFromString(QStringLiteral("[A]\nk=v\n"));
    b.LoadFromString(QStringLiteral("[B]\nj=w\n"));
    // AssignTo replaces the target's lines with the source's and parses them, so b's own "[B]"
    // content is gone rather than merged.
    a.AssignTo(&b);
    a.AssignTo(nullptr); // not a table: nothing happens
    // The target was parsed as part of AssignTo, with no lookup needed to trigger it.
    EXPECT_FALSE(b.ToApply());
    EXPECT_EQ(Lookup(b, "A", "", "k"), std::optional<QString>(QStringLiteral("v")));
    EXPECT_EQ(Lookup(b, "B", "", "j"), std::nullopt);
}

// ----- sorting -------------------------------------------------------------

struct SortCase {
    // Suffix for the generated test name.
    const char *name;
    // Table text as loaded, in any order and case.
    const char *input;
    // Exact lines Data must hold after SortData, including the empty line after each section.
    std::vector<const char *> expected;
};

class SortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortTest, SortsAsSaved) {
    TRqMultiLangLan t;
    t.LoadFromString(S(GetParam().input));
    // SortData rewrites the lines into the saved order, so Data is compared line by line, with the
    // blank separators included.
    t.SortData();
    QStringList expected;
    for (const char *line : GetParam().expected)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(t.Data(), expected);
}

// The order is Info, BasicRes, SkinRes, LibRes, AppRes, then the other sections without regard to
// case ("tfrmA" before "TfrmB"). Keys are sorted without regard to case ("a.Caption" before
// "B.Caption"). Reserved names are respelled canonically. A duplicate section is dropped.
// Duplicate keys collapse to one line. Empty sections disappear. A line without '=' is kept and
// sorted with the keys.
INSTANTIATE_TEST_SUITE_P(
    RqMultiLangLan, SortTest,
    ::testing::Values(
        SortCase{"info_before_appres",
                 "[AppRes]\nb=2\na=1\n[Info]\nVersion=1\nLanguage=X\n",
                 {"[Info]", "Version=1", "Language=X", "", "[AppRes]", "a=1", "b=2", ""}},
        SortCase{"no_reserved_added",
                 "[TfrmB]\nx=1\n[tfrmA]\ny=2\n",
                 {"[tfrmA]", "y=2", "", "[TfrmB]", "x=1", ""}},
        SortCase{"reserved_order",
                 "[TfrmZ]\nz=1\n[AppRes]\np=1\n[LibRes]\nl=1\n[SkinRes]\ns=1\n[BasicRes]\nb=1\n"
                 "[Info]\nLanguage=X\n[TfrmA]\nB.Caption=2\na.Caption=1\n",
                 {"[Info]",
                  "Language=X",
                  "",
                  "[BasicRes]",
                  "b=1",
                  "",
                  "[SkinRes]",
                  "s=1",
                  "",
                  "[LibRes]",
                  "l=1",
                  "",
                  "[AppRes]",
                  "p=1",
                  "",
                  "[TfrmA]",
                  "a.Caption=1",
                  "B.Caption=2",
                  "",
                  "[TfrmZ]",
                  "z=1",
                  ""}},
        SortCase{"reserved_name_spelled_canonically", "[appres]\np=1\n", {"[AppRes]", "p=1", ""}},
        SortCase{
            "duplicate_keys_merged_last_value", "[A]\nk=2\nb=0\nK=1\n", {"[A]", "b=0", "K=2", ""}},
        SortCase{"duplicate_section_first_only", "[A]\nk=1\n[a]\nk=2\nj=3\n", {"[A]", "k=1", ""}},
        SortCase{"empty_sections_dropped", "[Info]\n[A]\n[B]\nk=1\n", {"[B]", "k=1", ""}},
        SortCase{"line_without_equals_kept",
                 "[A]\nz=1\nloose line\n",
                 {"[A]", "loose line", "z=1", ""}}),
    [](const auto &info) { return std::string(info.param.name); });

// ----- files ---------------------------------------------------------------

TEST(RqMultiLangLan, ChineseAndCyrillicSurviveSaveAndLoad) {
    // Each file test uses its own temporary directory, which is removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zh.lan"));
    // Kept as UTF-8 byte escapes so the source file itself needs no particular encoding. The split
    // literal is plain string concatenation.
    const QString chinese = S("\xE8\xAF\xB7\xE9\x80\x89\xE6\x8B\xA9\xE4\xB8\x80\xE4\xB8\xAA"
                              "\xE7\x9B\xB8\xE5\x86\x8C\xE3\x80\x82");
    const QString cyrillic = S("\xD0\x92\xD1\x8B\xD0\xB1\xD0\xB5\xD1\x80\xD0\xB8\xD1\x82\xD0\xB5 "
                               "\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xB1\xD0\xBE\xD0\xBC");
    TRqMultiLangLan t;
    t.SetProp(QStringLiteral("Info"), QString(), QStringLiteral("Language"), chinese);
    t.SetProp(QStringLiteral("AppRes"), QString(), QStringLiteral("Album.Caption"), chinese);
    t.SetProp(QStringLiteral("TfrmAlbum"), QStringLiteral("lblTitle"), QStringLiteral("Caption"),
              cyrillic + QStringLiteral("\r\n") + chinese);
    // This text cannot be written in ISO 8859-1, so the saver must use UTF-8 and mark it with the
    // UTF-8 byte order mark checked below.
    t.SaveToFile(path);
    EXPECT_TRUE(ReadBytes(path).startsWith("\xEF\xBB\xBF"));

    TRqMultiLangLan back;
    back.LoadFromFile(path);
    // The section is looked up as "info" after being saved as "Info", so case-insensitive matching
    // still holds after a file round trip.
    EXPECT_EQ(Lookup(back, "info", "", "Language"), std::optional<QString>(chinese));
    EXPECT_EQ(Lookup(back, "AppRes", "", "Album.Caption"), std::optional<QString>(chinese));
    EXPECT_EQ(Lookup(back, "TfrmAlbum", "lblTitle", "Caption"),
              std::optional<QString>(cyrillic + QStringLiteral("\r\n") + chinese));
}

TEST(RqMultiLangLan, LatinTextIsWrittenAsIso88591WithoutMark) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("de.lan"));
    TRqMultiLangLan t;
    // The literal is split before "e" because a \x escape keeps reading hex digits, and "e" is
    // one: left unsplit it would become part of the escape.
    t.SetProp(QStringLiteral("AppRes"), QString(), QStringLiteral("k"),
              S("Gr\xC3\xB6\xC3\x9F"
                "e"));
    t.SaveToFile(path);
    // The expected file has no byte order mark and uses one byte per character, CR LF line ends
    // and the trailing blank line after the section. The same hex-escape split applies here.
    EXPECT_EQ(ReadBytes(path), QByteArray("[AppRes]\r\nk=Gr\xF6\xDF"
                                          "e\r\n\r\n"));
}

struct ReadCase {
    const char *name;
    // Raw file contents. QByteArray keeps embedded bytes exactly, so the UTF-16 cases can hold
    // zero bytes.
    QByteArray bytes;
};

class ReadEncodingTest : public ::testing::TestWithParam<ReadCase> {};

// All four encodings must yield the same decoded value, so the reader must pick the encoding from
// the leading mark alone. With no mark it reads ISO 8859-1.
TEST_P(ReadEncodingTest, ReadsByMark) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.lan"));
    WriteBytes(path, GetParam().bytes);
    TRqMultiLangLan t;
    t.LoadFromFile(path);
    EXPECT_EQ(Lookup(t, "A", "", "k"), std::optional<QString>(S("\xC3\xA9t\xC3\xA9")));
}

// Builds a UTF-16 file by hand: the byte order mark for the chosen order, then each 16-bit code
// unit as two bytes in that order.
QByteArray Utf16(const QString &s, bool bigEndian) {
    // The explicit length 2 is needed because the data is not read up to a terminating zero byte.
    QByteArray out(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
    for (QChar c : s) {
        // Splits the code unit into high and low bytes. For 'A' (0x0041) the bytes are 0x00 and
        // 0x41, written as 0x41 0x00 in little-endian and 0x00 0x41 in big-endian.
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return out;
}

// The UTF-8 case uses bare LF line ends while the others use CR LF, so the reader is also checked
// against both line-end styles.
INSTANTIATE_TEST_SUITE_P(
    RqMultiLangLan, ReadEncodingTest,
    ::testing::Values(ReadCase{"latin1", QByteArray("[A]\r\nk=\xE9t\xE9\r\n")},
                      ReadCase{"utf8_bom", QByteArray("\xEF\xBB\xBF[A]\nk=\xC3\xA9t\xC3\xA9\n")},
                      ReadCase{"utf16le_bom", Utf16(S("[A]\r\nk=\xC3\xA9t\xC3\xA9\r\n"), false)},
                      ReadCase{"utf16be_bom", Utf16(S("[A]\r\nk=\xC3\xA9t\xC3\xA9\r\n"), true)}),
    [](const auto &info) { return std::string(info.param.name); });

// A missing file and a directory are two different ways for opening to fail. Each gets a fresh
// table loaded beforehand, so an error that changed the table would show.
TEST(RqMultiLangLan, UnreadableFilesRaiseAndKeepTheTable) {
    QTemporaryDir dir;
    const QStringList bad = {dir.filePath(QStringLiteral("missing.lan")), dir.path()};
    for (const QString &path : bad) {
        TRqMultiLangLan t;
        t.LoadFromString(QStringLiteral("[A]\nk=v\n"));
        try {
            t.LoadFromFile(path);
            // Reached only if LoadFromFile returned normally, which these paths must never do.
            ADD_FAILURE() << "no error for " << qPrintable(path);
        } catch (const TRqLangFileError &e) {
            EXPECT_EQ(e.FileName(), path);
            EXPECT_FALSE(e.Reason().isEmpty());
            EXPECT_TRUE(QString::fromLocal8Bit(e.what()).contains(path));
        }
        // After the error both the parsed sections and the raw lines are as before. The lines have
        // no trailing blank because LoadFromString stores them as given.
        EXPECT_EQ(Lookup(t, "A", "", "k"), std::optional<QString>(QStringLiteral("v")));
        EXPECT_EQ(t.Data(), (L({"[A]", "k=v"})));
    }
}

// Both paths must throw: a file in folders that do not exist, and a path that is itself a
// directory.
TEST(RqMultiLangLan, UnwritablePlaceRaisesAndLeavesTheOldFile) {
    QTemporaryDir dir;
    TRqMultiLangLan t;
    t.LoadFromString(QStringLiteral("[A]\nk=v\n"));
    EXPECT_THROW(t.SaveToFile(dir.filePath(QStringLiteral("no/such/folder/x.lan"))),
                 TRqLangFileError);
    EXPECT_THROW(t.SaveToFile(dir.path()), TRqLangFileError);
    // A failed save onto a directory path must not remove or replace that directory.
    EXPECT_TRUE(QDir(dir.path()).exists());
}

// ----- lookups through both tables -----------------------------------------

class LangDataTest : public ::testing::Test {
protected:
    // A current and a default table with overlapping keys. "Empty=" is empty in current and filled
    // in default, and OnlyDefault exists only in default, so each fallback rule has one case.
    void SetUp() override {
        // AppName itself contains "{AppName}", so the tests can show that no substitution happens
        // inside the name.
        data.SetCurrentData(SplitLangLines(QStringLiteral(
            "[Info]\nLanguage=Deutsch\nTranslator=Jo\nVersion=2.0\n"
            "[AppRes]\nAppName=Lumafinch {AppName}\nMsgBox.Quit=Quit {appname}?\nEmpty=\n"
            "[LibRes]\nTfrmRqAboutForm.Caption=About {AppName}\n"
            "[ResString]\nHello=Hallo\n")));
        data.SetDefaultData(SplitLangLines(QStringLiteral(
            "[AppRes]\nAppName=Default name\nEmpty=from default\nOnlyDefault=d {AppName}\n"
            "[LibRes]\nUpdate.Connecting=Connecting...\n")));
    }
    // Works like Lookup but through both tables, with the component left empty so the property is
    // the whole key.
    std::optional<QString> Get(const char *form, const char *prop) {
        QString v = QStringLiteral("untouched");
        if (!data.GetProp(S(form), QString(), S(prop), v)) {
            EXPECT_EQ(v, QStringLiteral("untouched"));
            return std::nullopt;
        }
        return v;
    }
    // A fresh instance per test, since gtest builds a new fixture for each TEST_F.
    TRqMultiLangData data;
};

TEST_F(LangDataTest, CurrentTableWinsOverDefault) {
    EXPECT_EQ(Get("LibRes", "Update.Connecting"), QStringLiteral("Connecting..."));
    // Being found with an empty value still counts as found, so the default's "from default" is
    // never used.
    EXPECT_EQ(Get("AppRes", "Empty"), QString()); // empty current value hides the default
    EXPECT_EQ(Get("AppRes", "Missing"), std::nullopt);
    EXPECT_EQ(data.CurrentLanguage(), QStringLiteral("Deutsch"));
    EXPECT_EQ(data.CurrentLanguageTranslator(), QStringLiteral("Jo"));
    EXPECT_EQ(data.CurrentVersion(), QStringLiteral("2.0"));
}

TEST_F(LangDataTest, AppNameFilledEverywhereButInItself) {
    EXPECT_EQ(Get("AppRes", "AppName"), QStringLiteral("Lumafinch {AppName}"));
    EXPECT_EQ(data.AppName(), QStringLiteral("Lumafinch {AppName}"));
    // Form and property names match without case here as well.
    EXPECT_EQ(Get("appres", "appname"), QStringLiteral("Lumafinch {AppName}"));
    // The placeholder is matched without case ("{appname}" in the text) and replaced by the
    // current AppName. The "{AppName}" inside that name is not expanded again.
    EXPECT_EQ(Get("AppRes", "MsgBox.Quit"), QStringLiteral("Quit Lumafinch {AppName}?"));
    EXPECT_EQ(Get("LibRes", "TfrmRqAboutForm.Caption"),
              QStringLiteral("About Lumafinch {AppName}"));
    // A value taken from the default table still gets the current table's AppName, not the
    // default's "Default name".
    EXPECT_EQ(Get("AppRes", "OnlyDefault"), QStringLiteral("d Lumafinch {AppName}"));
}

TEST_F(LangDataTest, AppNameIsKnownBeforeAnyoneAsks) {
    // A lookup right after the tables were set fills the name, not empty text.
    TRqMultiLangData fresh;
    // SetCurrentData alone must make AppName available. The very first lookup, with no earlier
    // call to AppName(), already gets "About X".
    fresh.SetCurrentData({QStringLiteral("[AppRes]"), QStringLiteral("AppName=X"),
                          QStringLiteral("T=About {AppName}")});
    QString v;
    ASSERT_TRUE(fresh.GetProp(QStringLiteral("AppRes"), QString(), QStringLiteral("T"), v));
    EXPECT_EQ(v, QStringLiteral("About X"));
}

TEST_F(LangDataTest, SectionStringsMergeBothTablesWithoutEmptyValues) {
    // The caller's list starts with its own entry for MsgBox.Quit, which must not be replaced by
    // the table's.
    QStringList sl = {QStringLiteral("MsgBox.Quit=kept by caller")};
    data.GetSectionStrings(QStringLiteral("AppRes"), sl);
    // Entries from current come first, then default entries whose keys are still missing. "Empty"
    // is skipped in current for its empty value, so the default supplies it. Values come back raw:
    // "{AppName}" is not filled in here.
    EXPECT_EQ(sl, (L({"MsgBox.Quit=kept by caller", "AppName=Lumafinch {AppName}",
                      "Empty=from default", "OnlyDefault=d {AppName}"})));
}

TEST_F(LangDataTest, ResStringFallsBackToTheName) {
    // With no language data set, GetResString returns the name it was asked for.
    TRqMultiLang translator(nullptr);
    EXPECT_EQ(translator.GetResString(QStringLiteral("Hello")), QStringLiteral("Hello"));
    translator.SetLanguageData(&data);
    // "hello" finds "Hello" in the ResString section because the match ignores case.
    EXPECT_EQ(translator.GetResString(QStringLiteral("hello")), QStringLiteral("Hallo"));
    EXPECT_EQ(translator.GetResString(QStringLiteral("No such text")),
              QStringLiteral("No such text"));
    EXPECT_EQ(translator.Language(), QStringLiteral("Deutsch"));
}

TEST_F(LangDataTest, SetPropAndClearActOnTheCurrentTableOnly) {
    // Writes only to the current table. The default table stays a separate fallback.
    data.SetProp(QStringLiteral("TfrmA"), QStringLiteral("lbl"), QStringLiteral("Caption"),
                 QStringLiteral("x"));
    EXPECT_TRUE(data.CurrentData().contains(QStringLiteral("lbl.Caption=x")));
    EXPECT_FALSE(data.DefaultData().contains(QStringLiteral("lbl.Caption=x")));
    // After the current table is emptied, every lookup and AppName fall back to the default table.
    data.ClearCurrentAll();
    EXPECT_EQ(Get("AppRes", "Empty"), QStringLiteral("from default"));
    EXPECT_EQ(data.AppName(), QStringLiteral("Default name"));
    // Copies the default lines into current, so the two tables' lines compare equal.
    data.DefaultToCurrent();
    EXPECT_EQ(data.CurrentData(), data.DefaultData());
}

TEST_F(LangDataTest, LoadingAFileReplacesTheTableAndTheName) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fr.lan"));
    // Written without BOM and with no Info section, so the file is read as ISO 8859-1 and
    // CurrentLanguage becomes empty.
    WriteBytes(path, "[AppRes]\r\nAppName=Mon appli\r\nMsgBox.Quit=Quitter {AppName} ?\r\n");
    data.LoadCurrentFromFile(path);
    EXPECT_EQ(Get("AppRes", "MsgBox.Quit"), QStringLiteral("Quitter Mon appli ?"));
    EXPECT_EQ(data.CurrentLanguage(), QString());

    // A failed load of either table throws and leaves both tables as they were, as the two lookups
    // below show.
    EXPECT_THROW(data.LoadCurrentFromFile(dir.filePath(QStringLiteral("gone.lan"))),
                 TRqLangFileError);
    EXPECT_THROW(data.LoadDefaultFromFile(dir.filePath(QStringLiteral("gone.lan"))),
                 TRqLangFileError);
    EXPECT_EQ(Get("AppRes", "MsgBox.Quit"), QStringLiteral("Quitter Mon appli ?"));
    EXPECT_EQ(Get("LibRes", "Update.Connecting"), QStringLiteral("Connecting..."));

    const QString saved = dir.filePath(QStringLiteral("saved.lan"));
    data.SaveCurrentToFile(saved);
    // The saved file is plain ASCII, written without a byte order mark. The text keeps the literal
    // "{AppName}", since substitution happens only on lookup.
    EXPECT_EQ(ReadBytes(saved),
              QByteArray("[AppRes]\r\nAppName=Mon appli\r\nMsgBox.Quit=Quitter {AppName} "
                         "?\r\n\r\n"));
}

// ----- the built-in tables -------------------------------------------------

QStringList Section(TRqMultiLangLan &t, const char *name) {
    // Returns the decoded section view, with escapes resolved and empty values dropped.
    QStringList sl;
    t.GetSectionStrings(S(name), sl);
    return sl;
}

// The stored lines of one section, as they stand in the table's text.
QStringList StoredSection(const TRqMultiLangLan &t, const QString &name) {
    // Unlike Section, this returns the raw stored lines, so <BR> escapes and entries with empty
    // values stay as they are in the table text.
    return SectionLines(t.Data(), name);
}

TEST(RqMultiLangBuiltin, AppResAndLibResHoldExactlyTheShippedTexts) {
    // One line of the built-in AppRes or LibRes text, exactly as stored.
    struct Text {
        const char *line;
        // True when the same line must also be in the default table. The current table holds every
        // line.
        bool inDefault;
    };
    const std::vector<Text> appRes = {
        {"Account.Add=Click here to login a new account.", false},
        {"Account.Keyring.Differs=it gave back something other than what was stored", false},
        {"Account.Keyring.InFile=Your sign-ins stay in the settings file, readable by you alone, "
         "because the keyring could not be used: {1}.",
         false},
        {"Account.Keyring.Locked=it is locked and was not unlocked", false},
        {"Account.Keyring.Missing=it stayed locked, or the entry was removed", false},
        {"Account.Keyring.None=no keyring service was found", false},
        {"Account.Keyring.NotRead=Some sign-ins could not be read from the keyring: {1}. Choose "
         "such an account to sign in again.",
         false},
        {"Account.Loading=Loading account info...", false},
        {"Account.Section=Accounts", false},
        {"Account.SignInAgain=Sign in again", false},
        {"Album.Caption=Please select an album to upload.", false},
        {"Album.Create=Click here to create a new album.", false},
        {"Album.Graph.AlbumOf={1} ({2}), an album of {3}", false},
        {"Album.Graph.Caption=Please select where to publish.", false},
        {"Album.Graph.Create=Create an album...", false},
        {"Album.Graph.CreateOn=Create an album on {1}", false},
        {"Album.Graph.CreateRefused=Facebook does not let {1} have new albums: {2}<BR><BR>Choose "
         "the Page's timeline or one of its albums.",
         false},
        {"Album.Graph.ListRefused={1}: Facebook did not list the albums ({2}). Photos can go to "
         "the timeline.",
         false},
        {"Album.Graph.LoadFailed=The Pages could not be loaded: {1}", false},
        {"Album.Graph.Loading=Loading the Pages...", false},
        {"Album.Graph.Missing=This account did not allow {1}, which publishing here needs.", false},
        {"Album.Graph.NoPage=This account manages no Facebook Page it may publish to. Photos and "
         "videos are published on a Page: create one, or ask a Page's admin to give you a role "
         "that lets you post, at {1}, then sign in again here.",
         false},
        {"Album.Graph.SignInAgain=Sign in again and allow it", false},
        {"Album.Graph.Timeline=On {1}'s timeline", false},
        {"Album.Graph.Video=Video on {1}", false},
        {"Album.LoadFailed=The albums could not be loaded: {1}", false},
        {"Album.Loading=Loading...", false},
        {"Album.Wall=Just on wall.", false},
        {"AppName=Lumafinch for Facebook", true},
        {"Date.Locale=en_US", false},
        {"Finished.Failed1={1} file upload failed.", false},
        {"Finished.Failed={1} files upload failed.", false},
        {"Finished.Succeeded1={1} file upload succeeded.", false},
        {"Finished.Succeeded={1} files upload succeeded.", false},
        {"Finished.VideoProcessing=Facebook is still processing the video: its page may show it "
         "only after a few minutes.",
         false},
        {"Login.Connecting=Connecting...", false},
        {"Login.NoAddress=No sign-in address is configured. Set FB.Login in the [setting] section "
         "of {1}.",
         false},
        {"Login.NoAppID=Facebook signs people in only for a registered application. Enter your "
         "application id as FB.AppID in the [setting] section of {1}, then open this window again. "
         "The README tells how to obtain one.",
         false},
        {"Media.AlreadySent=(Already sent to this place.)", false},
        {"Media.AndMore=(and {1} more)", false},
        {"Media.Damaged.Mark=Damaged:", false},
        {"Media.Damaged.Truncated=picture data ends early", false},
        {"Media.Damaged.Undecodable=not a readable picture", false},
        {"Media.EditCaption=Caption", false},
        {"Media.EditDescription=Description", false},
        {"Media.List.NotAFile=a list file that is not a regular file (a pipe, a device or a "
         "folder); not read",
         false},
        {"Media.List.TooLarge=a list file larger than {2} MiB; not read", false},
        {"Media.List.Unreadable=a list file that cannot be read ({1})", false},
        {"Media.ReadyToUpload=Ready to upload", false},
        {"Media.Refused.Device=a device, not a file", false},
        {"Media.Refused.Fifo=a pipe (FIFO), not a file", false},
        {"Media.Refused.Folder=a folder, not a file", false},
        {"Media.Refused.Name=its name is not valid UTF-8, so it cannot be shown or sent as it is",
         false},
        {"Media.Refused.Special=a socket or other special file, not a regular file", false},
        {"MsgBox.Account=Please select a Facebook account.", false},
        {"MsgBox.Album=Please select where to publish.", false},
        {"MsgBox.AlbumFull=This album is full. Please select another album or create a new one.",
         false},
        {"MsgBox.CreateAlbum=Please input an album name at least.", false},
        {"MsgBox.CreateAlbumFailed=The album could not be created: {1}", false},
        {"MsgBox.DeleteAccount=Are you sure to delete this account?", true},
        {"MsgBox.FilesNotTaken={AppName} could not take these files now:<BR><BR>{1}<BR><BR>Add "
         "them when the matching photo or video step is shown.",
         false},
        {"MsgBox.FilesRefused=These were not added:<BR><BR>{1}", false},
        {"MsgBox.LoginRefused=Facebook did not sign you in: the sign-in was cancelled or the "
         "permissions were refused. No account was added.",
         false},
        {"MsgBox.Photo=Please select one photo at least.", false},
        {"MsgBox.PicturesDamaged=These pictures are damaged or cannot be read. They are marked on "
         "the list and would not upload as they are:<BR><BR>{1}",
         false},
        {"MsgBox.Quit=Are you sure to quit the uploading?", false},
        {"MsgBox.ResumeNoAccount=The account of that run is no longer saved. Sign in to it again "
         "and choose the files anew.",
         false},
        {"MsgBox.ResumeRun={1} of {2} files of the upload run of {3} to {4} were not "
         "sent.<BR><BR>Send them now?",
         false},
        {"MsgBox.SendAgainAlbum={1} photos are already in this album. Send them again?", false},
        {"MsgBox.SendAgainPageVideos={1} videos were already sent to this Page. Send them again?",
         false},
        {"MsgBox.SendAgainPageWall={1} photos are already on this Page's timeline. Send them "
         "again?",
         false},
        {"MsgBox.SendAgainVideos={1} videos were already sent to this account. Send them again?",
         false},
        {"MsgBox.SendAgainWall={1} photos are already on this wall. Send them again?", false},
        {"MsgBox.UploadMore=Would you like to upload more files?", true},
        {"MsgBox.Video=Please select one video at least.", false},
        {"Notice.AllSent=Upload finished", false},
        {"Notice.AppName={AppName}", false},
        {"Notice.Counts={1} files uploaded, {2} failed.", false},
        {"Notice.NoneSent=Nothing was uploaded", false},
        {"Notice.ShowResults=Show results", false},
        {"Notice.SomeFailed=Upload finished, some files failed", false},
        {"Photos.AddPhotos.Caption=Click here to select photos to upload or drag photos here",
         false},
        {"Photos.Description=(Click to edit this description.)", false},
        {"Prep.AnimatedStill={1} is animated: only its first picture is sent.", false},
        {"Prep.CannotFit={1} could not be made ready for Facebook ({2}); it is sent as it is.",
         false},
        {"Prep.Fitted={1} is sent as a JPEG of {2} pixels, {3} (the photo: {4} pixels, {5}).",
         false},
        {"Prep.LocationKept=The location could not be removed from {1} ({2}); it is sent as it is.",
         false},
        {"Prep.LowerQuality={1} is saved at quality {2} to stay under 4 MB.", false},
        {"Prep.MetadataNotCopied=The metadata of {1} could not be carried over ({2}); it is sent "
         "without it.",
         false},
        {"Prep.NoFolder={1} is sent as it is: there is no private folder for prepared photos "
         "({2}).",
         false},
        {"Prep.OriginalFormat=Facebook does not take {1} in its format: it is sent as a JPEG "
         "although Original is chosen.",
         false},
        {"Prep.OriginalTooLarge={1} is larger than 4 MB, which Facebook refuses: it is sent fitted "
         "although Original is chosen.",
         false},
        {"Progress.AlreadyPosted=already on Facebook", false},
        {"Progress.FileUnreadable=The file {1} is gone or cannot be read.", false},
        {"Progress.LeftOut={1} files already sent there are left out.", false},
        {"Progress.Log=Upload log", false},
        {"Progress.MayAppearTwice=#{1} went out whole before its answer was lost: it may appear "
         "twice.",
         false},
        {"Progress.PageGone=This account can no longer publish to the chosen Page.", false},
        {"Progress.PermissionMissing=The permission {1} is missing: sign in again and allow it.",
         false},
        {"Progress.ProfileFailed=The user profile could not be verified: {1}", false},
        {"Progress.RecordFailed=The run cannot be written down ({1}); the upload goes on.", false},
        {"Progress.Retry=#{1} did not go through ({2}); trying again in {3} s (try {4} of {5}).",
         false},
        {"Progress.RunEnded=The upload ended: {1}", false},
        {"Progress.SignInAgain=The upload cannot start: click Cancel, then sign in to this account "
         "again.",
         false},
        {"Progress.SlowDown=Facebook asks to slow down: the upload waits {1} s and goes on at {2}.",
         false},
        {"Progress.Speed=Speed: {1}/s", false},
        {"Progress.TimeLeft=Time left: {1}", false},
        {"Progress.TokenExpired=The sign-in is no longer valid: sign in to this account again.",
         false},
        {"Progress.VideoProcessing=Facebook is still processing the video; it can be watched when "
         "that is done.",
         false},
        {"Progress.WaitUntil=Paused until {1}", false},
        {"Progress.WallAlbumFailed=The [Wall Photos] album could not be loaded: {1}", false},
        {"Progress.WasOnWire=#{1} was being sent when the last run stopped: it may appear twice.",
         false},
        {"Resume.Album=an album", false},
        {"Resume.PageAlbum=an album of a Facebook Page", false},
        {"Resume.PageVideos=the videos of a Facebook Page", false},
        {"Resume.PageWall=a Facebook Page's timeline", false},
        {"Resume.Videos=the videos of the account", false},
        {"Resume.Wall=the wall", false},
        {"Video.AddVideos.Caption=Click here to select videos to upload or drag videos here",
         false},
        {"Video.Description=(Click to add a description.)", false},
    };
    const std::vector<Text> libRes = {
        {"btnCancel.Caption=&Cancel", true},
        {"btnOk.Caption=&Ok", false},
        {"cbAutoCheckUpdate.Caption=&Automatically Check for Update", false},
        {"lblSupport.Caption=Support", false},
        {"lblTimer.Caption=This window will close in {1} sec(s)...", true},
        {"STR_GETMORE=Get More", false},
        {"TfrmRqAboutForm.Caption=About {AppName}", true},
        {"TfrmRqAboutForm.CopyRightLine1={AppName}", true},
        {"TfrmRqAboutForm.CopyRightLine2=Version : {1}", true},
        {"TfrmRqAboutForm.CopyRightLine3={1} is translated by {2}", true},
        {"TfrmRqUpdateForm.Caption=Update {AppName}", true},
        {"Update.Connecting=Connecting to Update Server...", true},
        {"Update.LastVersionAlready=Your {AppName} is the latest version already.", true},
        {"Update.NetError=Can't connect to {AppName} Update Server. There are several possible "
         "reasons: <BR>Your computer is not connected to the Internet. <BR>{AppName} Update "
         "Server is busy now. <BR><BR>Please try again later.<BR>",
         true},
        {"Update.NoServer=No update server is configured for {AppName}, so it cannot check "
         "for a newer version.",
         false},
    };
    // LoadBuiltinTables fills both the current and the default table from the built-in texts.
    TRqMultiLangData data;
    data.LoadBuiltinTables();
    // Builds the expected current list (all lines) and default list (only lines marked inDefault),
    // both in vector order, and compares each with the stored lines. Each vector must therefore be
    // kept in the sorted order of the built-in files.
    const auto expect = [&](const std::vector<Text> &texts, const char *section) {
        QStringList current;
        QStringList fallback;
        for (const Text &t : texts) {
            current << S(t.line);
            if (t.inDefault)
                fallback << S(t.line);
        }
        EXPECT_EQ(StoredSection(data.LangCurrentData(), S(section)), current) << section;
        EXPECT_EQ(StoredSection(data.LangDefaultData(), S(section)), fallback) << section;
    };
    expect(appRes, "AppRes");
    expect(libRes, "LibRes");
}

TEST(RqMultiLangBuiltin, CurrentTableHoldsTheEnglishTexts) {
    TRqMultiLangData data;
    data.LoadBuiltinTables();
    TRqMultiLangLan &cur = data.LangCurrentData();
    TRqMultiLangLan &def = data.LangDefaultData();
    // The current table also holds the program's windows, collected from them.
    EXPECT_EQ(cur.SectionNames().mid(0, 3), (L({"SkinRes", "LibRes", "AppRes"})));
    EXPECT_TRUE(cur.SectionNames().contains(QStringLiteral("TDornFBUMainForm")));
    // The default table holds only these three sections, in the sorted reserved order (SkinRes
    // before LibRes before AppRes).
    EXPECT_EQ(def.SectionNames(), (L({"SkinRes", "LibRes", "AppRes"})));

    const QStringList appRes = Section(cur, "AppRes");
    // Counts come from the decoded section view. An entry with an empty value would not be
    // counted.
    EXPECT_EQ(appRes.size(), 120);
    EXPECT_TRUE(appRes.contains(QStringLiteral("AppName=Lumafinch for Facebook")));
    EXPECT_TRUE(appRes.contains(QStringLiteral(
        "MsgBox.AlbumFull=This album is full. Please select another album or create a new one.")));
    EXPECT_EQ(Section(cur, "LibRes").size(), 15);
    // Matches the ten libRes lines marked inDefault in the previous test, out of fifteen in all.
    EXPECT_EQ(Section(def, "LibRes").size(), 10);
    EXPECT_EQ(Section(def, "AppRes"),
              (L({"AppName=Lumafinch for Facebook",
                  "MsgBox.DeleteAccount=Are you sure to delete this account?",
                  "MsgBox.UploadMore=Would you like to upload more files?"})));
    // SkinRes must be the same in both tables.
    EXPECT_EQ(Section(cur, "SkinRes"), Section(def, "SkinRes"));
    for (const char *entry :
         {"MSG_BTN_OK=OK", "MSG_BTN_YES=&Yes", "MSG_BTN_NO=&No", "MSG_BTN_CANCEL=Cancel",
          "MSG_CAP_ERROR=Error", "MSG_CAP_SHOWFLAG=Do not display this message again"})
        EXPECT_TRUE(Section(cur, "SkinRes").contains(S(entry))) << entry;

    // The built-in files are stored sorted, as a saved table is.
    const QStringList before = cur.Data();
    // If the stored text were not already in the saved order, SortData would change it and the
    // comparison below would fail.
    cur.SortData();
    EXPECT_EQ(cur.Data(), before);

    QString v;
    ASSERT_TRUE(
        data.GetProp(QStringLiteral("LibRes"), QString(), QStringLiteral("Update.NetError"), v));
    // Shows both lookup steps on a real entry: each <BR> becomes CR LF, and each {AppName} becomes
    // the current AppName.
    EXPECT_EQ(v, QStringLiteral("Can't connect to Lumafinch for Facebook Update Server. There "
                                "are several possible reasons: \r\nYour computer is not connected "
                                "to the Internet. \r\nLumafinch for Facebook Update Server is busy "
                                "now. \r\n\r\nPlease try again later.\r\n"));
    // Every button of the framework's windows has a text.
    ASSERT_TRUE(
        data.GetProp(QStringLiteral("LibRes"), QString(), QStringLiteral("btnCancel.Caption"), v));
    EXPECT_EQ(v, QStringLiteral("&Cancel"));
    QString missing = QStringLiteral("keep");
    // A key missing from both tables must report a miss.
    EXPECT_FALSE(
        data.GetProp(QStringLiteral("LibRes"), QString(), QStringLiteral("No.Such.Text"), missing));
}

} // namespace
