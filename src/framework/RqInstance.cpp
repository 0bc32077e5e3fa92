#include "framework/RqInstance.h"

#include "framework/RqDebugLog.h"
#include "framework/RqOwnership.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

QByteArray Frame(const QByteArray &payload) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out + payload;
}

// Takes one whole frame off the front of buf; nullopt while incomplete.
// Sets tooBig when the announced size is beyond the limit.
std::optional<QByteArray> TakeFrame(QByteArray &buf, bool &tooBig) {
    tooBig = false;
    if (buf.size() < 4)
        return std::nullopt;
    const quint32 len = qFromBigEndian<quint32>(buf.constData());
    if (len > kRqInstanceMaxFrame) {
        tooBig = true;
        return std::nullopt;
    }
    if (buf.size() < qsizetype(4 + len))
        return std::nullopt;
    QByteArray payload = buf.mid(4, len);
    buf.remove(0, 4 + len);
    return payload;
}

// The user id of the process at the other end of a local socket; nothing when
// it cannot be told.
std::optional<uid_t> PeerUid(qintptr fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        len != sizeof(cred))
        return std::nullopt;
    return cred.uid;
}

bool PeerIsThisUser(qintptr fd) {
    const auto uid = PeerUid(fd);
    if (uid && *uid == ::geteuid())
        return true;
    RqDebugLog::Log(u"RqInstance"_s,
                    u"Refused a peer of user "_s + (uid ? QString::number(*uid) : u"(unknown)"_s));
    return false;
}

// Longest socket file name below the channel's folder: the stem with the
// largest user id, "-", the largest process id and ".sock".
constexpr int kLongestSocketName = 3 + 16 + 1 + 10 + 1 + 10 + 5;
// A socket path holds at most this many bytes (sockaddr_un without its end).
constexpr int kSocketPathMax = int(sizeof(sockaddr_un::sun_path)) - 1;

// Whether folder (made here if `make` and missing) can hold the channel:
// a real folder (not a link) of this user that nobody else may enter, on a
// way nobody else can change, short enough for socket paths. Says why not.
std::optional<QString> ChannelFolderProblem(const QString &folder, bool make) {
    const QByteArray path = QFile::encodeName(folder);
    if (path.size() + 1 + kLongestSocketName > kSocketPathMax)
        return u"too long for a socket path"_s;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT || !make)
            return u"not there"_s;
        // Made only where nobody else could take it over.
        if (auto problem = RqOwnership::OtherUserCanChangeAbove(folder))
            return problem;
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return u"cannot be made"_s;
        if (::lstat(path.constData(), &st) != 0)
            return u"cannot be made"_s;
    }
    if (!S_ISDIR(st.st_mode))
        return u"not a folder (a link or a file)"_s;
    if (st.st_uid != ::geteuid())
        return u"belongs to user "_s + QString::number(st.st_uid);
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return u"other users may enter it"_s;
    return RqOwnership::OtherUserCanChange(folder);
}

// A host name fit for a file name, so a home shared by several machines gives
// each machine its own folder (an instance is only reachable on its own).
QString HostWord() {
    QString host = QSysInfo::machineHostName().left(24);
    for (QChar &c : host)
        if (!c.isLetterOrNumber() && c != u'-' && c != u'.')
            c = u'_';
    return host.isEmpty() ? u"host"_s : host;
}

} // namespace

QByteArray RqEncodeRequest(const TRqInstanceRequest &request) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << request.Name << request.Target << request.Text;
    return payload;
}

std::optional<TRqInstanceRequest> RqDecodeRequest(const QByteArray &payload) {
    QDataStream in(payload);
    in.setVersion(kStreamVersion);
    TRqInstanceRequest r;
    in >> r.Name >> r.Target >> r.Text;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return r;
}

QByteArray RqEncodeAnswer(bool handled, const TRqInstanceAnswer &answer) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << handled << qint32(answer.Result) << answer.Text;
    return payload;
}

std::optional<std::pair<bool, TRqInstanceAnswer>> RqDecodeAnswer(const QByteArray &payload) {
    QDataStream in(payload);
    in.setVersion(kStreamVersion);
    bool handled = false;
    qint32 result = 0;
    TRqInstanceAnswer a;
    in >> handled >> result >> a.Text;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    a.Result = result;
    return std::make_pair(handled, a);
}

// ---------------------------------------------------------------------------
// TRqInstanceNames

TRqInstanceNames::TRqInstanceNames(const QString &appGuid, const QString &folder)
    : FFolder(folder.isEmpty() ? DefaultFolder() : folder) {
    // Socket paths are limited to about 100 bytes, so the GUID is hashed.
    const QByteArray hash =
        QCryptographicHash::hash(appGuid.trimmed().toUpper().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    FStem = u"rq-"_s + QString::fromLatin1(hash) + u'-' + QString::number(::getuid());
    if (!FFolder.isEmpty() && !FFolder.endsWith(u'/'))
        FFolder += u'/';
}

QStringList TRqInstanceNames::FolderCandidates() {
    // Every start of a user walks the same list, so it reaches the same
    // folder. $XDG_RUNTIME_DIR is only used, never made; the others are made
    // by this program, private to the user.
    QStringList out;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/'))
        out << QDir::cleanPath(runtime);
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!cache.startsWith(u'/')) {
        const QString home = qEnvironmentVariable("HOME");
        cache = home.startsWith(u'/') ? home + u"/.cache"_s : QString();
    }
    if (!cache.isEmpty())
        out << QDir::cleanPath(cache) + u"/rq-instance-"_s + HostWord();
    // In the shared temporary folder another user may have taken a name
    // first; the next one is tried then.
    const QString temp =
        QDir::cleanPath(QDir::tempPath()) + u"/rq-instance-"_s + QString::number(::geteuid());
    out << temp;
    for (int i = 1; i <= 9; ++i)
        out << temp + u'-' + QString::number(i);
    return out;
}

QString TRqInstanceNames::DefaultFolder() {
    // Never a folder another user could own, enter or write: there the names
    // are easy to guess, and another user could hold the lock and listen
    // first, so a start would end and hand its files to them.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    for (const QString &candidate : FolderCandidates()) {
        const bool make = candidate != QDir::cleanPath(runtime);
        const std::optional<QString> problem = ChannelFolderProblem(candidate, make);
        if (!problem)
            return candidate;
        RqDebugLog::Log(u"RqInstance"_s,
                        u"Channel folder "_s + candidate + u" not used: "_s + *problem);
    }
    RqDebugLog::Log(u"RqInstance"_s, u"No private folder for the instance channel"_s);
    return {};
}

QString TRqInstanceNames::LockFile() const {
    return FFolder.isEmpty() ? QString() : FFolder + FStem + u".lock"_s;
}

QString TRqInstanceNames::PrimarySocket() const {
    return FFolder.isEmpty() ? QString() : FFolder + FStem + u".sock"_s;
}

QString TRqInstanceNames::ExtraSocket(qint64 pid) const {
    return FFolder.isEmpty() ? QString()
                             : FFolder + FStem + u'-' + QString::number(pid) + u".sock"_s;
}

QStringList TRqInstanceNames::ExistingSockets() const {
    QStringList out;
    if (FFolder.isEmpty())
        return out;
    if (QFileInfo::exists(PrimarySocket()))
        out << PrimarySocket();
    const QStringList extras =
        QDir(FFolder).entryList({FStem + u"-*.sock"_s}, QDir::System | QDir::Files, QDir::Name);
    for (const QString &name : extras)
        out << FFolder + name;
    return out;
}

// ---------------------------------------------------------------------------
// TRqInstanceLock

TRqInstanceLock::TRqInstanceLock(const TRqInstanceNames &names)
    : FLock(std::make_unique<QLockFile>(names.LockFile())) {
    // Age alone never makes the lock stale (a program may run for weeks);
    // a lock whose process is gone is stale at once.
    FLock->setStaleLockTime(0);
}

TRqInstanceLock::~TRqInstanceLock() = default;

TRqInstanceLock::Result TRqInstanceLock::TryAcquire() {
    if (FLock->fileName().isEmpty())
        return Result::Failed; // no private folder: behave as the only instance
    QDir().mkpath(QFileInfo(FLock->fileName()).absolutePath());
    if (FLock->tryLock(0))
        return Result::Acquired;
    if (FLock->error() == QLockFile::LockFailedError) {
        // tryLock removes a stale lock only when it can prove it stale; ask
        // once more explicitly so a killed instance never blocks a start.
        if (FLock->removeStaleLockFile() && FLock->tryLock(0))
            return Result::Acquired;
        if (FLock->error() == QLockFile::LockFailedError)
            return Result::HeldByOther;
    }
    return Result::Failed;
}

void TRqInstanceLock::Release() {
    FLock->unlock();
}

// ---------------------------------------------------------------------------
// TRqInstanceServer

TRqInstanceServer::TRqInstanceServer(const TRqInstanceNames &names, QObject *parent)
    : QObject(parent), FNames(names) {}

TRqInstanceServer::~TRqInstanceServer() {
    if (FServer)
        FServer->close();
}

bool TRqInstanceServer::Listen(bool primary) {
    if (FNames.Folder().isEmpty())
        return false;
    delete FServer;
    FServer = new QLocalServer(this);
    // Only this user may connect.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TRqInstanceServer::OnNewConnection);
    QDir().mkpath(FNames.Folder());

    // listen() puts its socket in place by renaming, so it would silently
    // replace another instance's socket: whether the name is free is decided
    // here, before listening.
    const QString primaryName = FNames.PrimarySocket();
    // Two instances without the lock (several allowed, or the lock could not
    // be made) starting together would both find the name free and the later
    // would replace the earlier's socket; deciding and listening under a short
    // lock of its own keeps each reachable.
    QLockFile naming(primaryName + u".naming"_s);
    naming.setStaleLockTime(0);
    if (!primary && !naming.tryLock(5000))
        RqDebugLog::Log(u"RqInstance"_s, u"Socket naming lock not had; going on"_s);
    bool primaryFree = primary; // holding the lock: any socket there is stale
    if (!primaryFree) {
        QLocalSocket probe;
        probe.connectToServer(primaryName);
        primaryFree = !probe.waitForConnected(1000);
    }
    if (primaryFree) {
        QLocalServer::removeServer(primaryName);
        if (FServer->listen(primaryName))
            return true;
    }
    const QString extra = FNames.ExtraSocket(QCoreApplication::applicationPid());
    QLocalServer::removeServer(extra);
    if (FServer->listen(extra))
        return true;
    RqDebugLog::Log(u"RqInstance"_s, u"Cannot listen: "_s + FServer->errorString());
    return false;
}

QString TRqInstanceServer::SocketName() const {
    return FServer && FServer->isListening() ? FServer->fullServerName() : QString();
}

void TRqInstanceServer::SetHandler(const QString &name, Handler handler) {
    FHandlers[name] = std::move(handler);
}

void TRqInstanceServer::RemoveHandler(const QString &name) {
    FHandlers.erase(name);
}

bool TRqInstanceServer::HasHandler(const QString &name) const {
    return FHandlers.count(name) != 0;
}

TRqInstanceServer::Handler TRqInstanceServer::HandlerOf(const QString &name) const {
    const auto it = FHandlers.find(name);
    return it == FHandlers.end() ? Handler() : it->second;
}

void TRqInstanceServer::OnNewConnection() {
    while (QLocalSocket *socket = FServer->nextPendingConnection()) {
        // The socket's folder keeps other users out; the peer's user id is
        // checked as well, so a copied or opened-up socket still is.
        if (!PeerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void TRqInstanceServer::OnReadyRead(QLocalSocket *socket) {
    QByteArray buf = socket->property("rqBuffer").toByteArray() + socket->readAll();
    for (;;) {
        bool tooBig = false;
        const std::optional<QByteArray> payload = TakeFrame(buf, tooBig);
        if (tooBig) {
            socket->abort();
            return;
        }
        if (!payload)
            break;
        const std::optional<TRqInstanceRequest> request = RqDecodeRequest(*payload);
        if (!request) {
            socket->abort();
            return;
        }
        bool handled = false;
        TRqInstanceAnswer answer;
        const auto it = FHandlers.find(request->Name);
        if (it != FHandlers.end() && it->second) {
            try {
                answer = it->second(*request);
                handled = true;
            } catch (const std::exception &e) {
                RqDebugLog::Log(u"RqInstance"_s,
                                request->Name + u" failed: "_s + QString::fromUtf8(e.what()));
            }
        }
        socket->write(Frame(RqEncodeAnswer(handled, answer)));
        socket->flush();
        if (OnRequest)
            OnRequest(*request, answer);
    }
    socket->setProperty("rqBuffer", buf);
}

// ---------------------------------------------------------------------------
// TRqInstanceClient

TRqInstanceClient::TRqInstanceClient(const TRqInstanceNames &names, int timeoutMs)
    : FNames(names), FTimeoutMs(timeoutMs) {}

std::optional<TRqInstanceAnswer> TRqInstanceClient::Send(const QString &socketName,
                                                         const TRqInstanceRequest &request) const {
    QDeadlineTimer deadline(FTimeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return std::nullopt;
    // Only an instance of this same user hears the request.
    if (!PeerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return std::nullopt;
    }
    socket.write(Frame(RqEncodeRequest(request)));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return std::nullopt;
    QByteArray buf;
    for (;;) {
        buf += socket.readAll();
        bool tooBig = false;
        if (const auto payload = TakeFrame(buf, tooBig)) {
            socket.disconnectFromServer();
            const auto decoded = RqDecodeAnswer(*payload);
            if (!decoded || !decoded->first)
                return std::nullopt;
            return decoded->second;
        }
        if (tooBig || deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState)
            return std::nullopt;
        if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))) &&
            socket.bytesAvailable() == 0 && deadline.hasExpired())
            return std::nullopt;
    }
}

std::optional<TRqInstanceAnswer> TRqInstanceClient::Send(const QString &socketName,
                                                         const QString &name, const QString &text,
                                                         const QString &target) const {
    return Send(socketName, TRqInstanceRequest{name, target, text});
}

std::optional<QString> TRqInstanceClient::FindRunning(int appId) const {
    for (const QString &socket : FNames.ExistingSockets()) {
        const auto answer = Send(socket, QString::fromUtf16(RqMsg::GetAppID));
        if (answer && answer->Result == appId)
            return socket;
    }
    return std::nullopt;
}

QStringList TRqInstanceClient::FindAllRunning(int appId) const {
    QStringList out;
    for (const QString &socket : FNames.ExistingSockets()) {
        const auto answer = Send(socket, QString::fromUtf16(RqMsg::GetAppID));
        if (answer && answer->Result == appId)
            out << socket;
    }
    return out;
}
