// Handing many files to a running instance: a second start with "-pic" and
// 5,000 photo paths while the program runs, timed from that start until it has
// ended (the running instance has listed every file by then: the hand-over is
// answered once the page has added them).
//
//   bench_handover [--count N] [--program PATH]
//
// Prints: files=N handover_ms=... listed=N

#include "framework/RqInstance.h"
#include "framework/RqSettings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int count = 5000;
    QString program = QStringLiteral(LUMAFINCH_BIN_DIR) + u"/lumafinch"_s;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == u"--count"_s)
            count = args.at(i + 1).toInt();
        else if (args.at(i) == u"--program"_s)
            program = args.at(i + 1);
    }

    QTemporaryDir root;
    for (const char *d : {"home", "data", "run", "cache", "config", "photos"})
        QDir().mkpath(root.filePath(QString::fromLatin1(d)));
    QFile(root.filePath(u"run"_s))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, root.filePath(u"home"_s));
    env.insert(u"XDG_DATA_HOME"_s, root.filePath(u"data"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, root.filePath(u"run"_s));
    env.insert(u"XDG_CACHE_HOME"_s, root.filePath(u"cache"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config"_s));
    env.insert(u"LUMAFINCH_ALLUSERS_DIR"_s, root.filePath(u"no-all-users"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);

    // Small photos: the hand-over is timed, not the pictures.
    QByteArray jpeg;
    {
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QFile f(root.filePath(u"photos/0.jpg"_s));
        f.open(QIODevice::WriteOnly);
        img.save(&f, "JPG");
    }
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString p = root.filePath(u"photos/IMG_%1.jpg"_s.arg(i, 5, 10, QChar(u'0')));
        QFile::copy(root.filePath(u"photos/0.jpg"_s), p);
        paths << p;
    }

    const TRqIniFile shipped(QFileInfo(program).absolutePath() + u"/const.dat"_s);
    const int appId = shipped.ReadInteger(u"setting"_s, u"App.ID"_s, 0);
    const TRqInstanceNames names(shipped.ReadString(u"setting"_s, u"App.GUID"_s),
                                 root.filePath(u"run"_s));
    const TRqInstanceClient client(names, 5000);

    QProcess first;
    first.setProcessEnvironment(env);
    // Its debug log goes to a file: a pipe nobody reads while the second start
    // is timed would stop it at its first long line.
    const QString logFile = root.filePath(u"first.log"_s);
    first.setStandardErrorFile(logFile);
    first.start(program, {u"-d"_s});
    std::optional<QString> socket;
    QDeadlineTimer ready(60000);
    while (!ready.hasExpired()) {
        socket = client.FindRunning(appId);
        if (socket && client.Send(*socket, QString::fromUtf16(RqMsg::GetStep)))
            break;
        QThread::msleep(50);
    }
    if (!socket) {
        std::fprintf(stderr, "the first start did not answer\n");
        return 1;
    }

    QProcess second;
    second.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    second.start(program, QStringList{u"-pic"_s} + paths);
    second.waitForFinished(600000);
    const qint64 ms = t.elapsed();

    // What the running instance lists now, from its debug log's last line.
    QByteArray log;
    QDeadlineTimer logged(10000);
    qsizetype listed = -1;
    while (!logged.hasExpired()) {
        QThread::msleep(200);
        QFile f(logFile);
        if (f.open(QIODevice::ReadOnly))
            log = f.readAll();
        const qsizetype at = log.lastIndexOf("Photo page lists: ");
        const qsizetype end = at < 0 ? -1 : log.indexOf('\n', at);
        if (end > at) {
            listed = log.mid(at, end - at).count(" | ") + 1;
            if (listed >= count)
                break;
        }
    }
    client.Send(*socket, QString::fromUtf16(RqMsg::CloseApp));
    first.waitForFinished(10000);
    std::printf("files=%d handover_ms=%lld listed=%lld\n", count, static_cast<long long>(ms),
                static_cast<long long>(listed));
    return listed == count ? 0 : 1;
}
