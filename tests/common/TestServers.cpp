/*
 * Runs test servers on the loopback interface: a raw TCP server that accepts on its own thread and
 * hands each connection, wrapped in a RawConn, to a handler on a thread of its own; a server built
 * on it that answers from a queue of bodies; and an HTTPS server built with httplib on a
 * self-signed certificate made by the openssl command. RawServer's lock and condition variable are
 * shared by request recording, WaitForRequests and Pause. Its stop flag ends every wait and socket
 * loop, so the destructor can join all threads.
 */
#include "TestServers.h"

#include <QProcess>
#include <QStringList>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

RawConn::~RawConn() {
    Close();
}

void RawConn::Close() {
    if (FFd >= 0) {
        ::shutdown(FFd, SHUT_RDWR);
        ::close(FFd);
        FFd = -1;
    }
}

// Polls in 50 ms slices so a blocked read ends soon after the server starts stopping. It returns
// recv's count (0 when the peer closed), or -1 on a poll error or on stop.
static int ReadFd(int fd, char *buf, int n, RawServer *server) {
    while (!server->Stopping()) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r < 0)
            return -1;
        if (r == 0)
            continue;
        return int(::recv(fd, buf, size_t(n), 0));
    }
    return -1;
}

// Bytes read past the blank line are kept in FPending for the body or the next request. For
// example, when "GET / HTTP/1.1\r\n\r\nabc" arrives, the head up to the blank line is returned and
// "abc" stays pending.
QByteArray RawConn::ReadHead() {
    QByteArray head = FPending;
    FPending.clear();
    char buf[4096];
    while (head.indexOf("\r\n\r\n") < 0) {
        const int n = ReadFd(FFd, buf, sizeof buf, FServer);
        // If the peer closes or the server stops before a full head arrives, the result is empty,
        // even though some bytes were read.
        if (n <= 0)
            return QByteArray();
        head.append(buf, n);
    }
    const qsizetype end = head.indexOf("\r\n\r\n") + 4;
    FPending = head.mid(end);
    head.truncate(end);
    return head;
}

QByteArray RawConn::ReadRequest() {
    QByteArray head = ReadHead();
    if (head.isEmpty())
        return QByteArray();
    // Header names match without regard to case, and 15 is the length of "content-length:". When
    // the header repeats, the last one wins; when it is absent, only already-pending bytes become
    // the body.
    qint64 length = 0;
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("content-length:"))
            length = l.mid(15).trimmed().toLongLong();
    }
    QByteArray body = FPending;
    FPending.clear();
    char buf[65536];
    // If the peer closes early, the short body is still recorded and returned as far as it got.
    while (body.size() < length) {
        const int n = ReadFd(FFd, buf, sizeof buf, FServer);
        if (n <= 0)
            break;
        body.append(buf, n);
    }
    const QByteArray request = head + body;
    // Every request with a complete head is recorded, and WaitForRequests counts these records.
    FServer->Record(request);
    return request;
}

QByteArray RawConn::ReadSome(int n) {
    // Pending bytes are served first without touching the socket, so a call can return fewer than
    // n bytes even when more are waiting.
    if (!FPending.isEmpty()) {
        QByteArray out = FPending.left(n);
        FPending.remove(0, out.size());
        return out;
    }
    QByteArray buf(n, Qt::Uninitialized);
    const int got = ReadFd(FFd, buf.data(), n, FServer);
    if (got <= 0)
        return QByteArray();
    buf.truncate(got);
    return buf;
}

bool RawConn::Send(const QByteArray &bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; the loop resends after
        // partial writes.
        const ssize_t n =
            ::send(FFd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

void RawConn::Pause(int ms) {
    FServer->Pause(ms);
}

// Discards whatever the peer still sends. Returns true once recv reports close or error, and false
// on timeout or server stop.
bool RawConn::WaitPeerClosed(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (std::chrono::steady_clock::now() < until && !FServer->Stopping()) {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
    }
    return false;
}

RawServer::RawServer(Handler handler) : FHandler(std::move(handler)) {
    FListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free loopback port, which getsockname then reads back into
    // FPort.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(FListenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(FListenFd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(FListenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
    // Setting the flag and notifying cuts short pauses and waits. The accept thread is joined
    // before the connection threads are swapped out, so no thread can be added after the swap.
    FStop.store(true);
    FCond.notify_all();
    FAcceptThread.join();
    ::close(FListenFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(FLock);
        threads.swap(FConnThreads);
    }
    for (std::thread &t : threads)
        t.join();
}

void RawServer::AcceptLoop() {
    while (!FStop.load()) {
        pollfd p{FListenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(FListenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        // The connection is counted before its handler thread starts.
        FConnections.fetch_add(1);
        std::lock_guard<std::mutex> lk(FLock);
        FConnThreads.emplace_back([this, fd] {
            RawConn conn(this, fd);
            FHandler(conn);
        });
    }
}

void RawServer::Record(const QByteArray &request) {
    {
        std::lock_guard<std::mutex> lk(FLock);
        FRequests.push_back(request);
    }
    FCond.notify_all();
}

// True only if at least n requests were recorded within ms. Stopping ends the wait early, and the
// result is then false unless enough requests had already arrived.
bool RawServer::WaitForRequests(size_t n, int ms) {
    std::unique_lock<std::mutex> lk(FLock);
    return FCond.wait_for(lk, std::chrono::milliseconds(ms), [&] {
        return FRequests.size() >= n || FStop.load();
    }) && FRequests.size() >= n;
}

std::vector<QByteArray> RawServer::Requests() {
    std::lock_guard<std::mutex> lk(FLock);
    return FRequests;
}

void RawServer::Pause(int ms) {
    std::unique_lock<std::mutex> lk(FLock);
    // Waits on the condition variable rather than sleeping, so destruction ends the pause at once.
    FCond.wait_for(lk, std::chrono::milliseconds(ms), [this] { return FStop.load(); });
}

QString RawServer::Url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(FPort) + path;
}

QByteArray RawServer::Answer(const QByteArray &body, const QByteArray &status,
                             const QByteArray &contentType) {
    // For example, body "ok" with status "200 OK" gives an HTTP/1.0 answer with Content-Length: 2.
    return "HTTP/1.0 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QueuedAnswerServer::QueuedAnswerServer()
    : FServer([this](RawConn &conn) {
          // Each connection serves one request: read it, take the next answer, wait FDelay ms,
          // send, then close. When the peer closes without a complete request, nothing is taken
          // from the queue.
          if (conn.ReadRequest().isEmpty())
              return;
          const QByteArray answer = NextAnswer();
          FServer.Pause(FDelay.load());
          conn.Send("HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=UTF-8\r\n"
                    "Content-Length: " +
                    QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
          conn.Close();
      }) {}

void QueuedAnswerServer::QueueAnswer(const QByteArray &body) {
    std::lock_guard<std::mutex> lk(FLock);
    FQueued.push_back(body);
}

void QueuedAnswerServer::SetDefaultAnswer(const QByteArray &body) {
    std::lock_guard<std::mutex> lk(FLock);
    FDefault = body;
}

QByteArray QueuedAnswerServer::NextAnswer() {
    std::lock_guard<std::mutex> lk(FLock);
    // Queued bodies go out first in, first out; once the queue is empty, every request gets the
    // default.
    if (FQueued.empty())
        return FDefault;
    QByteArray answer = FQueued.front();
    FQueued.pop_front();
    return answer;
}

TestCertificate MakeTestCertificate(const QString &dir) {
    TestCertificate c;
    c.CertFile = dir + QStringLiteral("/cert.pem");
    c.KeyFile = dir + QStringLiteral("/key.pem");
    QProcess p;
    // The key and certificate are written into dir. The subjectAltName makes the certificate match
    // both localhost and 127.0.0.1.
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), c.KeyFile, QStringLiteral("-out"), c.CertFile,
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    // Ok only if openssl finished within 30 s, exited normally and returned code 0.
    c.Ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return c;
}

struct TlsServer::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
};

TlsServer::TlsServer(const QString &certFile, const QString &keyFile) : FImpl(new Impl) {
    FImpl->server = std::make_unique<httplib::SSLServer>(certFile.toLocal8Bit().constData(),
                                                         keyFile.toLocal8Bit().constData());
    // With an unusable certificate or key, no route is added, no port is bound and no thread is
    // started, so the destructor skips stop.
    if (!FImpl->server->is_valid())
        return;
    FImpl->server->Get("/hello", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("hello tls", "text/plain; charset=UTF-8");
    });
    // Multipart bodies are parsed by the server: the answer names each part
    // and the size of its content ("a:1 f:50000").
    FImpl->server->Post("/sink", [](const httplib::Request &, httplib::Response &res,
                                    const httplib::ContentReader &reader) {
        std::vector<std::pair<std::string, size_t>> parts;
        // The first callback runs once for each part's header and opens a new entry; the second
        // adds each content chunk's size to the latest part.
        reader(
            [&](const httplib::MultipartFormData &file) {
                parts.emplace_back(file.name, 0);
                return true;
            },
            [&](const char *, size_t n) {
                if (!parts.empty())
                    parts.back().second += n;
                return true;
            });
        std::string out;
        for (const auto &p : parts)
            out += (out.empty() ? "" : " ") + p.first + ":" + std::to_string(p.second);
        res.set_content(out, "text/plain");
    });
    // Listening runs on its own thread only when binding to a free port succeeded.
    FPort = FImpl->server->bind_to_any_port("127.0.0.1");
    if (FPort > 0)
        FImpl->thread = std::thread([this] { FImpl->server->listen_after_bind(); });
}

TlsServer::~TlsServer() {
    // Stops and joins only when the listen thread was started.
    if (FImpl->thread.joinable()) {
        FImpl->server->stop();
        FImpl->thread.join();
    }
}
