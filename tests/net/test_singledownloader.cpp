// TSingleDownloader: where it differs from the request engine.

#include "NetTestUtil.h"
#include "TestServers.h"

#include "net/SingleDownloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a server handler that reads one request, sends the given bytes as the whole answer and
// closes the connection, so each test scripts exactly one response. The answer is captured by
// value because the handler runs after Reply has returned.
RawServer::Handler Reply(const QByteArray &answer) {
    return [answer](RawConn &c) {
        c.ReadRequest();
        c.Send(answer);
        c.Close();
    };
}

// Gives an empty array when the file cannot be opened, so a missing file fails the same content
// comparison as a wrong one.
QByteArray ReadFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Every case is answered with Content-Type charset=UTF-8, so only SetHttpCharset decides the
// decoding. Traced: under KUnicode the 5 bytes "A\0B\0C" are two UTF-16LE units, 'A' and 'B', and
// the odd 'C' is dropped. "\xAC\x20" is the unit 0x20AC, little-endian. Under KUTF8 the two bytes
// give one character. Under KAnsi each byte becomes one Latin-1 character, giving two.
TEST(SingleDownloader, CharsetDecidesHowTextIsDecoded) {
    struct Case {
        THttpCharset charset;
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        // UTF-16LE "AB" and an odd last byte that is ignored.
        {KUnicode, QByteArray("A\0B\0C", 5), u"AB"_s},
        {KUnicode, QByteArray("\xAC\x20", 2), u"\u20ac"_s},
        {KUTF8, "\xC3\xA9", u"\u00e9"_s},
        // The answer's Content-Type does not matter here.
        {KAnsi, "\xC3\xA9", QString::fromLatin1("\xC3\xA9")},
    };
    for (const Case &c : cases) {
        // The charset's number labels any failure with the case it came from.
        SCOPED_TRACE(int(c.charset));
        RawServer srv(Reply(RawServer::Answer(c.bytes, "200 OK", "text/plain; charset=UTF-8")));
        TSingleDownloader d;
        TEvents ev;
        // Attached before the request starts, so no event can be missed.
        ev.Attach(d);
        d.SetHttpCharset(c.charset);
        d.SetURL(srv.Url(u"/t"_s));
        // Returns before the answer arrives, so WaitDone must block until the downloader reports
        // it is done.
        d.GetString();
        ASSERT_TRUE(ev.WaitDone());
        // Exactly one string event, holding the decoded text.
        EXPECT_EQ(ev.Strings, QStringList{c.text});
    }
}

// The first and last bytes differ from the filler, so a lost, doubled or shifted piece at either
// end changes the file. The target's "cache" folder does not exist yet, so the download must
// create it.
TEST(SingleDownloader, DownloadToFileInPiecesWithProgress) {
    QTemporaryDir dir;
    QByteArray data(20000, 'p');
    data[0] = 'S';
    data[19999] = 'E';
    RawServer srv(Reply(RawServer::Answer(data, "200 OK", "image/jpeg")));
    TSingleDownloader d;
    TEvents ev;
    ev.Attach(d);
    const QString target = dir.filePath(u"cache/album.jpg"_s);
    d.SetBinaryData(true);
    d.SetURL(srv.Url(u"/a.jpg"_s));
    d.SetFileName(target);
    d.GetFile();
    ASSERT_TRUE(ev.WaitDone());
    ASSERT_EQ(ev.Files, QStringList{target});
    // The file event reports all 20000 bytes, and the done event names this downloader as its
    // sender.
    EXPECT_EQ(ev.FileSizes.at(0), 20000);
    EXPECT_EQ(ev.DoneSenders.at(0), &d);
    EXPECT_EQ(ReadFile(target), data);
    // 20000 bytes cannot fit in one 16384-byte piece, so there must be at least two progress
    // reports.
    ASSERT_GE(ev.Progress.size(), 2u);
    qint64 last = 0;
    // Each report is (total, received so far). The total stays 20000 and each step grows by at
    // most 16384. For example, 16384 then 20000 gives steps of 16384 and 3616, and the last report
    // equals the whole size.
    for (const auto &p : ev.Progress) {
        EXPECT_EQ(p.first, 20000);
        EXPECT_LE(p.second - last, 16384);
        last = p.second;
    }
    EXPECT_EQ(last, 20000);
}

// An empty accept type still sends an Accept header, with the value "*".
TEST(SingleDownloader, EmptyAcceptTypeSendsStarAndIsNotLogged) {
    RawServer srv(Reply(RawServer::Answer("x")));
    TSingleDownloader d;
    TEvents ev;
    ev.Attach(d);
    QStringList log;
    std::mutex lock;
    // OnLog may be called from the downloader's worker thread, so appends are guarded by the same
    // mutex the test takes before reading.
    d.OnLog = [&](const QString &line) {
        std::lock_guard<std::mutex> lk(lock);
        log << line;
    };
    d.SetAcceptTypes(QString());
    d.SetURL(srv.Url(u"/a"_s));
    d.GetString();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_TRUE(srv.Requests().at(0).contains("\r\nAccept: *\r\n"));
    std::lock_guard<std::mutex> lk(lock);
    ASSERT_EQ(log.size(), 5);
    EXPECT_TRUE(log[0].startsWith(u"ParseURL: "_s));
    EXPECT_EQ(log[3], u"GET"_s);
    EXPECT_EQ(log[4], u"HttpOpenRequest ok!"_s);
}

// One character is 0xE9 among 5000 'a's. The body must go as Latin-1, one byte per character, so
// Content-Length is 5000 and the bytes after the headers equal toLatin1(). Every progress total
// must be 6, the length of "posted", rather than 5000.
TEST(SingleDownloader, PostBodyGoesInOneCallAs8BitBytes) {
    RawServer srv(Reply(RawServer::Answer("posted")));
    TSingleDownloader d;
    TEvents ev;
    ev.Attach(d);
    QString body(5000, u'a');
    body[10] = QChar(0xE9);
    d.SetPostQuery(body);
    d.SetURL(srv.Url(u"/p"_s));
    d.GetString();
    ASSERT_TRUE(ev.WaitDone());
    EXPECT_EQ(ev.Strings, QStringList{u"posted"_s});
    const QByteArray req = srv.Requests().at(0);
    // A body turns the request into an HTTP/1.0 POST with the form content type and no
    // Accept-Charset header.
    EXPECT_TRUE(req.startsWith("POST /p HTTP/1.0\r\n"));
    EXPECT_TRUE(req.contains("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_TRUE(req.contains("\r\nContent-Length: 5000\r\n"));
    EXPECT_FALSE(req.contains("Accept-Charset"));
    // Everything after the first blank line is the body as the server received it.
    EXPECT_EQ(req.mid(req.indexOf("\r\n\r\n") + 4), body.toLatin1());
    // Only the answer phase reports progress.
    for (const auto &p : ev.Progress)
        EXPECT_EQ(p.first, 6);
}

// With SetWaitThread(true), GetString returns only after the answer has been reported, so Strings
// is filled without any WaitDone call.
TEST(SingleDownloader, WaitThreadMakesGetStringWait) {
    RawServer srv(Reply(RawServer::Answer("version=2")));
    TSingleDownloader d;
    TEvents ev;
    ev.Attach(d);
    d.SetWaitThread(true);
    d.SetURL(srv.Url(u"/update"_s));
    d.GetString();
    EXPECT_EQ(ev.Strings, QStringList{u"version=2"_s});
}

// A cached picture is replaced only by a whole picture: never by an error page, nor by
// an answer whose length cannot be checked.
TEST(SingleDownloader, ACachedPictureIsReplacedOnlyByAWholeAnswer) {
    // ok says whether a file event is expected instead of an error event. fileAfter is the
    // target's content once the download ends. reason is the expected ErrorReason(), which is
    // empty on success.
    struct Case {
        const char *name;
        QByteArray answer;
        bool ok;
        QByteArray fileAfter;
        QString reason;
    };
    // Covers two error statuses, one with a body and one without, a 200 written out by hand with
    // no Content-Length header, and a proper 200. Only the last may replace the file.
    const Case cases[] = {
        {"404 page", RawServer::Answer("<html>Not Found</html>", "404 Not Found", "text/html"),
         false, "cached", u"HTTP 404 Not Found"_s},
        {"500 without a body", RawServer::Answer("", "500 Internal Server Error"), false, "cached",
         u"HTTP 500 Internal Server Error"_s},
        {"200 without a length", "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\nnew", false,
         "cached", u"the answer has no length, so it cannot be checked"_s},
        {"200 picture", RawServer::Answer("new picture", "200 OK", "image/jpeg"), true,
         "new picture", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString tmp = dir.filePath(u"tmp"_s);
        ASSERT_TRUE(QDir().mkpath(tmp));
        // TMPDIR points at an empty folder of this case, so any temporary file the downloader
        // leaves behind shows up in the final isEmpty check. The old value is put back once the
        // download ends.
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toLocal8Bit());
        const QString target = dir.filePath(u"pic.jpg"_s);
        {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("cached");
        }
        RawServer srv(Reply(c.answer));
        TSingleDownloader d;
        TEvents ev;
        ev.Attach(d);
        d.SetBinaryData(true);
        d.SetURL(srv.Url(u"/pic"_s));
        d.SetFileName(target);
        d.GetFile();
        ASSERT_TRUE(ev.WaitDone());
        qputenv("TMPDIR", oldTmp);
        // Each case ends with exactly one event: a file event on success, one error event
        // otherwise.
        EXPECT_EQ(ev.Files.size(), c.ok ? 1 : 0);
        EXPECT_EQ(ev.Errors, c.ok ? 0 : 1);
        EXPECT_EQ(ReadFile(target), c.fileAfter);
        EXPECT_EQ(d.ErrorReason(), c.reason);
        // On failure, the names of any leftover temporary files are printed.
        EXPECT_TRUE(QDir(tmp).isEmpty()) << QDir(tmp).entryList().join(u' ').toStdString();
    }
}

// A cached picture (an account's among them) is readable by its owner alone,
// whatever the folder it lands in or the file it replaces allows others.
TEST(SingleDownloader, CachedPicturesAreTheUsersAlone) {
    // Keeps only the nine owner/group/other bits. This drops Qt's per-user flags, which would
    // otherwise make the result depend on who runs the test.
    const auto mode = [](const QString &path) {
        return QFile::permissions(path) &
               (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    };
    // owner is 0600. open is 0644, the mode a replaced file starts with here.
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // The first pass downloads into a new file, the second replaces an existing 0644 file.
    for (const bool replaces : {false, true}) {
        SCOPED_TRACE(replaces ? "replacing a readable file" : "a new file");
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"cache"_s);
        ASSERT_TRUE(QDir().mkpath(folder));
        // The folder allows everyone to read, so an owner-only result cannot come from the folder.
        ASSERT_TRUE(QFile::setPermissions(folder, open | QFileDevice::ExeOwner |
                                                      QFileDevice::ExeGroup |
                                                      QFileDevice::ExeOther)); // 0755
        const QString target = folder + u"/account.jpg"_s;
        if (replaces) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old");
            f.close();
            ASSERT_TRUE(QFile::setPermissions(target, open)); // 0644
        }
        const QString tmp = dir.filePath(u"tmp"_s);
        ASSERT_TRUE(QDir().mkpath(tmp));
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toLocal8Bit());
        // The temporary copy is looked at while the answer is still arriving.
        QFileDevice::Permissions whileArriving;
        // The headers announce 8 bytes but only 4 are sent at first. The handler then waits up to
        // 200 × 10 ms = 2 s for the temporary copy to appear in tmp, records its mode, and only
        // then sends the rest. If no file appears, whileArriving stays empty and the last
        // expectation fails.
        RawServer srv([&](RawConn &c) {
            c.ReadRequest();
            c.Send("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 8\r\n\r\nabcd");
            for (int i = 0; i < 200 && QDir(tmp).isEmpty(); ++i)
                c.Pause(10);
            const QStringList names = QDir(tmp).entryList(QDir::Files);
            if (!names.isEmpty())
                whileArriving = mode(tmp + u'/' + names.first());
            // The other four bytes complete the announced length of 8.
            c.Send("efgh");
            c.Close();
        });
        TSingleDownloader d;
        TEvents ev;
        ev.Attach(d);
        d.SetBinaryData(true);
        d.SetURL(srv.Url(u"/account.jpg"_s));
        d.SetFileName(target);
        d.GetFile();
        ASSERT_TRUE(ev.WaitDone());
        qputenv("TMPDIR", oldTmp);
        ASSERT_EQ(ev.Files.size(), 1);
        EXPECT_EQ(ReadFile(target), "abcdefgh");
        // The result is owner-only even when it replaces a 0644 file.
        EXPECT_EQ(mode(target), owner);
        EXPECT_EQ(whileArriving, owner);
    }
}

// Aborts a request, starts a new one at once, and destroys the downloader while that request is in
// flight. No completion may be reported afterwards.
TEST(SingleDownloader, AbortThenDestroyReportsNothing) {
    RawServer srv([](RawConn &conn) {
        conn.ReadRequest();
        // The server holds the connection open until the client closes it, for up to 10 s, so
        // neither request can finish on its own.
        conn.WaitPeerClosed(10000);
    });
    TEvents ev;
    {
        TSingleDownloader d;
        ev.Attach(d);
        d.SetURL(srv.Url(u"/slow"_s));
        d.GetString();
        d.Abort();
        // Abort clears Busy at once, without waiting for the worker.
        EXPECT_FALSE(d.Busy());
        d.GetString(); // a new request starts at once
        EXPECT_TRUE(d.Busy());
    }
    // Runs the event loop for 300 ms so that any queued report would have been delivered before
    // the count is checked.
    RunEventsFor(300);
    EXPECT_EQ(ev.Completions(), 0);
    // Background workers left by the destroyed downloader must still end, within 5 s.
    EXPECT_TRUE(THttpRequestBase::WaitForWorkers(5000));
}
