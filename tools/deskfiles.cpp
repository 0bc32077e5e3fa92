// Writes the system-wide desktop integration files for a package into a
// folder laid out like <prefix>/share:
//   deskfiles OUTDIR [PROGRAM]
// They come from the same code as a user's own files (same names, same
// content for the program "lumafinch" on the PATH), so with both installed a
// file manager shows each action once.

#include "app/uInstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fputs("usage: deskfiles OUTDIR [PROGRAM]\n", stderr);
        return 2;
    }
    const QString out = args.at(1);
    const QString program = args.size() == 3 ? args.at(2) : u"lumafinch"_s;
    for (const TDesktopFile &file : DesktopFiles(program, true)) {
        const QString path = out + u'/' + file.Path;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(file.Content) != file.Content.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
