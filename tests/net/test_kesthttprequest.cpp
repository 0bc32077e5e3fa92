// TKestHttpRequest against real servers on loopback: the bytes on the wire,
// answers, progress, abort, destruction, failures and https.

#include "NetTestUtil.h"
#include "TestServers.h"

#include "net/KestHttpRequest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// No test may leave loopback: the system proxy variables are cleared, and at
// the end every worker (also abandoned ones) must have ended.
class NetEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
    }
    // Runs once after all tests: WaitForWorkers(15000) is true only if every worker, including
    // those of aborted or destroyed components, has ended by then.
    void TearDown() override { EXPECT_TRUE(THttpRequestBase::WaitForWorkers(15000)); }
};
// Registered during static initialisation, before any test runs; gtest owns and deletes the
// environment.
[[maybe_unused]] ::testing::Environment *const g_env =
    ::testing::AddGlobalTestEnvironment(new NetEnvironment);

// The handler reads one whole request, sends the answer and closes; the close is what ends an
// answer that has no Content-Length.
RawServer::Handler Reply(const QByteArray &answer) {
    return [answer](RawConn &c) {
        c.ReadRequest();
        c.Send(answer);
        c.Close();
    };
}

// HeadOf keeps the "\r\n\r\n" separator and BodyOf skips it; with no separator indexOf gives -1,
// so HeadOf returns the first three bytes and BodyOf everything from byte 3.
QByteArray HeadOf(const QByteArray &request) {
    return request.left(request.indexOf("\r\n\r\n") + 4);
}
QByteArray BodyOf(const QByteArray &request) {
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A missing or unreadable file reads as empty, the same as an empty one.
QByteArray ReadFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// (i * 31) ^ (i >> 8) also changes past each 256 bytes, so a dropped, repeated or shifted chunk
// shows in a comparison; the same n always gives the same bytes.
QByteArray Pattern(qint64 n) {
    QByteArray data(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        data[i] = char((i * 31) ^ (i >> 8));
    return data;
}

// Every test gets its own component with short limits, recorded events and a captured log, all
// torn down before the next test.
class KestTest : public ::testing::Test {
protected:
    // TMPDIR points at a folder of this test's own, so temporary files the component makes through
    // the system temp folder land where TempLeftovers counts them; the old value comes back in
    // TearDown.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        tempDir = dir.filePath(u"tmp"_s);
        QDir().mkpath(tempDir);
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tempDir.toLocal8Bit());
        r = std::make_unique<TKestHttpRequest>();
        // Five seconds instead of the 60 s defaults, so a failing test ends quickly; tests that
        // check a limit set their own.
        r->SetConnectTimeout(5000);
        r->SetStallTimeout(5000);
        ev.Attach(*r);
        // The lock lets Log() copy the list from the test thread while lines may still be
        // appended.
        r->OnLog = [this](const QString &line) {
            std::lock_guard<std::mutex> lk(logLock);
            log << line;
        };
    }
    // The component goes first so its worker can end, then the workers are awaited, and only then
    // is TMPDIR restored, so no worker still uses the test's folder.
    void TearDown() override {
        r.reset();
        THttpRequestBase::WaitForWorkers(5000);
        qputenv("TMPDIR", oldTmp);
    }
    // Returns a copy, so callers read it without holding the lock.
    QStringList Log() {
        std::lock_guard<std::mutex> lk(logLock);
        return log;
    }
    QStringList TempLeftovers() { return QDir(tempDir).entryList({u"sg*.tmp"_s}, QDir::Files); }
    // Progress pairs are (total, done); the upload reports against the body size and the answer
    // against its Content-Length, so filtering by total picks one phase.
    std::vector<std::pair<qint64, qint64>> ProgressWithTotal(qint64 total) {
        std::vector<std::pair<qint64, qint64>> out;
        for (const auto &p : ev.Progress)
            if (p.first == total)
                out.push_back(p);
        return out;
    }

    QTemporaryDir dir;
    QString tempDir;
    QByteArray oldTmp;
    std::unique_ptr<TKestHttpRequest> r;
    TEvents ev;
    std::mutex logLock;
    QStringList log;
};

} // namespace

// GetString returns at once with Busy true; Busy is false again once the completion has arrived.
TEST_F(KestTest, GetSendsHttp10RequestLineAndAcceptType) {
    RawServer srv(Reply(RawServer::Answer("hello")));
    r->SetURL(srv.Url(u"/path?a=1"_s));
    r->SetAgent(u"Lumafinch"_s);
    r->SetReferer(u"http://ref.example/"_s);
    r->GetString();
    EXPECT_TRUE(r->Busy());
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_FALSE(r->Busy());
    EXPECT_TRUE(r->Result());
    ASSERT_EQ(ev.Strings, QStringList{u"hello"_s});
    // The completion's sender is the component itself, unlike progress, whose sender is the
    // worker.
    EXPECT_EQ(ev.DoneSenders.at(0), r.get());

    const auto requests = srv.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const QByteArray &req = requests[0];
    // HTTP/1.0, an Accept line from AcceptTypes and Host with the port; a GET carries no
    // Content-Type, Content-Length or Accept-Charset, which the form post below does send.
    EXPECT_TRUE(req.startsWith("GET /path?a=1 HTTP/1.0\r\n")) << req.constData();
    EXPECT_TRUE(req.contains("\r\nAccept: */*\r\n"));
    EXPECT_TRUE(
        req.contains(QByteArray("\r\nHost: 127.0.0.1:" + QByteArray::number(srv.Port()) + "\r\n")));
    EXPECT_TRUE(req.contains("\r\nUser-Agent: Lumafinch\r\n"));
    EXPECT_TRUE(req.contains("\r\nReferer: http://ref.example/\r\n"));
    EXPECT_FALSE(req.contains("Content-Type"));
    EXPECT_FALSE(req.contains("Content-Length"));
    EXPECT_FALSE(req.contains("Accept-Charset"));
    EXPECT_TRUE(req.endsWith("\r\n\r\n"));

    // The first six lines come in this order: the whole address, host and port, the object, the
    // method, the accept types and the result of opening the request.
    const QStringList lines = Log();
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], u"ParseURL: "_s + srv.Url(u"/path?a=1"_s));
    EXPECT_EQ(lines[1], u"ParseURL: 127.0.0.1:"_s + QString::number(srv.Port()));
    EXPECT_EQ(lines[2], u"ParseURL: /path?a=1"_s);
    EXPECT_EQ(lines[3], u"GET"_s);
    EXPECT_EQ(lines[4], u"*/*"_s);
    EXPECT_EQ(lines[5], u"HttpOpenRequest ok!"_s);
}

TEST_F(KestTest, FormPostWireBytes) {
    RawServer srv(Reply(RawServer::Answer("done")));
    r->SetURL(srv.Url(u"/form"_s));
    r->SetPostValues({u"a=a b&c"_s});
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    ASSERT_EQ(ev.Strings, QStringList{u"done"_s});
    const QByteArray req = srv.Requests().at(0);
    const QByteArray head = HeadOf(req);
    EXPECT_TRUE(head.startsWith("POST /form HTTP/1.0\r\n"));
    EXPECT_TRUE(head.contains("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_TRUE(head.contains("\r\nAccept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\n"));
    // "a=a+b%26c" is 9 bytes; the body goes out with its length and with neither Expect nor
    // Transfer-Encoding, so a plain HTTP/1.0 server reads it as sent.
    EXPECT_TRUE(head.contains("\r\nContent-Length: 9\r\n"));
    EXPECT_TRUE(head.contains("\r\nAccept: */*\r\n"));
    EXPECT_FALSE(head.contains("Expect"));
    EXPECT_FALSE(head.contains("Transfer-Encoding"));
    EXPECT_EQ(BodyOf(req), QByteArray("a=a+b%26c"));
}

TEST_F(KestTest, MultipartPostStreamsFileBytesExactly) {
    const QString path = dir.filePath(u"photo.jpg"_s);
    const QByteArray data = Pattern(300000);
    WriteFile(path, data);
    RawServer srv(
        Reply(RawServer::Answer("{\"pid\":\"1\"}", "200 OK", "text/javascript; charset=UTF-8")));
    r->SetURL(srv.Url(u"/restserver.php"_s));
    ASSERT_TRUE(
        r->SetUploadFiles({u"caption=Hi"_s, u"method=photos.upload"_s}, {u"filename="_s + path}));
    // Taken before sending, it is the body the server must receive byte for byte, and its size the
    // Content-Length.
    const QByteArray expectedBody = r->PostQuery();
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    ASSERT_EQ(ev.Strings, QStringList{u"{\"pid\":\"1\"}"_s});
    const QByteArray req = srv.Requests().at(0);
    EXPECT_TRUE(HeadOf(req).contains("\r\nContent-Type: multipart/form-data; boundary="
                                     "---------------------------989989989989888\r\n"));
    EXPECT_TRUE(HeadOf(req).contains(
        QByteArray("\r\nContent-Length: " + QByteArray::number(expectedBody.size()) + "\r\n")));
    EXPECT_EQ(BodyOf(req), expectedBody);

    const auto upload = ProgressWithTotal(expectedBody.size());
    ASSERT_FALSE(upload.empty());
    // Upload progress must rise strictly and end at the full body size.
    for (size_t i = 1; i < upload.size(); ++i)
        EXPECT_GT(upload[i].second, upload[i - 1].second);
    EXPECT_EQ(upload.back().second, expectedBody.size());
    // The sender of progress is the request's worker, not the component.
    EXPECT_NE(ev.ProgressSenders.at(0), r.get());
}

TEST_F(KestTest, BodyUpTo4096GoesInOneCallLongerIsStreamedInChunks) {
    for (const qint64 n : {qint64(4096), qint64(4097)}) {
        SCOPED_TRACE(n);
        // A fresh TEvents, attached again, so counts and progress belong to this pass only.
        ev = TEvents();
        ev.Attach(*r);
        RawServer srv(Reply(RawServer::Answer("ok!")));
        r->SetURL(srv.Url(u"/up"_s));
        const QByteArray body = Pattern(n);
        r->SetPostQuery(body);
        r->GetString();
        ASSERT_TRUE(ev.WaitDone());
        ASSERT_EQ(ev.Strings, QStringList{u"ok!"_s});
        EXPECT_EQ(BodyOf(srv.Requests().at(0)), body);
        const auto upload = ProgressWithTotal(n);
        // 4096 bytes go out in one call with no upload progress at all; 4097 go as chunks of 4096
        // and 1, each reported once.
        if (n == 4096) {
            EXPECT_TRUE(upload.empty());
        } else {
            // A 4096-byte chunk and a 1-byte chunk, one notification each,
            // although libcurl takes both in one piece.
            const std::vector<std::pair<qint64, qint64>> expected = {{4097, 4096}, {4097, 4097}};
            EXPECT_EQ(upload, expected);
        }
        // The answer phase reports against the answer's Content-Length.
        ASSERT_FALSE(ev.Progress.empty());
        // "ok!" is 3 bytes, so the last pair is (3, 3).
        EXPECT_EQ(ev.Progress.back(), std::make_pair(qint64(3), qint64(3)));
    }
}

TEST_F(KestTest, UploadProgressMergesWhenTheUiLagsButNeverGoesBack) {
    const QString path = dir.filePath(u"big.avi"_s);
    const qint64 size = 8 * 1024 * 1024;
    // 8 MiB, so the upload spans thousands of 4096-byte steps.
    WriteFile(path, Pattern(size));
    RawServer srv(Reply(RawServer::Answer("ok")));
    r->SetURL(srv.Url(u"/big"_s));
    ASSERT_TRUE(r->SetUploadFiles({}, {u"file="_s + path}));
    // The body size includes the part's header lines, and is the total the upload progress reports
    // against.
    const qint64 total = r->PostBody().Size();
    r->GetString();
    QThread::msleep(400); // the UI thread is busy: the worker must not wait for it
    ASSERT_TRUE(ev.WaitDone(20000));
    ASSERT_EQ(ev.Strings, QStringList{u"ok"_s});
    EXPECT_EQ(BodyOf(srv.Requests().at(0)).size(), total);
    const auto upload = ProgressWithTotal(total);
    ASSERT_FALSE(upload.empty());
    // 8 MiB plus headers over 4096 is just above 2048: a worker queueing one call per step would
    // exceed that count, one merging unhandled progress stays below it.
    EXPECT_LT(qint64(upload.size()), total / 4096); // merged, not a queue of stale ones
    for (size_t i = 1; i < upload.size(); ++i)
        EXPECT_GT(upload[i].second, upload[i - 1].second);
    EXPECT_EQ(upload.back().second, total);
}

TEST_F(KestTest, AnswerWithAndWithoutContentLength) {
    struct Case {
        const char *name;
        QByteArray answer;
    };
    // The second answer has no Content-Length, so its body is read until the server closes.
    const Case cases[] = {
        {"with length", RawServer::Answer("text body")},
        {"without length", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ntext body"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ev = TEvents();
        ev.Attach(*r);
        RawServer srv(Reply(c.answer));
        r->SetURL(srv.Url(u"/t"_s));
        r->GetString();
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Strings, QStringList{u"text body"_s});
    }
}

TEST_F(KestTest, ErrorStatusWithBodyIsAnAnswerAnEmptyAnswerIsAFailure) {
    struct Case {
        const char *name;
        QByteArray answer;
        bool ok;
    };
    // A status outside 2xx with a body still reaches OnDoneString; an answer with no body, a 204
    // or an empty 200, is an error. The done sender is the component in both outcomes.
    const Case cases[] = {
        {"404 with body", RawServer::Answer("not here", "404 Not Found"), true},
        {"500 with body", RawServer::Answer("{\"error\":1}", "500 Internal Server Error"), true},
        {"204 without body", "HTTP/1.0 204 No Content\r\n\r\n", false},
        {"200 empty", RawServer::Answer(""), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ev = TEvents();
        ev.Attach(*r);
        RawServer srv(Reply(c.answer));
        r->SetURL(srv.Url(u"/e"_s));
        r->GetString();
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Strings.size(), c.ok ? 1 : 0);
        EXPECT_EQ(ev.Errors, c.ok ? 0 : 1);
        EXPECT_EQ(ev.DoneSenders.at(0), r.get());
    }
}

// The header lines of the last answer are readable after it, whether it succeeded or not,
// and a new request starts without them.
TEST_F(KestTest, HeaderLinesOfTheLastAnswerAreReadable) {
    const struct {
        const char *name;
        QByteArray answer;
        bool ok;
    } cases[] = {
        {"answer",
         "HTTP/1.0 400 Bad Request\r\nContent-Length: 2\r\nX-App-Usage: {\"call_count\":9}"
         "\r\nfacebook-api-version:  v27.0 \r\n\r\n{}",
         true},
        {"empty answer", "HTTP/1.0 404 Not Found\r\nX-Page-Usage: 17%\r\nContent-Length: 0\r\n\r\n",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ev = TEvents();
        ev.Attach(*r);
        RawServer srv(Reply(c.answer));
        r->SetURL(srv.Url(u"/h"_s));
        r->GetString();
        // The previous answer's lines are dropped as soon as a new request starts.
        EXPECT_TRUE(r->HeaderLines().isEmpty());
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Errors, c.ok ? 0 : 1);
        const QList<QByteArray> lines = r->HeaderLines();
        EXPECT_FALSE(lines.isEmpty());
        for (const QByteArray &line : lines)
            EXPECT_FALSE(line.startsWith("HTTP/") || line.endsWith('\r')) << line.constData();
        if (c.ok) {
            EXPECT_TRUE(lines.contains("X-App-Usage: {\"call_count\":9}"));
            // The name matches without regard to case and the value is trimmed: "  v27.0 " gives
            // "v27.0". An absent header gives a null QString.
            EXPECT_EQ(r->HeaderValue("FACEBOOK-API-VERSION"), u"v27.0"_s);
        } else {
            EXPECT_EQ(r->HeaderValue("x-page-usage"), u"17%"_s);
        }
        EXPECT_EQ(r->HeaderValue("x-missing"), QString());
    }
}

TEST_F(KestTest, OnlyUpperCaseUtfInContentTypeMeansUtf8) {
    struct Case {
        QByteArray contentType;
        QString text;
    };
    // Only "charset=UTF-8" written in upper case decodes the five bytes C3 A9 E2 82 AC as "é€";
    // with "utf-8" or no charset each byte becomes one Latin-1 character, five in all.
    const Case cases[] = {
        {"text/javascript; charset=UTF-8", u"\u00e9\u20ac"_s},
        {"text/javascript; charset=utf-8", QString::fromLatin1("\xC3\xA9\xE2\x82\xAC")},
        {"text/plain", QString::fromLatin1("\xC3\xA9\xE2\x82\xAC")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType.constData());
        ev = TEvents();
        ev.Attach(*r);
        RawServer srv(Reply(RawServer::Answer("\xC3\xA9\xE2\x82\xAC", "200 OK", c.contentType)));
        r->SetURL(srv.Url(u"/c"_s));
        r->GetString();
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Strings, QStringList{c.text});
    }
}

TEST_F(KestTest, DownloadToFileCreatesFoldersAndReportsSize) {
    const QByteArray data = Pattern(40000);
    RawServer srv(Reply(RawServer::Answer(data, "200 OK", "image/jpeg")));
    // Three folders that do not exist yet; GetFile makes them.
    const QString target = dir.filePath(u"cache/sub/deeper/pic.jpg"_s);
    r->SetURL(srv.Url(u"/pic.jpg"_s));
    r->SetFileName(target);
    r->SetBinaryData(true);
    r->GetFile();
    ASSERT_TRUE(ev.WaitDone());
    ASSERT_EQ(ev.Files, QStringList{target});
    EXPECT_EQ(ev.FileSizes.at(0), 40000);
    EXPECT_EQ(ReadFile(target), data);
    ASSERT_FALSE(ev.Progress.empty());
    qint64 last = 0;
    // Each step adds at most 16384 bytes, so 40000 bytes need at least three notifications (16384
    // + 16384 + 7232), all against the total 40000.
    for (const auto &p : ev.Progress) {
        EXPECT_EQ(p.first, 40000);
        EXPECT_GT(p.second, last);
        EXPECT_LE(p.second - last, 16384);
        last = p.second;
    }
    EXPECT_EQ(last, 40000);
    // The temporary download file is gone after success, as after the failures of the next test.
    EXPECT_TRUE(TempLeftovers().isEmpty());
}

TEST_F(KestTest, ToFileOutcomes) {
    struct Case {
        const char *name;
        QByteArray answer;
        bool binaryData;
        bool dropEarly; // close before the answer is complete
        bool ok;
        QByteArray fileAfter; // what the target holds afterwards
        QString reason;
    };
    const QByteArray old = "previous picture";
    const QString noLength = u"the answer has no length, so it cannot be checked"_s;
    // Without a length, BinaryData off writes the bytes yet reports failure, while BinaryData on
    // leaves the old file; a length of 0 succeeds and empties the target; a short answer never
    // replaces it.
    const Case cases[] = {
        {"no length, BinaryData off: written but failed", "HTTP/1.0 200 OK\r\n\r\nnew bytes", false,
         false, false, "new bytes", noLength},
        {"no length, BinaryData on: not read", "HTTP/1.0 200 OK\r\n\r\nnew bytes", true, false,
         false, old, noLength},
        {"empty with length 0", RawServer::Answer(""), true, false, true, "", QString()},
        {"short of its length: never replaces",
         "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part", true, true, false, old,
         u"connection closed before the whole answer"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ev = TEvents();
        ev.Attach(*r);
        const QString target = dir.filePath(u"out.bin"_s);
        // The old content is written again each pass, so a target changed by an earlier pass
        // cannot hide a replacement.
        WriteFile(target, old);
        RawServer srv(Reply(c.answer));
        r->SetURL(srv.Url(u"/f"_s));
        r->SetFileName(target);
        r->SetBinaryData(c.binaryData);
        r->GetFile();
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Files.size(), c.ok ? 1 : 0);
        EXPECT_EQ(ev.Errors, c.ok ? 0 : 1);
        EXPECT_EQ(ReadFile(target), c.fileAfter);
        // The reason is empty on success and names the failure otherwise.
        EXPECT_EQ(r->ErrorReason(), c.reason);
        // Checked for every outcome, including the failures that keep the old file.
        EXPECT_TRUE(TempLeftovers().isEmpty()) << TempLeftovers().join(u' ').toStdString();
    }
}

TEST_F(KestTest, DestinationFolderThatCannotBeCreatedFails) {
    const QString blocker = dir.filePath(u"plainfile"_s);
    WriteFile(blocker, "x");
    RawServer srv(Reply(RawServer::Answer("data")));
    r->SetURL(srv.Url(u"/f"_s));
    // plainfile is a file, so the folders under it cannot be made; the request fails and the file
    // stays as it was.
    r->SetFileName(blocker + u"/sub/out.bin"_s);
    r->GetFile();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_EQ(ev.Errors, 1);
    EXPECT_TRUE(TempLeftovers().isEmpty());
    EXPECT_EQ(ReadFile(blocker), QByteArray("x"));
}

TEST_F(KestTest, ServerDroppingOrStallingMidAnswerIsAFailure) {
    struct Case {
        const char *name;
        bool stall; // else drop
    };
    for (const Case &c : {Case{"drop", false}, Case{"stall", true}}) {
        SCOPED_TRACE(c.name);
        ev = TEvents();
        ev.Attach(*r);
        // A 600 ms limit while the server sends 500 of 1000 announced bytes; in the stall case it
        // then waits for the client to close, so only the stall limit can end the transfer.
        r->SetStallTimeout(600);
        RawServer srv([&c](RawConn &conn) {
            conn.ReadRequest();
            conn.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(500, 'a'));
            if (c.stall)
                conn.WaitPeerClosed(20000);
            conn.Close();
        });
        r->SetURL(srv.Url(u"/cut"_s));
        QElapsedTimer t;
        t.start();
        r->GetString();
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Errors, 1);
        // Well under the server's 20 s wait, so the limit, not the server, ended it.
        EXPECT_LT(t.elapsed(), 8000);
    }
}

TEST_F(KestTest, ServerThatNeverAnswersEndsAsFailure) {
    r->SetStallTimeout(500);
    RawServer srv([](RawConn &conn) {
        conn.ReadRequest();
        // The server never answers and never closes.
        conn.WaitPeerClosed(20000);
    });
    r->SetURL(srv.Url(u"/silent"_s));
    QElapsedTimer t;
    t.start();
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_EQ(ev.Errors, 1);
    EXPECT_LT(t.elapsed(), 8000);
    // The limit appears in seconds with one decimal, 500 ms reading "0.5 s"; it also guards the
    // wait for the first byte.
    EXPECT_EQ(r->ErrorReason(), u"nothing received for 0.5 s"_s);
    EXPECT_TRUE(Log().join(u'\n').contains(u"nothing received for 0.5 s"_s));
}

TEST_F(KestTest, ConnectionRefusedIsAFailure) {
    int port;
    {
        // A server made and destroyed at once leaves a port whose listener is gone.
        RawServer gone(Reply(""));
        port = gone.Port();
    }
    r->SetURL(u"http://127.0.0.1:"_s + QString::number(port) + u"/x"_s);
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_EQ(ev.Errors, 1);
    // Result() is false after a failure.
    EXPECT_FALSE(r->Result());
}

TEST_F(KestTest, AbortMidUploadReportsNothingAndANewRequestStartsAtOnce) {
    const QString path = dir.filePath(u"big.mov"_s);
    WriteFile(path, Pattern(8 * 1024 * 1024));
    std::atomic<bool> peerClosed{false};
    RawServer slow([&peerClosed](RawConn &conn) {
        conn.ReadHead();
        while (!conn.ReadSome(16384).isEmpty())
            QThread::msleep(10); // a slow reader keeps the upload going
        peerClosed = true;
    });
    RawServer quick(Reply(RawServer::Answer("second")));
    ASSERT_TRUE(r->SetUploadFiles({}, {u"file="_s + path}));
    r->SetURL(slow.Url(u"/up"_s));
    int progressCalls = 0;
    // The first progress call aborts; any later call would show that reports go on after Abort.
    r->OnProgress = [&](QObject *, qint64, qint64) {
        ++progressCalls;
        r->Abort();
    };
    r->GetString();
    ASSERT_TRUE(WaitFor([&] { return progressCalls > 0; }));
    // Abort from inside the handler leaves the component idle at once.
    EXPECT_FALSE(r->Busy());
    RunEventsFor(300);
    EXPECT_EQ(progressCalls, 1);
    // 300 ms of events bring neither a completion nor further progress for the aborted request.
    EXPECT_EQ(ev.Completions(), 0);

    r->OnProgress = nullptr;
    // An empty post body, so the next request carries nothing from the aborted upload.
    r->SetPostQuery(QByteArray());
    r->SetURL(quick.Url(u"/next"_s));
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    RunEventsFor(200);
    EXPECT_EQ(ev.Strings, QStringList{u"second"_s});
    EXPECT_EQ(ev.Errors, 0);
    // The slow server's reads end only once the aborted connection is closed.
    EXPECT_TRUE(WaitFor([&] { return peerClosed.load(); }, 5000));
}

TEST_F(KestTest, AbortMidDownloadReportsNothing) {
    RawServer srv([](RawConn &conn) {
        conn.ReadRequest();
        // 20000 bytes sent of 1000000 announced, then the server keeps the connection open.
        conn.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(20000, 'z'));
        conn.WaitPeerClosed(20000);
    });
    RawServer quick(Reply(RawServer::Answer("after")));
    const QString target = dir.filePath(u"d.bin"_s);
    WriteFile(target, "old");
    r->SetURL(srv.Url(u"/d"_s));
    r->SetFileName(target);
    int progressCalls = 0;
    r->OnProgress = [&](QObject *, qint64 total, qint64) {
        // The total is the answer's Content-Length, 1000000, though only 20000 bytes arrive.
        EXPECT_EQ(total, 1000000);
        ++progressCalls;
        r->Abort();
    };
    r->GetFile();
    ASSERT_TRUE(WaitFor([&] { return progressCalls > 0; }));
    RunEventsFor(300);
    EXPECT_EQ(progressCalls, 1);
    EXPECT_EQ(ev.Completions(), 0);
    r->OnProgress = nullptr;
    r->SetURL(quick.Url(u"/s"_s));
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_EQ(ev.Strings, QStringList{u"after"_s});
    // The aborted download leaves the target's old content and no temporary file.
    EXPECT_EQ(ReadFile(target), QByteArray("old"));
    EXPECT_TRUE(THttpRequestBase::WaitForWorkers(5000));
    EXPECT_TRUE(TempLeftovers().isEmpty());
}

TEST_F(KestTest, StartWhileBusyIsIgnored) {
    RawServer first([](RawConn &conn) {
        conn.ReadRequest();
        QThread::msleep(300);
        // The answer comes after 300 ms, long enough for the later calls to arrive while the first
        // request runs.
        conn.Send(RawServer::Answer("first"));
    });
    RawServer second(Reply(RawServer::Answer("second")));
    r->SetURL(first.Url(u"/1"_s));
    r->GetString();
    r->SetURL(second.Url(u"/2"_s));
    // This GetString and the GetFile after it come while busy and are ignored: the second server
    // gets no connection and only one completion arrives.
    r->GetString();
    r->GetFile();
    ASSERT_TRUE(ev.WaitDone());
    RunEventsFor(300);
    EXPECT_EQ(ev.Strings, QStringList{u"first"_s});
    EXPECT_EQ(ev.Completions(), 1);
    EXPECT_EQ(second.Connections(), 0);
}

TEST_F(KestTest, DestroyingABusyComponentWhileItsWorkerWaitsForTheUi) {
    // The worker has handed a progress call to the UI thread and waits for it;
    // the UI thread destroys the component instead of running the call.
    RawServer srv([](RawConn &conn) {
        conn.ReadRequest();
        conn.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
        // The loop stops at the first Send that fails, once the client is gone.
        for (int i = 0; i < 10 && conn.Send(QByteArray(10000, 'q')); ++i)
            QThread::msleep(5);
        conn.WaitPeerClosed(5000);
    });
    bool called = false;
    // Each handler sets the same flag; none of them may run.
    r->OnProgress = [&called](QObject *, qint64, qint64) { called = true; };
    r->OnDoneString = [&called](QObject *, const QString &) { called = true; };
    r->OnError = [&called](QObject *) { called = true; };
    r->SetURL(srv.Url(u"/wait"_s));
    r->GetString();
    QThread::msleep(400); // no events run: the worker is now waiting for the UI thread
    // No events ran, so the worker's progress call is still pending; the worker must end without
    // any handler running.
    r.reset();
    EXPECT_TRUE(THttpRequestBase::WaitForWorkers(5000));
    RunEventsFor(100);
    EXPECT_FALSE(called);
}

TEST_F(KestTest, DestroyingABusyComponentMidUpload) {
    const QString path = dir.filePath(u"v.wmv"_s);
    WriteFile(path, Pattern(4 * 1024 * 1024));
    RawServer slow([](RawConn &conn) {
        conn.ReadHead();
        while (!conn.ReadSome(16384).isEmpty())
            QThread::msleep(10);
    });
    bool called = false;
    r->OnProgress = [&called](QObject *, qint64, qint64) { called = true; };
    r->OnError = [&called](QObject *) { called = true; };
    ASSERT_TRUE(r->SetUploadFiles({}, {u"f="_s + path}));
    r->SetURL(slow.Url(u"/u"_s));
    r->GetString();
    // 200 ms into a 4 MiB upload to a slow reader, so the body is still going out when the
    // component is destroyed.
    QThread::msleep(200);
    r.reset();
    EXPECT_TRUE(THttpRequestBase::WaitForWorkers(5000));
    RunEventsFor(100);
    EXPECT_FALSE(called);
}

TEST_F(KestTest, BadAddressesFailWithoutCrashing) {
    const QString urls[] = {
        QString(),         u"garbage"_s,           u"http://"_s,        u"https://example.com"_s,
        u"http:///x"_s,    u"http://ex ample/x"_s, u"http://h:abc/x"_s, u"http://h:99999/x"_s,
        u"http://a@b/x"_s, u"\u00e9\u0000\n/x"_s,
    };
    for (const QString &url : urls) {
        SCOPED_TRACE(url.toStdString());
        ev = TEvents();
        ev.Attach(*r);
        {
            // Cleared each pass so the check below sees only this address's lines.
            std::lock_guard<std::mutex> lk(logLock);
            log.clear();
        }
        r->SetURL(url);
        r->GetString();
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Errors, 1);
        EXPECT_TRUE(Log().contains(u"HttpOpenRequest failed!"_s));
    }
}

TEST_F(KestTest, UnreadableUploadFileFailsWithoutSending) {
    RawServer srv(Reply(RawServer::Answer("should not get here")));
    // A failed SetUploadFiles leaves a body that makes GetString fail without opening a
    // connection.
    EXPECT_FALSE(r->SetUploadFiles({u"a=b"_s}, {u"file="_s + dir.filePath(u"nope.jpg"_s)}));
    r->SetURL(srv.Url(u"/u"_s));
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_EQ(ev.Errors, 1);
    EXPECT_EQ(srv.Connections(), 0);
}

TEST_F(KestTest, FileThatShrinksBeforeSendingFails) {
    const QString path = dir.filePath(u"shrinks.jpg"_s);
    WriteFile(path, Pattern(100000));
    RawServer srv(Reply(RawServer::Answer("should not count")));
    ASSERT_TRUE(r->SetUploadFiles({}, {u"file="_s + path}));
    // The size is taken when the body is built; the file written smaller afterwards makes the send
    // fail.
    WriteFile(path, Pattern(1000));
    r->SetURL(srv.Url(u"/u"_s));
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_EQ(ev.Errors, 1);
}

// A file written to while it goes up must not arrive cut off as a success.
TEST_F(KestTest, FileThatChangesWhileItIsSentFailsWithThatReason) {
    struct Case {
        const char *name;
        bool grow; // else rewritten in place: same size, new modification time
    };
    for (const Case &c : {Case{"grows", true}, Case{"rewritten", false}}) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(u"changing.mov"_s);
        WriteFile(path, Pattern(8 * 1024 * 1024));
        RawServer srv([](RawConn &conn) {
            const QByteArray head = conn.ReadHead();
            // "content-length:" is 15 characters, so the number starts at at + 15 and ends at the
            // CR; searching the lowered head accepts any case of the name.
            const qsizetype at = head.toLower().indexOf("content-length:");
            qint64 left =
                at < 0 ? 0
                       : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // A slow reader, so the file changes while the body goes out.
            while (left > 0) {
                // The server reads exactly the announced length and then answers, so without the
                // change check the request would end as a success.
                const QByteArray got = conn.ReadSome(65536);
                if (got.isEmpty())
                    return;
                left -= got.size();
                QThread::msleep(5);
            }
            conn.Send(RawServer::Answer("{\"id\":\"1\"}"));
        });
        // A new component per pass, so the progress handler of a previous pass is gone.
        r = std::make_unique<TKestHttpRequest>();
        r->SetConnectTimeout(5000);
        r->SetStallTimeout(5000);
        ev = TEvents();
        ev.Attach(*r);
        ASSERT_TRUE(r->SetUploadFiles({}, {u"file="_s + path}));
        r->SetURL(srv.Url(u"/up"_s));
        bool changed = false;
        r->OnProgress = [&](QObject *, qint64, qint64) {
            // The file is changed once, on the first progress call, when part of it has already
            // gone out.
            if (changed)
                return;
            changed = true;
            QFile f(path);
            if (c.grow) {
                ASSERT_TRUE(f.open(QIODevice::Append));
                f.write(QByteArray(4096, 'x'));
            } else {
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                f.seek(8 * 1024 * 1024 - 10);
                f.write("0123456789");
                f.close();
                // Set 5 s ahead, so the modification time differs from the one taken before
                // sending although the size stays the same.
                f.setFileTime(QDateTime::currentDateTime().addSecs(5),
                              QFileDevice::FileModificationTime);
            }
        };
        r->GetString();
        ASSERT_TRUE(ev.WaitDone(20000));
        EXPECT_EQ(ev.Errors, 1);
        EXPECT_TRUE(ev.Strings.isEmpty());
        EXPECT_TRUE(r->ErrorReason().contains(u"changed while it was sent"_s))
            << r->ErrorReason().toStdString();
        EXPECT_TRUE(r->ErrorReason().contains(path)) << r->ErrorReason().toStdString();
    }
}

TEST_F(KestTest, AccessTokenNeverReachesTheLog) {
    RawServer srv(Reply(RawServer::Answer("{}")));
    r->SetURL(srv.Url(u"/me?access_token=SECRET-TOKEN-42&fields=id"_s));
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    const QString all = Log().join(u'\n');
    EXPECT_FALSE(all.contains(u"SECRET-TOKEN-42"_s));
    EXPECT_TRUE(all.contains(u"access_token=********&fields=id"_s));
    // The server still receives the real token; only the logged address is masked.
    EXPECT_TRUE(srv.Requests().at(0).contains("access_token=SECRET-TOKEN-42"));
}

// Whatever a line names (the address, a file named after the account, the reason of a
// failure), the token a request carries is masked, in the log and in ErrorReason.
TEST_F(KestTest, AccessTokenIsMaskedInEveryLineAndReason) {
    struct Case {
        const char *name;
        bool tokenInAddress; // else in the multipart body
        bool toFile;         // into a folder named after the token, which cannot be made
    };
    const Case cases[] = {
        {"address, file that cannot be written", true, true},
        {"body, file that cannot be written", false, true},
        {"body, refused connection", false, false},
    };
    const QString blocker = dir.filePath(u"plainfile"_s);
    WriteFile(blocker, "x");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ev = TEvents();
        ev.Attach(*r);
        {
            std::lock_guard<std::mutex> lk(logLock);
            log.clear();
        }
        const QString token = u"EAAB-SECRET-TOKEN-42"_s;
        std::unique_ptr<RawServer> srv;
        int port;
        {
            // This gone server's port serves the refused-connection pass; the file passes replace
            // it with a live server, so their failure comes from the folder.
            RawServer gone(Reply(""));
            port = gone.Port();
        }
        if (c.toFile) {
            srv = std::make_unique<RawServer>(Reply(RawServer::Answer("picture")));
            port = srv->Port();
        }
        const QString base = u"http://127.0.0.1:"_s + QString::number(port);
        if (c.tokenInAddress) {
            r->SetURL(base + u"/pic?access_token="_s + token);
            // No body, so the token travels only in the address.
            r->SetPostQuery(QByteArray());
        } else {
            r->SetURL(base + u"/restserver.php"_s);
            r->SetUploadFiles({u"access_token="_s + token, u"format=json"_s}, {});
        }
        if (c.toFile) {
            // The folder is named after the token and sits under a plain file, so it cannot be
            // made and the path in the failure carries the token.
            r->SetFileName(blocker + u"/"_s + token + u"/pic.jpg"_s);
            r->GetFile();
        } else {
            r->GetString();
        }
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Errors, 1);
        const QString all = Log().join(u'\n');
        EXPECT_FALSE(all.contains(token)) << all.toStdString();
        EXPECT_FALSE(r->ErrorReason().isEmpty());
        EXPECT_FALSE(r->ErrorReason().contains(token)) << r->ErrorReason().toStdString();
        // ErrorReason is itself among the logged lines, masked the same way.
        EXPECT_TRUE(all.contains(r->ErrorReason())) << all.toStdString();
        // Only the download into the folder that cannot be made gives the folder reason; the
        // refused connection has another.
        EXPECT_EQ(r->ErrorReason().startsWith(u"cannot create the folder of "_s), c.toFile);
    }
}

// The wait between the end of an upload and the first byte of its answer has its own
// limit; the stall limit keeps guarding the transfer itself.
TEST_F(KestTest, ServerWorkAfterTheUploadIsGuardedByAnswerTimeout) {
    r->SetStallTimeout(1000);
    // Stall limit 1 s, answer limit 5 s, and the server works 3 s after reading the whole request:
    // success shows the answer limit, not the stall limit, guards that wait, for a streamed body
    // and a small one alike.
    r->SetAnswerTimeout(5000);
    struct Case {
        const char *name;
        qint64 fileSize; // 0: a small form body sent with the request
    };
    for (const Case &c : {Case{"streamed multipart body", 100000}, Case{"small form body", 0}}) {
        SCOPED_TRACE(c.name);
        ev = TEvents();
        ev.Attach(*r, false);
        RawServer srv([](RawConn &conn) {
            conn.ReadRequest();
            conn.Pause(3000); // the server works on what it received
            conn.Send(RawServer::Answer("stored"));
            conn.Close();
        });
        r->SetURL(srv.Url(u"/upload"_s));
        if (c.fileSize > 0) {
            const QString path = dir.filePath(u"video.avi"_s);
            WriteFile(path, Pattern(c.fileSize));
            ASSERT_TRUE(r->SetUploadFiles({u"title=t"_s}, {u"filename="_s + path}));
        } else {
            r->SetPostValues({u"method=photos.getAlbums"_s});
        }
        QElapsedTimer t;
        t.start();
        r->GetString();
        ASSERT_TRUE(ev.WaitDone(15000));
        EXPECT_EQ(ev.Strings, QStringList{u"stored"_s}) << r->ErrorReason().toStdString();
        // Nearly the whole 3 s pause, so the answer came only after the server's work.
        EXPECT_GE(t.elapsed(), 2900);
    }
}

TEST_F(KestTest, ServerThatStopsReadingMidBodyFailsAfterTheStallLimit) {
    r->SetStallTimeout(1000);
    r->SetAnswerTimeout(5000);
    ev = TEvents();
    ev.Attach(*r, false);
    const QString path = dir.filePath(u"big.avi"_s);
    WriteFile(path, QByteArray(32 * 1024 * 1024, 'v')); // more than every buffer on the way
    RawServer srv([](RawConn &conn) {
        conn.ReadHead();
        conn.ReadSome(1000);
        conn.Pause(20000); // reads nothing more until the test ends
    });
    r->SetURL(srv.Url(u"/upload"_s));
    ASSERT_TRUE(r->SetUploadFiles({u"title=t"_s}, {u"filename="_s + path}));
    QElapsedTimer t;
    t.start();
    r->GetString();
    ASSERT_TRUE(ev.WaitDone(15000));
    EXPECT_EQ(ev.Errors, 1);
    EXPECT_EQ(r->ErrorReason(), u"nothing could be sent for 1 s"_s);
    EXPECT_GE(t.elapsed(), 1000);
    // Failure after at least 1 s and well before the 5 s answer limit: the upload never finished,
    // so only the stall limit applies, and the reason speaks of sending.
    EXPECT_LT(t.elapsed(), 4500);
}

TEST_F(KestTest, SystemProxyFromEnvironmentIsUsed) {
    RawServer proxy(Reply(RawServer::Answer("via proxy")));
    qputenv("http_proxy", proxy.Url(QString()).toLatin1());
    // A host under the reserved .invalid name cannot be resolved, so an answer shows the request
    // went through the proxy, whose request line carries the absolute address.
    r->SetURL(u"http://lumafinch-proxy-test.invalid:81/p?q=1"_s);
    r->GetString();
    // The result is kept so http_proxy is cleared before any assertion can end the test.
    const bool done = ev.WaitDone();
    qunsetenv("http_proxy");
    ASSERT_TRUE(done);
    EXPECT_EQ(ev.Strings, QStringList{u"via proxy"_s});
    EXPECT_TRUE(proxy.Requests().at(0).startsWith(
        "GET http://lumafinch-proxy-test.invalid:81/p?q=1 HTTP/1.0\r\n"));
}

TEST_F(KestTest, WaitThreadReturnsAfterCompletion) {
    RawServer srv(Reply(RawServer::Answer("abc")));
    r->SetURL(srv.Url(u"/w"_s));
    r->SetFileName(dir.filePath(u"w.txt"_s));
    // With WaitThread on, GetFile and GetString return only after their handlers ran, so events
    // are checked without WaitDone.
    r->SetWaitThread(true);
    r->GetFile();
    EXPECT_EQ(ev.Files.size(), 1);
    EXPECT_FALSE(r->Busy());
    r->GetString();
    EXPECT_EQ(ev.Strings, QStringList{u"abc"_s});
}

TEST_F(KestTest, HttpsVerifiesCertificateAndHostName) {
    const TestCertificate cert = MakeTestCertificate(dir.path());
    ASSERT_TRUE(cert.Ok);
    TlsServer tls(cert.CertFile, cert.KeyFile);
    ASSERT_TRUE(tls.Ok());
    const QString port = QString::number(tls.Port());
    struct Case {
        const char *name;
        QString url;
        QString caFile;
        bool viaDefault;
        bool ok;
        QString reason;
    };
    const Case cases[] = {
        {"trusted, right name", u"https://localhost:"_s + port + u"/hello"_s, cert.CertFile, false,
         true, QString()},
        {"trusted by the process default", u"https://localhost:"_s + port + u"/hello"_s,
         cert.CertFile, true, true, QString()},
        {"trusted, wrong name", u"https://127.0.0.1:"_s + port + u"/hello"_s, cert.CertFile, false,
         false, u"certificate not made out for 127.0.0.1"_s},
        {"not trusted", u"https://localhost:"_s + port + u"/hello"_s, QString(), false, false,
         u"certificate not trusted for localhost"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ev = TEvents();
        ev.Attach(*r);
        // One of the two sources is empty in each pass, so only the one the case names can make
        // the certificate trusted.
        r->SetCACertFile(c.viaDefault ? QString() : c.caFile);
        THttpRequestBase::SetDefaultCACertFile(c.viaDefault ? c.caFile : QString());
        r->SetURL(c.url);
        r->GetString();
        ASSERT_TRUE(ev.WaitDone());
        EXPECT_EQ(ev.Strings, c.ok ? QStringList{u"hello tls"_s} : QStringList());
        EXPECT_EQ(ev.Errors, c.ok ? 0 : 1);
        EXPECT_EQ(r->ErrorReason(), c.reason);
    }
    // Cleared so later tests do not inherit a process-wide trust setting.
    THttpRequestBase::SetDefaultCACertFile(QString());

    // A streamed multipart upload over https.
    ev = TEvents();
    ev.Attach(*r);
    const QString path = dir.filePath(u"tls.jpg"_s);
    WriteFile(path, Pattern(50000));
    r->SetCACertFile(cert.CertFile);
    ASSERT_TRUE(r->SetUploadFiles({u"a=1"_s}, {u"f="_s + path}));
    r->SetURL(u"https://localhost:"_s + port + u"/sink"_s);
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_EQ(ev.Strings, QStringList{u"a:1 f:50000"_s});
}

TEST_F(KestTest, ComponentMayBeDestroyedInsideItsOwnHandlers) {
    RawServer srv(Reply(RawServer::Answer(QByteArray(40000, 'k'))));
    int progress = 0;
    bool done = false;
    r->OnProgress = [&](QObject *, qint64, qint64) {
        // The second progress call destroys the component while its worker waits for that call; no
        // completion may follow.
        if (++progress == 2)
            r.reset(); // destroyed while its worker waits for this very call
    };
    r->OnDoneString = [&](QObject *, const QString &) { done = true; };
    r->SetURL(srv.Url(u"/p"_s));
    r->GetString();
    // Waits until the handler has reset r.
    ASSERT_TRUE(WaitFor([&] { return !r; }));
    EXPECT_TRUE(THttpRequestBase::WaitForWorkers(5000));
    RunEventsFor(100);
    EXPECT_EQ(progress, 2);
    EXPECT_FALSE(done);

    // The same from the completion handler.
    r = std::make_unique<TKestHttpRequest>();
    RawServer again(Reply(RawServer::Answer("bye")));
    // When the completion handler runs, its sender is still the component, and destroying it there
    // must not crash.
    r->OnDoneString = [&](QObject *sender, const QString &text) {
        EXPECT_EQ(sender, r.get());
        EXPECT_EQ(text, u"bye"_s);
        r.reset();
    };
    r->SetURL(again.Url(u"/q"_s));
    r->GetString();
    EXPECT_TRUE(WaitFor([&] { return !r; }));
}

// Flags of the test below, kept outside the handlers: what a handler reads
// after destroying its component must not be one of its own captures.
std::atomic<bool> g_captureGone{false};
std::atomic<bool> g_handled{false};
std::atomic<bool> g_aliveAfterReset{false};
struct CaptureProbe {
    ~CaptureProbe() { g_captureGone = true; }
};

TEST_F(KestTest, HandlerThatDestroysItsComponentKeepsItsCapturesUntilItReturns) {
    enum Kind { Progress, Done, Error };
    for (const Kind kind : {Progress, Done, Error}) {
        SCOPED_TRACE(int(kind));
        r = std::make_unique<TKestHttpRequest>();
        // The Error pass uses a 204 without body, which the component reports as an error.
        RawServer srv(Reply(kind == Error ? QByteArray("HTTP/1.0 204 No Content\r\n\r\n")
                                          : RawServer::Answer(QByteArray(40000, 'k'))));
        g_captureGone = false;
        g_handled = false;
        g_aliveAfterReset = false;
        {
            auto probe = std::make_shared<CaptureProbe>();
            // this is captured to reach r; the probe is held by each copy of the lambda.
            auto destroyOwner = [probe, this] {
                // Only the first call destroys the component; any later call returns at once.
                if (g_handled.exchange(true))
                    return;
                r.reset();
                // Read right after the reset, inside the handler: true only if the handler's own
                // captures outlived its component.
                g_aliveAfterReset = !g_captureGone.load();
            };
            switch (kind) {
            case Progress:
                r->OnProgress = [destroyOwner](QObject *, qint64, qint64) { destroyOwner(); };
                break;
            case Done:
                r->OnDoneString = [destroyOwner](QObject *, const QString &) { destroyOwner(); };
                break;
            case Error:
                r->OnError = [destroyOwner](QObject *) { destroyOwner(); };
                break;
            }
        } // from here the handler's captures are the only owners of the probe
        r->SetURL(srv.Url(u"/h"_s));
        r->GetString();
        ASSERT_TRUE(WaitFor([&] { return !r; }));
        EXPECT_TRUE(g_aliveAfterReset.load());
        // True once the handler has returned and been freed, taking the probe's last owner with
        // it.
        EXPECT_TRUE(g_captureGone.load());
        EXPECT_TRUE(THttpRequestBase::WaitForWorkers(5000));
    }
}

TEST_F(KestTest, NoLogLineReachesItsHandlerAfterAbortOrDestruction) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "abort");
        r = std::make_unique<TKestHttpRequest>();
        RawServer srv(Reply(RawServer::Answer("x")));
        // The flags are held by shared_ptr in the handler's captures, so they stay valid for a
        // worker that calls it after the component is gone.
        auto entered = std::make_shared<std::atomic<bool>>(false);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        auto late = std::make_shared<std::atomic<int>>(0);
        r->OnLog = [entered, stopped, late](const QString &) {
            if (stopped->load())
                ++*late;
            // The first line holds the handler for 300 ms, so Abort or destruction happens while a
            // log call is running.
            if (!entered->exchange(true))
                QThread::msleep(300); // the first line is slow to write
        };
        r->SetURL(srv.Url(u"/l"_s));
        r->GetString();
        ASSERT_TRUE(WaitFor([&] { return entered->load(); }));
        if (destroy)
            r.reset();
        else
            r->Abort();
        stopped->store(true);
        EXPECT_TRUE(THttpRequestBase::WaitForWorkers(5000));
        // A line that entered the handler after Abort or destruction had returned would count as
        // late.
        EXPECT_EQ(late->load(), 0);
    }
}

TEST_F(KestTest, ConnectionThatCannotBeMadeInTimeFails) {
    // A listener whose accept queue is full drops further connection attempts,
    // so connecting hangs until the limit.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Backlog 0 and the listener never accepts, so the four non-blocking connections fill its
    // queue and later attempts get no answer.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    // A short pause so the filler connections are queued before the request tries.
    QThread::msleep(100);
    r->SetConnectTimeout(700);
    r->SetURL(u"http://127.0.0.1:"_s + QString::number(ntohs(addr.sin_port)) + u"/x"_s);
    QElapsedTimer t;
    t.start();
    r->GetString();
    ASSERT_TRUE(ev.WaitDone(15000));
    EXPECT_EQ(ev.Errors, 1);
    EXPECT_LT(t.elapsed(), 5000);
    // 700 ms reads as "0.7 s" in the reason.
    EXPECT_EQ(r->ErrorReason(), u"could not connect to 127.0.0.1:"_s +
                                    QString::number(ntohs(addr.sin_port)) + u" within 0.7 s"_s);
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST_F(KestTest, UploadBeyond2GiBCountsIn64Bits) {
    // A sparse file: no disk space used, but its size needs 64 bits.
    const QString path = dir.filePath(u"huge.mov"_s);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2^31 + 5000 = 2147488648 bytes, beyond a 32-bit signed count.
        ASSERT_TRUE(f.resize((qint64(1) << 31) + 5000));
    }
    std::atomic<qint64> received{0};
    RawServer sink([&received](RawConn &conn) {
        const QByteArray head = conn.ReadHead();
        // "Content-Length: " is 16 characters, hence the offsets of 16.
        const qsizetype at = head.indexOf("Content-Length: ");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
        qint64 got = 0;
        while (got < length) {
            const QByteArray chunk = conn.ReadSome(1 << 20);
            if (chunk.isEmpty())
                break;
            got += chunk.size();
        }
        received = got;
        // The answer is the byte count, so the test compares it with the body size as text.
        conn.Send(RawServer::Answer(QByteArray::number(got)));
    });
    ASSERT_TRUE(r->SetUploadFiles({}, {u"file="_s + path}));
    const qint64 total = r->PostBody().Size();
    ASSERT_GT(total, qint64(1) << 31);
    r->SetURL(sink.Url(u"/huge"_s));
    r->GetString();
    // Two minutes for over 2 GiB through loopback.
    ASSERT_TRUE(ev.WaitDone(120000));
    EXPECT_EQ(ev.Strings, QStringList{QString::number(total)});
    const auto upload = ProgressWithTotal(total);
    ASSERT_FALSE(upload.empty());
    EXPECT_EQ(upload.back().second, total);
    for (size_t i = 1; i < upload.size(); ++i)
        EXPECT_GT(upload[i].second, upload[i - 1].second);
}

TEST_F(KestTest, AbandonedWorkerWaitingForTheNetworkEndsAtOnce) {
    RawServer silent([](RawConn &conn) {
        conn.ReadRequest();
        conn.WaitPeerClosed(20000);
    });
    r->SetURL(silent.Url(u"/never"_s));
    r->GetString();
    // Abort comes only once the server has the request, so the worker is waiting for an answer.
    ASSERT_TRUE(WaitFor([&] { return silent.Requests().size() == 1; }));
    QElapsedTimer t;
    t.start();
    r->Abort();
    EXPECT_TRUE(THttpRequestBase::WaitForWorkers(5000));
    // Abort must end the waiting connection at once: the workers end in under 500 ms, though the
    // server would wait up to 20 s.
    EXPECT_LT(t.elapsed(), 500);
    RunEventsFor(100);
    EXPECT_EQ(ev.Completions(), 0);
}

TEST_F(KestTest, ObjectPathGoesOutAsWrittenExceptBytesThatCannot) {
    RawServer srv(Reply(RawServer::Answer("ok")));
    // Braces, quotes, brackets and | ^ ` < > stay as written; the space becomes %20, "é" its UTF-8
    // bytes %C3%A9, and the existing %41 is not escaped again.
    r->SetURL(srv.Url(u"/me/feed?q={\"a\":[1]}|^`<>&m=a b\u00e9&x=%41"_s));
    r->GetString();
    ASSERT_TRUE(ev.WaitDone());
    ASSERT_EQ(ev.Strings, QStringList{u"ok"_s});
    EXPECT_TRUE(srv.Requests().at(0).startsWith(
        "GET /me/feed?q={\"a\":[1]}|^`<>&m=a%20b%C3%A9&x=%41 HTTP/1.0\r\n"))
        << srv.Requests().at(0).constData();
}

// The tests' raw server reads whatever a peer announces without ending the test run.
TEST(RawServerSelf, ContentLengthThatIsNoNumberIsRecordedNotFatal) {
    RawServer srv([](RawConn &conn) {
        conn.ReadRequest();
        conn.Send(RawServer::Answer("ok"));
        conn.Close();
    });
    // A non-number, a number too large for 64 bits and a negative one.
    for (const QByteArray &length :
         {QByteArray("abc"), QByteArray("99999999999999999999999"), QByteArray("-5")}) {
        SCOPED_TRACE(length.constData());
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(quint16(srv.Port()));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        const QByteArray request = "POST /x HTTP/1.0\r\nContent-Length: " + length + "\r\n\r\nbody";
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        ASSERT_EQ(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        ::shutdown(fd, SHUT_WR);
        // With the write side shut, the server reaches end of input although the announced length
        // was not met; the loop reads its answer until it closes.
        QByteArray answer;
        char buf[256];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, n);
        ::close(fd);
        EXPECT_TRUE(answer.endsWith("ok")) << answer.constData();
    }
    // Every malformed request is still recorded.
    EXPECT_EQ(srv.Requests().size(), 3u);
}
