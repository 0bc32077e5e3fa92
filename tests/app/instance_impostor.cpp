// Test helper: another local user posing as a running instance. It holds the
// lock file and listens on the socket it is given, answers "Rq GetAppID" with
// the given id and every other request with 0, and records each request it
// hears as a "name|text" line. Prints "ready" once listening. With STEP it
// also answers "Rq GetStep" with that step, as a running wizard would.
// Usage: instance_impostor LOCKFILE SOCKET APPID RECORDFILE [STEP]

#include "framework/RqInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QVariant>
#include <QtEndian>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5 && args.size() != 6)
        return 2;
    const int step = args.size() == 6 ? args.at(5).toInt() : 0;
    QLockFile lock(args.at(1));
    if (!lock.tryLock(0))
        return 3;
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    QLocalServer::removeServer(args.at(2));
    if (!server.listen(args.at(2)))
        return 4;
    const int appId = args.at(3).toInt();
    QFile record(args.at(4));
    if (!record.open(QIODevice::Append))
        return 5;

    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&, socket] {
                QByteArray buf = socket->property("buf").toByteArray() + socket->readAll();
                while (buf.size() >= 4) {
                    const quint32 len = qFromBigEndian<quint32>(buf.constData());
                    if (buf.size() < qsizetype(4 + len))
                        break;
                    const auto request = RqDecodeRequest(buf.mid(4, len));
                    buf.remove(0, 4 + len);
                    if (!request)
                        continue;
                    record.write((request->Name + u'|' + request->Text + u'\n').toUtf8());
                    record.flush();
                    int result = 0;
                    if (request->Name == QString::fromUtf16(RqMsg::GetAppID))
                        result = appId;
                    else if (request->Name == QString::fromUtf16(RqMsg::GetStep))
                        result = step;
                    const QByteArray payload = RqEncodeAnswer(true, {result, {}});
                    QByteArray frame(4, '\0');
                    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
                    socket->write(frame + payload);
                    socket->flush();
                }
                socket->setProperty("buf", buf);
            });
        }
    });
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
