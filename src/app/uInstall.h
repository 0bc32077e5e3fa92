#pragma once

// Desktop integration and the hand-over of files to a running instance.
//
// The start-up routine runs before the single-instance check. With "install"
// it writes this user's desktop integration (a desktop entry with two
// actions, the icon, and actions for the common file managers), with
// "uninstall" it removes exactly that, and otherwise it hands "pic"/"video"
// files to the page of an instance that is already running.
//
// Every action starts the program as "<program> -pic <paths...>" or
// "<program> -video <paths...>". The packaged, system-wide files are made by
// the same code (see DesktopFiles), so per-user and packaged files carry the
// same names and a file manager shows each action once.

#include "app/AppShared.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TDornFBUMainForm;
class TRqInstanceServer;

namespace RqMsg {
// Sent by a start whose files the running instance could not take (it is on a
// step that takes no files); the text holds the paths, one per line. The
// running instance says so, so the files are not dropped without a word.
inline constexpr char16_t FilesNotTaken[] = u"Rq FilesNotTaken";
} // namespace RqMsg

// ---------------------------------------------------------------- files

// Where one integration file lives.
enum class TDesktopBase {
    Data,   // $XDG_DATA_HOME (per user) or <prefix>/share (packaged)
    Config, // $XDG_CONFIG_HOME (per user only)
};

struct TDesktopFile {
    TDesktopBase Base = TDesktopBase::Data;
    QString Path; // relative to its base
    QByteArray Content;
    bool Executable = false;
    // The Thunar actions file: ours are merged into the user's own actions.
    bool ThunarActions = false;
};

// The integration files for a program started as `program` (a name found on
// the PATH, or an absolute path). systemWide: only files that file managers
// also read from system folders (no Nautilus scripts, no Thunar actions).
// Icons are not included (see DesktopIconFiles).
std::vector<TDesktopFile> DesktopFiles(const QString &program, bool systemWide);

// The icon files, by path relative to the data base
// ("icons/hicolor/48x48/apps/lumafinch.png"), read from the icon folder
// shipped beside the program ("res/icons/hicolor").
std::vector<TDesktopFile> DesktopIconFiles(const QString &shippedIconFolder);

// The folders the per-user files go to.
struct TDesktopPlaces {
    QString DataHome;       // $XDG_DATA_HOME, else ~/.local/share
    QString ConfigHome;     // $XDG_CONFIG_HOME, else ~/.config
    QStringList ConfigDirs; // $XDG_CONFIG_DIRS, else /etc/xdg
    static TDesktopPlaces ForThisUser();
};

// How actions start this program: "lumafinch" when that name on the PATH is
// this very program (an installed copy), else the program's absolute path.
QString DesktopProgramCommand();

// What an install or uninstall did, by absolute path.
struct TDesktopReport {
    QStringList Written;   // made or changed
    QStringList Unchanged; // already as they should be
    QStringList Removed;
    QStringList Kept;   // a file of the same name that is not ours, left alone
    QStringList Errors; // what could not be done, with the reason
    bool Ok() const { return Errors.isEmpty(); }
};

// Writes the per-user integration. Files whose content is already right are
// not written again; a file of the same name that is not ours is kept.
TDesktopReport InstallDesktopIntegration(const TDesktopPlaces &places, const QString &program,
                                         const QString &shippedIconFolder);
// Removes what InstallDesktopIntegration writes, and nothing else: our files
// (recognised by their content) and our Thunar actions. Files an earlier
// version wrote under other names (the desktop entry "lumafinch.desktop") go
// too, on install as on uninstall.
TDesktopReport UninstallDesktopIntegration(const TDesktopPlaces &places);

// The Thunar actions file with our actions in place of any earlier ones of
// ours, everything else kept byte for byte. base: the user's file, or when
// there is none the system's default actions (Thunar reads those only while
// the user has no file of their own). nullopt when base is not an actions
// file we can safely change.
std::optional<QByteArray> ThunarWithOurActions(const QByteArray &base, const QByteArray &ours);
// The same file without our actions; nullopt as above.
std::optional<QByteArray> ThunarWithoutOurActions(const QByteArray &file);

// ---------------------------------------------------------------- start-up

// The start-up routine given to the run procedure: true when the program is
// to go on starting.
bool InstallStartup();
// Whether the last InstallStartup failed (install or uninstall with errors),
// for the process's exit code.
bool InstallStartupFailed();

// The hand-over of params ("pic"/"video" and paths) to the instance listening
// on socket (nullopt: none runs). Returns true when this process is to go on
// starting (nothing could be handed over), false when the files were taken.
bool HandOverFiles(const QStringList &params, const std::optional<QString> &socket);

// How files go to a page in hand-over messages: (first index, count) of each
// message, each holding at most about maxChars characters (the channel's
// frames are limited), in order.
std::vector<std::pair<qsizetype, qsizetype>> HandOverBatches(const QStringList &files,
                                                             qsizetype maxChars = 1 << 20);

// Paths made absolute against the current folder, so they mean the same in
// another process.
QStringList AbsolutePaths(const QStringList &paths);

// The first-start routine of the main window: the integration for this user.
// Returns an error text, empty on success. Skipped (empty) when a program in
// a build tree runs with the user's real home, so trying a build never
// writes into it.
QString FirstStartInstall();

// The desktop entry this program's windows belong to (DesktopEntryId(), so
// docks and task bars group them under it) and the window icon.
void ApplyDesktopIdentity();

// The running instance's side: a page takes a hand-over only while it is the
// current step (else it answers non-zero and the sender learns the files were
// not taken), and a start whose files were not taken is told to the user.
void InstallHandOverRules(TDornFBUMainForm *form, TRqInstanceServer *server);
