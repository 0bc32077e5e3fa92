// The update answer reader and the rule for taking settings from an answer.

#include "framework/RqUpdateAnswer.h"

#include "common/QtPrinters.h"

#include <gtest/gtest.h>

TEST(UpdateAnswer, ReadsPairsAcrossLineEndsAndIgnoresNameCase) {
    const TRqUpdateAnswer a(QStringLiteral(
        "MagicWord=Word\rresult=1\ninfo=New version = 2.0\r\n\r\npage=https://example.org/dl\n"
        "Banner.Title.RemoteURL=https://example.org/b?x=1\n__MODIFY__.URL.Update=https://u/\n"
        "__modify__.App.Splash=0\nlonely\n"));
    EXPECT_EQ(a.Value(QStringLiteral("magicword")), QStringLiteral("Word"));
    EXPECT_EQ(a.Result(), 1);
    EXPECT_EQ(a.ValueOr(QStringLiteral("INFO")), QStringLiteral("New version = 2.0"));
    EXPECT_EQ(a.Value(QStringLiteral("lonely")), QString());
    EXPECT_FALSE(a.Value(QStringLiteral("missing")).has_value());
    const QList<std::pair<QString, QString>> changes{
        {QStringLiteral("Banner.Title.RemoteURL"), QStringLiteral("https://example.org/b?x=1")},
        {QStringLiteral("URL.Update"), QStringLiteral("https://u/")},
        {QStringLiteral("App.Splash"), QStringLiteral("0")},
    };
    EXPECT_EQ(a.SettingChanges(), changes);
}

TEST(UpdateAnswer, MagicWord) {
    const TRqUpdateAnswer withWord(QStringLiteral("magicword=Lumen\nResult=0"));
    EXPECT_TRUE(withWord.MagicWordMatches(QStringLiteral("lumen")));
    EXPECT_FALSE(withWord.MagicWordMatches(QStringLiteral("other")));
    // Nothing configured never validates, not even an answer with an empty word.
    EXPECT_FALSE(
        TRqUpdateAnswer(QStringLiteral("magicword=\nResult=1")).MagicWordMatches(QString()));
    EXPECT_FALSE(TRqUpdateAnswer(QStringLiteral("Result=1")).MagicWordMatches(QString()));
    EXPECT_FALSE(TRqUpdateAnswer(QStringLiteral("Result=1")).MagicWordMatches(QStringLiteral("w")));
}

TEST(UpdateAnswer, ResultNotANumberCountsAsZero) {
    EXPECT_EQ(TRqUpdateAnswer(QStringLiteral("Result=abc")).Result(), 0);
    EXPECT_EQ(TRqUpdateAnswer(QStringLiteral("info=x")).Result(), 0);
    EXPECT_EQ(TRqUpdateAnswer(QStringLiteral("Result= 2 ")).Result(), 2);
}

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
    for (const auto &c : cases)
        EXPECT_EQ(TRqUpdateAnswer(QStringLiteral("page=") + QString::fromUtf8(c.page)).PageURL(),
                  QString::fromUtf8(c.opened))
            << c.page;
}

TEST(UpdateAnswer, SettingLinesAcceptedOnlyFromTrustedOrigins) {
    const QString answer = QStringLiteral(
        "magicword=W\nResult=0\nBanner.Title.RemoteURL=https://b.example.org/t.html\n"
        "__MODIFY__.FB.URL.Graph=https://evil.example.org/graph/\n");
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
        {"http loopback", "W", "http://127.0.0.1:8123/update", "http://127.0.0.1:8123/update",
         false, true},
        {"http localhost", "W", "http://localhost:8123/update", "http://localhost:8123/update",
         false, true},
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
        const TRqUpdateOrigin origin{QString::fromUtf8(c.configured), QString::fromUtf8(c.answered),
                                     c.verified};
        QString why;
        const auto changes = RqUpdateChangesToApply(TRqUpdateAnswer(answer),
                                                    QString::fromUtf8(c.magicWord), origin, &why);
        EXPECT_EQ(changes.size(), c.accepted ? 2 : 0) << c.what;
        EXPECT_EQ(why.isEmpty(), c.accepted) << c.what << ": " << why.toStdString();
    }
}

TEST(UpdateAnswer, LoopbackAddresses) {
    EXPECT_TRUE(RqIsLoopbackURL(QStringLiteral("http://127.0.0.1:1/x")));
    EXPECT_TRUE(RqIsLoopbackURL(QStringLiteral("http://127.8.9.10/x")));
    EXPECT_TRUE(RqIsLoopbackURL(QStringLiteral("http://[::1]:80/x")));
    EXPECT_TRUE(RqIsLoopbackURL(QStringLiteral("http://LocalHost/x")));
    EXPECT_FALSE(RqIsLoopbackURL(QStringLiteral("http://127.0.0.1.example.org/x")));
    EXPECT_FALSE(RqIsLoopbackURL(QStringLiteral("http://10.0.0.1/x")));
    EXPECT_FALSE(RqIsLoopbackURL(QStringLiteral("file:///tmp/x")));
}
