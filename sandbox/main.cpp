// lumafinch-sandbox: serves the local stand-in for Facebook until stopped.
//   lumafinch-sandbox [--port N] [--data DIR] [--profile FILE] [--settings INI [--real-data]]
// Prints the base address on the first line of standard output. --profile writes the
// settings a program needs to use the service as Key=Value lines; --settings merges them
// into section [setting] of an INI file (for example the setting.dat of a private data
// folder). The secret of the control addresses is in the file "secret" of the data folder.

#include "FacebookSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

int Usage(const char *self) {
    std::fprintf(stderr,
                 "usage: %s [--port N] [--data DIR] [--profile FILE] [--settings INI "
                 "[--real-data]]\n"
                 "  --port N        listen on 127.0.0.1:N (default: a free port)\n"
                 "  --data DIR      keep what arrives in DIR (default: a folder in the user's "
                 "data location); DIR/secret holds the secret of the control addresses\n"
                 "  --profile FILE  write the program settings for this service to FILE\n"
                 "  --settings INI  merge those settings into section [setting] of INI, which "
                 "must not be in the program's real data folder\n"
                 "  --real-data     allow --settings to change the program's real data folder "
                 "(its accounts would then talk to the sandbox)\n",
                 self);
    return 2;
}

// The program's data folders of this user (per user and machine-wide), where its real
// settings and saved accounts live, named by the folder word of the const.dat beside this
// program or the shipped word.
std::vector<fs::path> RealDataFolders() {
    std::vector<QString> words{QStringLiteral("LumafinchForFacebook")};
    const QString constDat = QCoreApplication::applicationDirPath() + QStringLiteral("/const.dat");
    if (QFileInfo::exists(constDat)) {
        const QString word = QSettings(constDat, QSettings::IniFormat)
                                 .value(QStringLiteral("setting/App.ConfigPath"))
                                 .toString();
        if (!word.isEmpty())
            words.push_back(word);
    }
    std::vector<QString> bases{
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        qEnvironmentVariable("HOME") + QStringLiteral("/.local/share"),
        qEnvironmentVariableIsEmpty("LUMAFINCH_ALLUSERS_DIR")
            ? QStringLiteral("/var/lib")
            : qEnvironmentVariable("LUMAFINCH_ALLUSERS_DIR")};
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        bases.push_back(QString::fromLocal8Bit(pw->pw_dir) + QStringLiteral("/.local/share"));
    std::vector<fs::path> out;
    for (const QString &base : bases)
        for (const QString &word : words)
            if (!base.isEmpty())
                out.push_back(fs::path(QString(base + u'/' + word).toStdString()));
    return out;
}

// Whether the file lies in (or below) one of those folders, links resolved.
bool InRealDataFolder(const std::string &file) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(file, ec), ec);
    for (const fs::path &folder : RealDataFolders()) {
        const fs::path real = fs::weakly_canonical(folder, ec);
        auto t = target.begin();
        bool inside = true;
        for (auto f = real.begin(); f != real.end(); ++f, ++t) {
            if (f->empty())
                continue; // a trailing separator
            if (t == target.end() || *t != *f) {
                inside = false;
                break;
            }
        }
        if (inside)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    // Qt is used only to encode the stand-in pictures; no event loop runs.
    QCoreApplication app(argc, argv);
    int port = 0;
    std::string dataDir, profilePath, settingsPath;
    bool realData = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *value = nullptr;
        if (arg == "--port" && (value = next())) {
            char *end = nullptr;
            const long n = std::strtol(value, &end, 10);
            if (*end != '\0' || n < 0 || n > 65535) {
                std::fprintf(stderr, "%s: bad port '%s'\n", argv[0], value);
                return 2;
            }
            port = int(n);
        } else if (arg == "--data" && (value = next())) {
            dataDir = value;
        } else if (arg == "--profile" && (value = next())) {
            profilePath = value;
        } else if (arg == "--settings" && (value = next())) {
            settingsPath = value;
        } else if (arg == "--real-data") {
            realData = true;
        } else {
            return Usage(argv[0]);
        }
    }
    if (dataDir.empty()) {
        dataDir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                      .filePath(QStringLiteral("lumafinch-sandbox"))
                      .toStdString();
    }

    if (!settingsPath.empty() && !realData && InRealDataFolder(settingsPath)) {
        std::fprintf(stderr,
                     "%s: %s is in the program's real data folder; its saved accounts would "
                     "talk to the sandbox. Use a private data folder (scripts/run does), or "
                     "add --real-data if that is really meant.\n",
                     argv[0], settingsPath.c_str());
        return 2;
    }

    sandbox::FacebookSandbox service(dataDir);
    if (!service.Start(port)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], service.ErrorText().c_str());
        return 1;
    }
    if (!profilePath.empty()) {
        std::ofstream out(profilePath, std::ios::binary | std::ios::trunc);
        out << service.ProfileText();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], profilePath.c_str());
            return 1;
        }
    }
    if (!settingsPath.empty() && !sandbox::MergeSettings(settingsPath, service.ProfileText())) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], settingsPath.c_str());
        return 1;
    }
    std::cout << service.BaseURL() << std::endl;
    std::fprintf(stderr, "data folder: %s\ncontrol secret: %s\naccounts:", dataDir.c_str(),
                 service.SecretFile().c_str());
    for (const sandbox::Account &a : service.Accounts())
        std::fprintf(stderr, " %s", a.email.c_str());
    std::fprintf(stderr, "\nstop with Ctrl+C\n");

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!gStop && service.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    service.Stop();
    return 0;
}
