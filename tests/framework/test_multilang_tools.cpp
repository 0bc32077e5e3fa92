// The developer tools for language files: lansort and lancollect.

#include "framework/RqMultiLang.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Code is the tool's exit code, or -1 when the process did not end normally, so a crash never
// equals the 0, 1 or 2 the tests expect; Err is standard error decoded with the local 8-bit codec,
// searched for file names.
struct ToolRun {
    int Code;
    QString Err;
};

// Blocks up to 30 seconds; a timeout is recorded as a test failure, but a result is still returned
// and the test goes on to its own checks.
ToolRun RunTool(const char *program, const QStringList &args) {
    QProcess p;
    p.start(QString::fromUtf8(program), args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// A file that will not open is reported with its path; the read that follows then yields no bytes,
// so the caller's byte comparison fails as well.
QByteArray ReadBytes(const QString &path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
    return f.readAll();
}

// Runs lansort on a small unsorted table and requires its output to match, byte for byte, what
// TRqMultiLangLan::SaveToFile writes after loading the same input, so the tool and the program
// cannot drift apart.
TEST(LanSort, SortsAsTheProgramSaves) {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.lan"));
    const QString out = dir.filePath(QStringLiteral("out.lan"));
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The input has a leading comment, sections out of order, keys z before a, LF line ends
        // and a lone \xE9 byte that is not valid UTF-8, so each sorting and passing-through rule
        // is exercised.
        f.write("; a comment\n[TfrmB]\nz=1\na=2\n[AppRes]\nAppName=X\n[Info]\nVersion=1\n"
                "Language=Y\n[TfrmA]\nk=\xE9\n");
    }
    ASSERT_EQ(RunTool(LANSORT, {in, out}).Code, 0);
    TRqMultiLangLan expected;
    expected.LoadFromFile(in);
    const QString saved = dir.filePath(QStringLiteral("saved.lan"));
    expected.SaveToFile(saved);
    EXPECT_EQ(ReadBytes(out), ReadBytes(saved));
    // Pins the order: [Info] first, then [AppRes], then the forms alphabetically, keys sorted
    // inside each section, the comment dropped, CRLF line ends, one blank line after every section
    // and \xE9 passed through unchanged.
    EXPECT_EQ(ReadBytes(out), QByteArray("[Info]\r\nVersion=1\r\nLanguage=Y\r\n\r\n[AppRes]\r\n"
                                         "AppName=X\r\n\r\n[TfrmA]\r\nk=\xE9\r\n\r\n[TfrmB]\r\n"
                                         "a=2\r\nz=1\r\n\r\n"));
}

// The shipped tables are stored sorted: sorting them, or the same lines with
// every section and entry in reverse order, gives the stored bytes again. A
// small table with every merging rule pins the rest of the output.
TEST(LanSort, OutputIsStableOnShippedTablesAndMergingRules) {
    QTemporaryDir dir;
    // Builds the same table with sections and entries in reverse order. Each trimmed header starts
    // a new list, and every other non-empty line is inserted at index 1, directly after its
    // header, so entries come out reversed; lines before the first header are dropped. Example:
    // "[A]\nx\ny\n[B]\nz" becomes "[B]\nz\n[A]\ny\nx\n".
    const auto reversed = [](const QByteArray &text) {
        QList<QList<QByteArray>> sections;
        for (const QByteArray &line : text.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.startsWith('['))
                sections.append({l});
            else if (!l.isEmpty() && !sections.isEmpty())
                sections.last().insert(1, l);
        }
        QByteArray out;
        // Walks from the last section to the first, so the section order is reversed too.
        for (qsizetype i = sections.size() - 1; i >= 0; --i)
            out += sections.at(i).join('\n') + '\n';
        return out;
    };
    struct Case {
        QString what;
        QByteArray in, expected;
    };
    QList<Case> cases;
    // Each shipped table gives two cases: as stored, which must come back unchanged and so proves
    // it is sorted, and reversed, which must sort back to the same bytes.
    for (const char *name : {"builtin_current.lan", "builtin_default.lan"}) {
        const QByteArray shipped =
            ReadBytes(QStringLiteral(LUMAFINCH_SOURCE_DIR "/src/framework/lang/") +
                      QString::fromLatin1(name));
        ASSERT_FALSE(shipped.isEmpty()) << name;
        cases.append({QString::fromLatin1(name), shipped, shipped});
        cases.append(
            {QStringLiteral("reversed ") + QString::fromLatin1(name), reversed(shipped), shipped});
    }
    // From the expected bytes: lines before the first section vanish; a later value replaces an
    // earlier one for the same key in any case (a=3, B=y), but an empty later value keeps the
    // earlier one (K= keeps \xE9); a section whose name matches an earlier one ignoring case is
    // dropped with its entries; empty sections are omitted; duplicate key-less lines collapse and
    // are trimmed; [BasicRes] goes between [Info] and [AppRes].
    cases.append({QStringLiteral("merging rules"),
                  "; head\nstray=1\n[TfrmB]\nz=1\nA=2\na=3\nnokey\nnokey\n  other  \n"
                  "[tfrmb]\nlost=1\n[Info]\nVersion=1\nLanguage=Y\n[AppRes]\nb=<SP>x\nB=y\n"
                  "[Empty]\n[TfrmA]\nk=\xE9\nK=\n[BasicRes]\nr=1\n",
                  "[Info]\r\nVersion=1\r\nLanguage=Y\r\n\r\n[BasicRes]\r\nr=1\r\n\r\n"
                  "[AppRes]\r\nb=y\r\n\r\n[TfrmA]\r\nK=\xE9\r\n\r\n[TfrmB]\r\nA=3\r\n"
                  "nokey\r\nother\r\nz=1\r\n\r\n"});
    for (const Case &c : cases) {
        const QString in = dir.filePath(QStringLiteral("in.lan"));
        const QString out = dir.filePath(QStringLiteral("out.lan"));
        QFile f(in);
        // The same file names serve every case, so Truncate keeps a shorter input from ending in
        // bytes of the case before.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.in);
        // Closing flushes the bytes to disk before the tool reads the file.
        f.close();
        ASSERT_EQ(RunTool(LANSORT, {in, out}).Code, 0) << qPrintable(c.what);
        EXPECT_EQ(ReadBytes(out), c.expected) << qPrintable(c.what);
    }
}

// A missing input gives exit code 1, an error naming the file and no output file; running with no
// arguments gives exit code 2.
TEST(LanSort, ReportsAMissingFileAndWritesNothing) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.lan"));
    const ToolRun r = RunTool(LANSORT, {dir.filePath(QStringLiteral("missing.lan")), out});
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("missing.lan"))) << qPrintable(r.Err);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(RunTool(LANSORT, {}).Code, 2);
}

TEST(LanCollect, StartsFromABaseTable) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.lan"));
    const QString base =
        QStringLiteral(LUMAFINCH_SOURCE_DIR "/src/framework/lang/builtin_current.lan");
    // With --base and the built-in table, lancollect writes that table back unchanged.
    ASSERT_EQ(RunTool(LANCOLLECT, {QStringLiteral("--base"), base, out}).Code, 0);
    EXPECT_EQ(ReadBytes(out), ReadBytes(base)); // the built-in table is stored sorted
    // With only the output file and a form name that matches nothing, the tool exits with 1.
    EXPECT_EQ(RunTool(LANCOLLECT, {out, QStringLiteral("TfrmNoSuchWindow")}).Code, 1);
    const ToolRun missing = RunTool(
        LANCOLLECT, {QStringLiteral("--base"), dir.filePath(QStringLiteral("no.lan")), out});
    EXPECT_EQ(missing.Code, 1);
    EXPECT_TRUE(missing.Err.contains(QStringLiteral("no.lan")));
}

} // namespace
