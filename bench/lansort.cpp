// Sorting a large language table as lansort does it: load, sort, save.
// Makes a table of N window sections (20000 unless given) with a few entries
// each, in reverse order and with repeated keys and lines, then times it.
//
//   bench_lansort [sections] [--runs N]
//
// Ends with one line of key=value figures (milliseconds, best of the runs).

#include "framework/RqMultiLangLan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    int runs = 3;
    if (const qsizetype i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size()) {
        runs = std::max(1, args.at(i + 1).toInt());
        args.remove(i, 2);
    }
    const int sections = args.isEmpty() ? 20000 : std::max(1, args.front().toInt());

    QString text = QStringLiteral("[AppRes]\r\nAppName=Bench\r\n");
    for (int i = sections - 1; i >= 0; --i) {
        const QString n = QString::number(i);
        text += QStringLiteral("[TfrmWindow") + n + QStringLiteral("]\r\n");
        text += QStringLiteral("lblZ.Caption=Last ") + n + QStringLiteral("\r\n");
        text += QStringLiteral("btnOk.Caption=&Ok\r\nBTNOK.Caption=&OK\r\n");
        text += QStringLiteral("a note without a value\r\na note without a value\r\n");
        text += QStringLiteral("cbbList.Items=One<BR>Two<BR>\r\n");
    }

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.lan"));
    qint64 bestLoad = -1, bestSave = -1;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        TRqMultiLangLan table;
        table.LoadFromString(text);
        const qint64 load = clock.elapsed();
        table.SaveToFile(out); // sorts first
        const qint64 save = clock.elapsed() - load;
        bestLoad = bestLoad < 0 ? load : std::min(bestLoad, load);
        bestSave = bestSave < 0 ? save : std::min(bestSave, save);
    }
    std::printf("sections=%d runs=%d load_ms=%lld sort_save_ms=%lld total_ms=%lld\n", sections,
                runs, static_cast<long long>(bestLoad), static_cast<long long>(bestSave),
                static_cast<long long>(bestLoad + bestSave));
    return 0;
}
