// The update answer reader and the rule for taking settings from an answer.

#include "framework/RqUpdateAnswer.h"

#include "common/QtPrinters.h"

#include <gtest/gtest.h>

TEST(UpdateAnswer, ReadsPairsAcrossLineEndsAndIgnoresNameCase) {
    const TRqUpdateAnswer a(QStringLiteral(
        "MagicWord=Word\rresult=1\ninfo=New version = 2.0\r\n\r\npage=https://example.org/dl\n"
        "Banner.Title.RemoteURL=https://example.org/b?x=1\n__MODIFY__.URL.Update=https://u/\n"
        "__modify__.App.Splash=0\nlonely\n"));
    // Names are matched without regard to case, so "magicword" finds the "MagicWord" line and
    // "INFO" below finds "info".
    EXPECT_EQ(a.Value(QStringLiteral("magicword")), QStringLiteral("Word"));
    EXPECT_EQ(a.Result(), 1);
    // Only the first '=' splits a line, so the value keeps "New version = 2.0". The answer mixes
    // CR, LF and CRLF line ends and has an empty line, and none of them disturbs the pairs.
    EXPECT_EQ(a.ValueOr(QStringLiteral("INFO")), QStringLiteral("New version = 2.0"));
    // A line without '=' counts as present with an empty value, which differs from a name that is
    // absent and yields no value at all.
    EXPECT_EQ(a.Value(QStringLiteral("lonely")), QString());
    EXPECT_FALSE(a.Value(QStringLiteral("missing")).has_value());
    // Prefixes "__MODIFY__." and "__modify__." are both stripped, and the Banner line comes
    // through as it stands. magicword, result, info and page are left out, and the order follows
    // the answer.
    const QList<std::pair<QString, QString>> changes{
        {QStringLiteral("Banner.Title.RemoteURL"), QStringLiteral("https://example.org/b?x=1")},
        {QStringLiteral("URL.Update"), QStringLiteral("https://u/")},
        {QStringLiteral("App.Splash"), QStringLiteral("0")},
    };
    EXPECT_EQ(a.SettingChanges(), changes);
}

TEST(UpdateAnswer, MagicWord) {
    const TRqUpdateAnswer withWord(QStringLiteral("magicword=Lumen\nResult=0"));
    // The word compares without regard to case: "Lumen" in the answer matches "lumen" configured.
    EXPECT_TRUE(withWord.MagicWordMatches(QStringLiteral("lumen")));
    EXPECT_FALSE(withWord.MagicWordMatches(QStringLiteral("other")));
    // Nothing configured never validates, not even an answer with an empty word.
    EXPECT_FALSE(
        TRqUpdateAnswer(QStringLiteral("magicword=\nResult=1")).MagicWordMatches(QString()));
    EXPECT_FALSE(TRqUpdateAnswer(QStringLiteral("Result=1")).MagicWordMatches(QString()));
    // An answer with no magicword line never matches, even when a non-empty word is configured.
    EXPECT_FALSE(TRqUpdateAnswer(QStringLiteral("Result=1")).MagicWordMatches(QStringLiteral("w")));
}

TEST(UpdateAnswer, ResultNotANumberCountsAsZero) {
    // Result trims spaces before parsing, as " 2 " gives 2. Both a non-number and a missing Result
    // line give 0.
    EXPECT_EQ(TRqUpdateAnswer(QStringLiteral("Result=abc")).Result(), 0);
    EXPECT_EQ(TRqUpdateAnswer(QStringLiteral("info=x")).Result(), 0);
    EXPECT_EQ(TRqUpdateAnswer(QStringLiteral("Result= 2 ")).Result(), 2);
}

// PageURL passes on only http and https addresses. A file address, a javascript address, a bare
// path and an empty page all yield an empty string, so nothing is opened.
TEST(UpdateAnswer, PageOpensOnlyWebAddresses) {
    const struct {
        const char *page;
        const char *opened;
    } cases[] = {
        {"https://example.org/download", "https://example.org/download"},
        {"http://example.org/", "http://example.org/"},
        {"file:///home/me/.local/share/x/setting.dat", ""},
        {"javascript:alert(1)", ""},
        {"/usr/bin/xterm", ""},
        {"", ""},
    };
    // The streamed page names the failing case in the gtest message.
    for (const auto &c : cases)
        EXPECT_EQ(TRqUpdateAnswer(QStringLiteral("page=") + QString::fromUtf8(c.page)).PageURL(),
                  QString::fromUtf8(c.opened))
            << c.page;
}

// Changes come back only when the magic word matches and the answer arrived over verified https,
// including after a redirect to another https host. Plain http is refused for loopback, remote
// hosts and redirects alike, and so is a move from https to http. A refusal leaves the list empty
// and fills why; an acceptance leaves why empty.
TEST(UpdateAnswer, SettingLinesAcceptedOnlyFromTrustedOrigins) {
    const QString answer = QStringLiteral(
        "magicword=W\nResult=0\nBanner.Title.RemoteURL=https://b.example.org/t.html\n"
        "__MODIFY__.URL.support=https://support.example.org/\n");
    const struct {
        const char *what;
        const char *magicWord;
        const char *configured;
        const char *answered;
        bool verified;
        bool accepted;
    } cases[] = {
        {"https verified", "W", "https://up.example.org/u", "https://up.example.org/u", true, true},
        {"https redirected to another https host, verified", "W", "https://a.example.org/u",
         "https://b.example.org/u", true, true},
        {"https not verified", "W", "https://up.example.org/u", "https://up.example.org/u", false,
         false},
        // Any user of the machine may answer on a loopback port.
        {"http loopback", "W", "http://127.0.0.1:8123/update", "http://127.0.0.1:8123/update",
         false, false},
        {"http localhost", "W", "http://localhost:8123/update", "http://localhost:8123/update",
         false, false},
        {"https loopback, verified", "W", "https://127.0.0.1:8123/update",
         "https://127.0.0.1:8123/update", true, true},
        {"http to another host", "W", "http://up.example.org/u", "http://up.example.org/u", false,
         false},
        {"https redirected to http", "W", "https://up.example.org/u", "http://up.example.org/u",
         false, false},
        {"loopback redirected elsewhere", "W", "http://127.0.0.1:8123/update",
         "http://up.example.org/u", false, false},
        {"loopback redirected to another local port", "W", "http://127.0.0.1:8123/update",
         "http://127.0.0.1:9999/update", false, false},
        {"empty magic word, trusted origin", "", "https://up.example.org/u",
         "https://up.example.org/u", true, false},
        {"wrong magic word, trusted origin", "X", "https://up.example.org/u",
         "https://up.example.org/u", true, false},
    };
    for (const auto &c : cases) {
        // Fields in order: the configured address, the address that answered, and whether its
        // certificate was verified.
        const TRqUpdateOrigin origin{QString::fromUtf8(c.configured), QString::fromUtf8(c.answered),
                                     c.verified};
        QString why;
        const auto changes = RqUpdateChangesToApply(TRqUpdateAnswer(answer),
                                                    QString::fromUtf8(c.magicWord), origin, &why);
        // 2 is the Banner line plus URL.support with its prefix stripped.
        EXPECT_EQ(changes.size(), c.accepted ? 2 : 0) << c.what;
        EXPECT_EQ(why.isEmpty(), c.accepted) << c.what << ": " << why.toStdString();
    }
}

// Even a trusted answer never decides where the access tokens go.
TEST(UpdateAnswer, KeysThatDecideWhereTokensGoAreNeverChanged) {
    // Keys under FB. and Token. are refused whatever their case (fb.login, token.1). Refused too
    // are lines whose key is not a plain dotted name, such as "[other]" and "a b". The other lines
    // still apply, so one refused key does not discard the answer.
    const QString answer =
        QStringLiteral("magicword=W\n"
                       "__MODIFY__.FB.URL.Graph=https://evil.example.org/graph/\n"
                       "__MODIFY__.fb.login=https://evil.example.org/dialog\n"
                       "__MODIFY__.FB.Pattern.Login.Token=(.*)\n"
                       "__MODIFY__.Token.Count=1\n"
                       "__MODIFY__.Token.0=EVIL\n"
                       "__MODIFY__.token.1=EVIL\n"
                       "__MODIFY__.Update.Days=3\n"
                       "__MODIFY__.URL.Update=https://up2.example.org/u\n"
                       "__MODIFY__.[other]\n"
                       "__MODIFY__.a b\n"
                       "Banner.Title.RemoteURL=https://b.example.org/t.html\n");
    const TRqUpdateOrigin https{QStringLiteral("https://up.example.org/u"),
                                QStringLiteral("https://up.example.org/u"), true};
    QString why;
    const auto changes =
        RqUpdateChangesToApply(TRqUpdateAnswer(answer), QStringLiteral("W"), https, &why);
    const QList<std::pair<QString, QString>> allowed{
        {QStringLiteral("Update.Days"), QStringLiteral("3")},
        {QStringLiteral("URL.Update"), QStringLiteral("https://up2.example.org/u")},
        {QStringLiteral("Banner.Title.RemoteURL"), QStringLiteral("https://b.example.org/t.html")},
    };
    EXPECT_EQ(changes, allowed);
    // why lists the refused keys by name; two of them are checked here.
    EXPECT_TRUE(why.contains(QStringLiteral("FB.URL.Graph"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("Token.0"))) << why.toStdString();

    // RqUpdateKeyRefusal returns an empty string for an allowed key and a reason otherwise. By
    // this table, prefixes of FB, Token and Account in any case are refused, and so is TokenX. An
    // empty key, an empty segment ("a..b"), '=', a line break and non-ASCII letters are refused as
    // well.
    const struct {
        const char *key;
        bool allowed;
    } keys[] = {
        {"URL.support", true},
        {"Banner.1.URL", true},
        {"Update.AutoCheck", true},
        {"FB.AppID", false},
        {"Fb.URL.Rest", false},
        {"Token.Count", false},
        {"TokenX", false},
        {"Account.0.Token", false},
        {"account.count", false},
        {"", false},
        {"a..b", false},
        {"a=b", false},
        {"x\ny", false},
        {"\u00e9t\u00e9", false},
    };
    for (const auto &k : keys)
        EXPECT_EQ(RqUpdateKeyRefusal(QString::fromUtf8(k.key)).isEmpty(), k.allowed) << k.key;
}
