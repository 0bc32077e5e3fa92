// Chunked video upload through the Graph client against one request of the curl command
// line, both to the sandbox over loopback, and this process's peak memory.
//
//   bench_graph_video [MiB [pairs]]     (defaults 256 and 7; at least 7 pairs)
//
// Makes a video file of the given size, starts the sandbox in a child process (so its
// memory is not counted here), then measures in interleaved pairs: TFacebookGraph posting
// the file in the windows the server names to {page}/videos, and `curl` posting the same
// bytes in one multipart request to the REST video.upload. Each side is repeated to a
// second or more; the median ratio of throughputs (ours / curl's) counts.
// Last line: ... graph_video_ratio=<x> peak_rss_mib=<n>

#include "FacebookSandbox.h"
#include "PairedRatio.h"
#include "facebook/FacebookGraph.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

qint64 PeakRssKiB() {
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Child: the sandbox, until standard input closes. Prints one line of what the parent
// needs: the Graph and video hosts, a user token granting every scope, and a REST token.
int Serve(const char *aDataDir) {
    sandbox::FacebookSandbox service(aDataDir);
    if (!service.Start()) {
        std::fprintf(stderr, "sandbox: %s\n", service.ErrorText().c_str());
        return 1;
    }
    const std::string token =
        service.IssueGraphToken("alice@example.com", {"pages_show_list", "pages_read_engagement",
                                                      "pages_manage_posts", "publish_video"});
    std::printf("%s %s %s %s %s\n", service.GraphHostURL().c_str(),
                service.GraphVideoHostURL().c_str(), token.c_str(),
                service.Accounts()[0].token.c_str(), service.VideoURL().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    service.Stop();
    return 0;
}

// Sleeps in the event loop until done() or the time is up. (processEvents with a time
// limit never sleeps: it would keep one core busy while the upload is measured.)
bool WaitEnd(const std::function<bool()> &done, int ms) {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(ms);
    while (!done() && limit.isActive())
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2 && qstrcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return Serve(argv[2]);
    }
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int pairs = argc > 2 ? QByteArray(argv[2]).toInt() : bench::kMinPairs;
    if (mib <= 0 || pairs <= 0) {
        std::fprintf(stderr, "usage: %s [MiB [pairs]]\n", argv[0]);
        return 2;
    }
    bench::DropProxyEnvironment();

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString file = dir.filePath(u"clip.mov"_s);
    if (!bench::WriteNoiseFile(file, mib))
        return 1;

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {u"--serve"_s, dir.filePath(u"sbx"_s)});
    if (!child.waitForReadyRead(60000)) {
        std::fprintf(stderr, "the sandbox did not start\n");
        return 1;
    }
    const QStringList info = QString::fromUtf8(child.readLine()).trimmed().split(u' ');
    if (info.size() < 5 || info[2].isEmpty()) {
        std::fprintf(stderr, "the sandbox gave no token\n");
        return 1;
    }
    const QString graphHost = info[0], videoHost = info[1], userToken = info[2],
                  restToken = info[3], restVideo = info[4];

    TFacebookGraph graph;
    graph.SetEndpoints({u"v27.0"_s, graphHost, videoHost});
    graph.SetAccessToken(userToken);
    bool ended = false;
    bool ok = false;
    graph.OnMethodStateChanged = [&](QObject *, const QString &, TFacebookConnectionState s) {
        if (s == csSuccessed || s == csFailed) {
            ended = true;
            ok = s == csSuccessed;
        }
    };
    graph.GetPages();
    if (!WaitEnd([&] { return ended; }, 60000) || !ok) {
        std::fprintf(stderr, "no Pages: %s\n", qPrintable(graph.LastErrorReason()));
        return 1;
    }
    QString pageId;
    for (const TGraphPage &p : graph.Pages())
        if (p.CanPublish && pageId.isEmpty())
            pageId = p.Id;
    if (pageId.isEmpty()) {
        std::fprintf(stderr, "no Page to publish to\n");
        return 1;
    }

    auto ours = [&]() -> double {
        ended = ok = false;
        QElapsedTimer t;
        t.start();
        graph.UploadVideo(pageId, file, u"Bench"_s, u"Chunked"_s);
        if (!WaitEnd([&] { return ended; }, 3600 * 1000) || !ok) {
            std::fprintf(stderr, "ours failed: %s\n", qPrintable(graph.LastErrorReason()));
            return -1;
        }
        return t.nsecsElapsed() / 1e9;
    };
    auto curl = [&]() -> double {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(u"curl"_s, {u"--http1.0"_s,
                            u"-s"_s,
                            u"-S"_s,
                            u"--noproxy"_s,
                            u"*"_s,
                            u"-H"_s,
                            u"Expect:"_s,
                            u"-F"_s,
                            u"method=video.upload"_s,
                            u"-F"_s,
                            u"access_token="_s + restToken,
                            u"-F"_s,
                            u"format=json"_s,
                            u"-F"_s,
                            u"title=Bench"_s,
                            u"-F"_s,
                            u"description=One request"_s,
                            u"-F"_s,
                            u"filename=@"_s + file,
                            restVideo});
        const bool done = p.waitForFinished(-1) && p.exitCode() == 0;
        const double s = t.nsecsElapsed() / 1e9;
        const QByteArray out = p.readAllStandardOutput();
        if (!done || !out.contains("vid")) {
            std::fprintf(stderr, "curl failed: %s %s\n", out.left(200).constData(),
                         p.readAllStandardError().constData());
            return -1;
        }
        return s;
    };

    std::printf("file %lld MiB, Page %s\n", mib, qPrintable(pageId));
    const bench::PairResult r = bench::RunPairs(
        "graph_video", pairs, ours, curl, [](double o, double c) { return o > 0 ? c / o : 0; });
    child.closeWriteChannel();
    if (!child.waitForFinished(30000))
        child.kill();
    const qint64 peakMiB = (PeakRssKiB() + 1023) / 1024;
    std::printf("peak resident memory %lld MiB\n", peakMiB);
    std::printf("ok=%d spread=%.3f-%.3f graph_video_ratio=%.3f peak_rss_mib=%lld\n", r.ok ? 1 : 0,
                r.lo, r.hi, r.median, peakMiB);
    return r.ok ? 0 : 1;
}
