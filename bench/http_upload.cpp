// Upload speed and memory of TKestHttpRequest against the curl command line.
//
//   bench_http_upload [MiB [pairs]]     (defaults 512 and 7; at least 7 pairs)
//
// Makes a file of the given size in a temporary folder, uploads it as a
// multipart body over loopback to a sink served by this program (http, and
// https with a certificate made with the openssl command), through
// TKestHttpRequest and through `curl` with the very same body in interleaved
// pairs, each side repeated to a second or more, and prints the median ratio
// of throughputs with its spread and this process's peak resident memory.
// The last line holds the figures as key=value pairs.
// BENCH_PROGRESS_INTERVAL_MS=N sets the component's ProgressInterval, to see
// what merging close notifications saves.

#include "PairedRatio.h"
#include "net/KestHttpRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A sink that reads a request (head and Content-Length bytes), throws the body
// away and answers with the number of body bytes it got. TLS when ctx is set.
class Sink {
public:
    // Binds to loopback with port 0 (the zeroed address) so the kernel picks a free port, which
    // getsockname then reads back; the accept thread starts last, once FFd and FPort are set.
    explicit Sink(SSL_CTX *ctx) : FCtx(ctx) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(FFd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(FFd, reinterpret_cast<sockaddr *>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Loop(); });
    }
    // FStop is set before the join; Loop polls with a 50 ms limit, so the join waits at most one
    // poll plus any request being served.
    ~Sink() {
        FStop = true;
        FThread.join();
        ::close(FFd);
    }
    int Port() const { return FPort; }

private:
    // Serves one connection at a time on this thread; the poll limit lets it see FStop even when
    // no connection arrives.
    void Loop() {
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept(FFd, nullptr, nullptr);
            if (fd >= 0)
                Serve(fd);
        }
    }

    // A failed TLS handshake closes the connection without an answer. Otherwise it reads up to the
    // blank line ending the head, counts the body bytes that came with the head, then reads until
    // Content-Length is reached or the peer stops.
    void Serve(int fd) {
        SSL *ssl = nullptr;
        if (FCtx) {
            ssl = SSL_new(FCtx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) <= 0) {
                SSL_free(ssl);
                ::close(fd);
                return;
            }
        }
        auto rd = [&](char *buf, int n) -> int {
            return ssl ? SSL_read(ssl, buf, n) : int(::recv(fd, buf, size_t(n), 0));
        };
        auto wr = [&](const QByteArray &b) {
            if (ssl)
                SSL_write(ssl, b.constData(), int(b.size()));
            else
                ::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL);
        };
        // Allocated once per thread and reused for every connection; each Sink has its own thread,
        // so the plain and TLS sinks never share it.
        static thread_local QByteArray buffer(256 * 1024, Qt::Uninitialized);
        QByteArray head;
        qint64 body = 0;
        // On end of stream or an error before the blank line, end stays negative, body stays 0 and
        // the answer is "0".
        while (head.indexOf("\r\n\r\n") < 0) {
            const int n = rd(buffer.data(), int(buffer.size()));
            if (n <= 0)
                break;
            head.append(buffer.constData(), n);
        }
        const qsizetype end = head.indexOf("\r\n\r\n");
        qint64 length = 0;
        if (end >= 0) {
            // Example: 300 bytes read, blank line at index 196 (end = 196): body = 300 - 200 = 100
            // bytes already received.
            body = head.size() - (end + 4);
            for (const QByteArray &line : head.left(end).split('\n')) {
                const QByteArray l = line.trimmed().toLower();
                // Lowercased, so the header name's case does not matter; mid(15) skips
                // "content-length:". Without the header, length stays 0 and only the bytes read
                // with the head count.
                if (l.startsWith("content-length:"))
                    length = l.mid(15).trimmed().toLongLong();
            }
            // The count is of bytes actually read and is not capped at length.
            while (body < length) {
                const int n = rd(buffer.data(), int(buffer.size()));
                if (n <= 0)
                    break;
                body += n;
            }
        }
        // Callers compare this count with the body size, so a short upload is seen as a failure.
        const QByteArray answer = QByteArray::number(body);
        wr("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(fd);
    }

    SSL_CTX *FCtx;
    int FFd = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// VmHWM is the peak resident set in kB; -1 when the file or line is missing.
qint64 PeakRssKiB() {
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Run {
    double seconds = 0;
    bool ok = false;
    QString answer;
};

// Runs one upload in a nested event loop that either callback ends; ok is set only on success.
// Progress callbacks add to the caller's counter across all runs.
Run UploadOurs(const QString &url, const QString &file, const QString &caFile,
               qint64 *progressCalls) {
    TKestHttpRequest r;
    r.SetCACertFile(caFile);
    if (const QByteArray interval = qgetenv("BENCH_PROGRESS_INTERVAL_MS"); !interval.isEmpty())
        r.SetProgressInterval(interval.toInt());
    r.SetUploadFiles({u"caption=bench"_s}, {u"source="_s + file});
    QEventLoop loop;
    Run run;
    r.OnDoneString = [&](QObject *, const QString &text) {
        run.ok = true;
        run.answer = text;
        loop.quit();
    };
    r.OnError = [&](QObject *) { loop.quit(); };
    r.OnProgress = [&](QObject *, qint64, qint64) { ++*progressCalls; };
    r.SetURL(url);
    QElapsedTimer t;
    t.start();
    r.GetString();
    loop.exec();
    run.seconds = t.nsecsElapsed() / 1e9;
    return run;
}

// User plus system time of this process, all threads included, so the sink's work counts; curl
// runs as a child and is not included.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// -T with -X POST streams the prebuilt body file under the builder's Content-Type, so curl sends
// the same bytes as ours; the empty Expect header keeps curl from waiting for a 100 Continue.
Run UploadCurl(const QString &url, const QString &bodyFile, const QString &contentType,
               const QString &caFile) {
    QStringList args = {
        u"--http1.0"_s, u"-s"_s,     u"-S"_s,
        u"--noproxy"_s, u"*"_s,      u"-X"_s,
        u"POST"_s,      u"-T"_s,     bodyFile,
        u"-H"_s,        contentType, u"-H"_s,
        u"Expect:"_s,   u"-H"_s,     u"Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7"_s};
    if (!caFile.isEmpty())
        args << u"--cacert"_s << caFile;
    args << url;
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(u"curl"_s, args);
    Run run;
    // A run counts only on a normal exit with code 0; the seconds include starting the curl
    // process.
    run.ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    run.seconds = t.nsecsElapsed() / 1e9;
    run.answer = QString::fromLatin1(p.readAllStandardOutput());
    if (!run.ok)
        std::fprintf(stderr, "curl failed: %s\n", p.readAllStandardError().constData());
    return run;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    // RunPairs raises any count below kMinPairs to kMinPairs.
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : bench::kMinPairs;
    if (mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [MiB [pairs]]\n", argv[0]);
        return 2;
    }
    bench::DropProxyEnvironment();

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString file = dir.filePath(u"upload.mov"_s);
    if (!bench::WriteNoiseFile(file, mib))
        return 1;

    // The very same body for curl, written out once (streamed, never in memory).
    TKestHttpRequest builder;
    // Same fields as UploadOurs, so this body and its content type match what ours sends; bodySize
    // is what the sink must answer.
    builder.SetUploadFiles({u"caption=bench"_s}, {u"source="_s + file});
    const qint64 bodySize = builder.PostBody().Size();
    const QString bodyFile = dir.filePath(u"body.bin"_s);
    {
        QFile out(bodyFile);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        // Copies the body in 1 MiB blocks until Read returns zero or less.
        THttpBodyReader reader(builder.PostBody());
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (;;) {
            const qint64 n = reader.Read(block.data(), block.size());
            if (n <= 0)
                break;
            out.write(block.constData(), n);
        }
    }

    // A certificate for "localhost", trusted by both clients through a CA file.
    const QString cert = dir.filePath(u"cert.pem"_s);
    const QString key = dir.filePath(u"key.pem"_s);
    QProcess openssl;
    openssl.start(u"openssl"_s,
                  {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                   u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-keyout"_s, key, u"-out"_s,
                   cert, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=localhost"_s, u"-addext"_s,
                   u"subjectAltName=DNS:localhost"_s});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    // The server context uses the same certificate and key that both clients trust as their CA
    // file.
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx, QFile::encodeName(cert).constData(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(key).constData(), SSL_FILETYPE_PEM) !=
            1) {
        std::fprintf(stderr, "certificate not usable\n");
        return 1;
    }

    Sink plain(nullptr);
    Sink tls(ctx);
    // Plain http goes by address; https goes by the name localhost to match the certificate.
    const QString httpUrl = u"http://127.0.0.1:"_s + QString::number(plain.Port()) + u"/sink"_s;
    const QString httpsUrl = u"https://localhost:"_s + QString::number(tls.Port()) + u"/sink"_s;
    const QString contentType = builder.ContentType();

    std::printf("file %lld MiB, body %lld bytes\n", mib, bodySize);
    // Index 0 is http, 1 is https; a protocol with no completed pair keeps a median of 0.
    double ratios[2] = {0, 0};
    bool allOk = true;
    // Interleaved pairs (ours, curl, ...), each side a second or more; the median ratio of
    // throughputs counts, so other work on the machine disturbs the comparison little.
    for (int k = 0; k < 2; ++k) {
        const bool https = k == 1;
        const QString url = https ? httpsUrl : httpUrl;
        const QString ca = https ? cert : QString();
        // Reset for each protocol; the unmeasured warm-up run adds to it too.
        qint64 progressCalls = 0;
        auto ours = [&]() -> double {
            const Run o = UploadOurs(url, file, ca, &progressCalls);
            // Only an answer equal to the body size counts; anything else returns -1, which ends
            // RunPairs for this protocol.
            const bool ok = o.ok && o.answer == QString::number(bodySize);
            return ok ? o.seconds : -1;
        };
        auto anchor = [&]() -> double {
            const Run c = UploadCurl(url, bodyFile, contentType, ca);
            const bool ok = c.ok && c.answer == QString::number(bodySize);
            return ok ? c.seconds : -1;
        };
        // Taken once per protocol, so the printed CPU covers all its pairs, including the sink's
        // work for curl's uploads.
        const double c0 = CpuSeconds();
        const bench::PairResult r =
            bench::RunPairs(https ? "https" : "http", rounds, ours, anchor,
                            [](double o, double c) { return o > 0 ? c / o : 0; });
        std::printf("%-5s cpu of ours and the sink %.2f s, progress calls %lld\n",
                    https ? "https" : "http", CpuSeconds() - c0, progressCalls);
        allOk = allOk && r.ok;
        ratios[k] = r.median;
    }
    // The peak over the whole process, both protocols included.
    const double peakMiB = PeakRssKiB() / 1024.0;
    std::printf("peak resident memory %.1f MiB\n", peakMiB);
    std::printf("http_ratio=%.2f https_ratio=%.2f peak_rss_mib=%.1f ok=%d\n", ratios[0], ratios[1],
                peakMiB, allOk ? 1 : 0);
    SSL_CTX_free(ctx);
    // Nonzero if either protocol failed.
    return allOk ? 0 : 1;
}
