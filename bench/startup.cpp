// Start-up time: from starting the process to the first paint of its main
// window, for the program and for a bare Qt window, under the running X
// server (run it with xvfb-run -a). They are measured in interleaved pairs
// (program, bare, ...), each side started as often as it takes to last a
// second or more; the median of the pairs' ratios counts, its spread is
// printed.
//
//   bench_startup [PAIRS]     (at least 7)
//
// Last line: startup_ms=... bare_ms=... ratio=... (ms per start, medians)

#include "PairedRatio.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char kPaintedLine[] = "first-paint";

// The bare window: what any Qt program costs before it does anything.
int RunBare(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Bare window"), &window));
    window.resize(640, 480);
    struct Watcher : QObject {
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint && !done) {
                done = true;
                QTimer::singleShot(0, [] {
                    std::printf("%s\n", kPaintedLine);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            }
            return false;
        }
        bool done = false;
    } watcher;
    window.installEventFilter(&watcher);
    window.show();
    return app.exec();
}

// Milliseconds from starting program until it reports its first paint; -1
// when it does not within 60 s.
double TimeToFirstPaint(const QString &program, const QStringList &args,
                        const QProcessEnvironment &env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(program);
    p.setArguments(args);
    QElapsedTimer clock;
    clock.start();
    p.start();
    QByteArray out;
    while (clock.elapsed() < 60000) {
        p.waitForReadyRead(5);
        out += p.readAllStandardOutput();
        if (out.contains(kPaintedLine))
            break;
        if (p.state() == QProcess::NotRunning)
            return -1;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    return out.contains(kPaintedLine) ? ms : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && qstrcmp(argv[1], "--bare") == 0)
        return RunBare(argc, argv);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(bench::kMinPairs, atoi(argv[1])) : bench::kMinPairs;
    const QString self = QCoreApplication::applicationFilePath();
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/lumafinch");

    // The program runs with settings of its own, thrown away afterwards.
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("run")));
    QFile(dir.filePath(QStringLiteral("run")))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("LUMAFINCH_ALLUSERS_DIR"),
               dir.filePath(QStringLiteral("blocked/lib")));
    env.insert(QStringLiteral("LUMAFINCH_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));

    std::vector<double> program_ms, bare_ms;
    bool failed = false;
    auto program_run = [&]() -> double {
        const double a = TimeToFirstPaint(program, {}, env);
        failed = failed || a < 0;
        if (a >= 0)
            program_ms.push_back(a);
        return a < 0 ? -1 : a / 1000;
    };
    auto bare_run = [&]() -> double {
        const double b = TimeToFirstPaint(self, {QStringLiteral("--bare")}, env);
        failed = failed || b < 0;
        if (b >= 0)
            bare_ms.push_back(b);
        return b < 0 ? -1 : b / 1000;
    };
    const bench::PairResult r =
        bench::RunPairs("startup", runs, program_run, bare_run,
                        [](double p, double b) { return b > 0 ? p / b : 0; });
    if (failed || !r.ok) {
        std::fprintf(stderr, "a window did not paint (is an X server running?)\n");
        return 1;
    }
    const double s = Median(program_ms);
    const double b = Median(bare_ms);
    std::printf("startup_ms=%.0f bare_ms=%.0f ratio=%.2f spread=%.2f-%.2f\n", s, b, r.median, r.lo,
                r.hi);
    return 0;
}
