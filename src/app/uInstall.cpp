// The start-up routine of the desktop integration: "install", "uninstall",
// and handing "pic"/"video" files to the page of a running instance.

#include "app/uInstall.h"

#include "app/uMain.h"
#include "framework/RqDebugLog.h"
#include "framework/RqEngine.h"
#include "framework/RqInstance.h"
#include "framework/RqMain.h"
#include "framework/RqSettings.h"
#include "listview/PtListview.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Tag of every debug log line written here.
const QString kTag = u"uInstall"_s;
// Set only by the install and uninstall switches of InstallStartup and reset at each of its calls;
// InstallStartupFailed reports it.
bool g_failed = false;

// Switches as the main window reads them: "-", "/" or "\" and the name, or
// the bare name as the first parameter.
bool HasSwitch(const QStringList &params, const QString &name) {
    // The bare first parameter is compared case-insensitively, so "Install" matches "install".
    return RqFindCmdLineSwitch(params, name, u"-/\\") ||
           (!params.isEmpty() && params.front().compare(name, Qt::CaseInsensitive) == 0);
}

QString ShippedIconFolder() {
    return QCoreApplication::applicationDirPath() + u"/res/icons/hicolor"_s;
}

// Encodes in the local 8-bit encoding and flushes each line at once, so stdout and stderr lines
// keep their order on a shared terminal.
void Print(std::FILE *to, const QString &line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// Successes go to stdout and only errors to stderr.
void PrintReport(const TDesktopReport &r) {
    for (const QString &p : r.Written)
        Print(stdout, u"written: "_s + p);
    for (const QString &p : r.Unchanged)
        Print(stdout, u"unchanged: "_s + p);
    for (const QString &p : r.Removed)
        Print(stdout, u"removed: "_s + p);
    for (const QString &p : r.Kept)
        Print(stdout, u"not ours, left alone: "_s + p);
    for (const QString &e : r.Errors)
        Print(stderr, u"error: "_s + e);
}

// Built from the "App.GUID" setting, so the lock, the client and the server of every start use the
// same names.
TRqInstanceNames Names() {
    return TRqInstanceNames(GlobalSettings()->GetSettingString(u"App.GUID"_s));
}

// The running instance; one that holds the lock but does not listen yet is
// still starting, and is given a moment.
std::optional<QString> RunningInstance() {
    // A listening instance is found without waiting.
    if (const auto socket = RqFindRunningInstance(0))
        return socket;
    TRqInstanceLock probe(Names());
    // Any result other than HeldByOther means no other start holds the lock, so there is nothing
    // to wait for.
    if (probe.TryAcquire() != TRqInstanceLock::Result::HeldByOther)
        return std::nullopt;
    // The lock holder is given up to 3000 ms to start listening.
    return RqFindRunningInstance(3000);
}

// Which step a page takes files in (-1: no such page).
int StepOfPage(const QString &page) {
    if (page == u"TfrmActionSwitch"_s)
        return wwSwitch;
    if (page == u"TfrmUploadPhotos"_s)
        return wwPictureUploads;
    if (page == u"TfrmUploadVideos"_s)
        return wwVideoUploads;
    return -1;
}

// Reads the page's list through CollectInto into an empty state; a null page gives an empty
// string.
QString ListedFiles(const TWizardPage *page) {
    TWizardState state;
    if (page)
        page->CollectInto(state);
    QStringList files;
    for (const TWizardFile &file : std::as_const(state.Files))
        files << file.Path;
    return files.join(u" | "_s);
}

// Example: 11 files show 8 names and the line "(and 3 more)".
void SayFilesNotTaken(TDornFBUMainForm *form, const QStringList &files) {
    constexpr int kShown = 8;
    QStringList names;
    for (int i = 0; i < files.size() && i < kShown; ++i)
        names << QFileInfo(files.at(i)).fileName();
    if (files.size() > kShown)
        names << u"(and %1 more)"_s.arg(files.size() - kShown);
    // The running instance may be uploading: the note must not stop it.
    form->RqEngine1->Ask(u"MsgBox.FilesNotTaken"_s, mtInformation, mbOK, {names.join(u'\n')},
                         amNote);
}

// The paths of a user's real home, and whether a folder lies in it.
bool InRealHome(const QString &folder) {
    // The home comes from the user's account entry, not from the environment; a home of "/" is
    // rejected, since every folder would lie in it.
    const passwd *pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_dir)
        return false;
    const QString home = QDir(QString::fromLocal8Bit(pw->pw_dir)).canonicalPath();
    const QString dir = QDir(folder).absolutePath();
    return !home.isEmpty() && home != u"/"_s && (dir == home || dir.startsWith(home + u'/'));
}

} // namespace

// Each file counts its length plus one for the separator, and a batch closes before a file that
// would push it past maxChars, but never before its first file. Example: maxChars 10 and three
// 4-character paths give sizes 5, 5, 5, so batches (0,2) and (2,1); the rebalance below makes them
// (0,1) and (1,2).
std::vector<std::pair<qsizetype, qsizetype>> HandOverBatches(const QStringList &files,
                                                             qsizetype maxChars) {
    std::vector<std::pair<qsizetype, qsizetype>> out;
    qsizetype from = 0, chars = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const qsizetype size = files.at(i).size() + 1;
        if (i > from && chars + size > maxChars) {
            out.emplace_back(from, i - from);
            from = i;
            chars = 0;
        }
        chars += size;
    }
    if (from < files.size())
        out.emplace_back(from, files.size() - from);
    // A page reads a list file only when it comes alone: the last batch of
    // several never holds a single file.
    if (out.size() > 1 && out.back().second == 1 && out[out.size() - 2].second > 1) {
        --out[out.size() - 2].second;
        --out.back().first;
        ++out.back().second;
    }
    return out;
}

// Empty entries stay empty rather than becoming the current folder.
QStringList AbsolutePaths(const QStringList &paths) {
    QStringList out;
    for (const QString &p : paths)
        out << (p.isEmpty() ? p : QFileInfo(p).absoluteFilePath());
    return out;
}

// Returns false only when the running instance took the files; otherwise true, which
// InstallStartup passes on.
bool HandOverFiles(const QStringList &params, const std::optional<QString> &socket) {
    const bool pic = HasSwitch(params, u"pic"_s);
    const bool video = HasSwitch(params, u"video"_s);
    if ((!pic && !video) || !socket)
        return true;
    const TRqInstanceClient client(Names());
    const QString pageText = QString::fromUtf16(RqMsg::PageText);
    const QStringList files = AbsolutePaths(RqFileParams(params));
    const auto sayNotTaken = [&](const QStringList &notTaken) {
        if (notTaken.isEmpty())
            return;
        RqDebugLog::Log(kTag, u"Files not taken: "_s + notTaken.join(u" | "_s));
        Print(stderr, u"The running instance could not take these files now:"_s);
        for (const QString &f : notTaken)
            Print(stderr, f);
        client.Send(*socket, QString::fromUtf16(RqMsg::FilesNotTaken), notTaken.join(u'\n'));
    };
    // The step as the running instance publishes it. One whose window is not
    // made yet answers none: it is given a moment.
    std::optional<TRqInstanceAnswer> stepAnswer;
    // Asks every 50 ms for up to 3000 ms.
    const QDeadlineTimer deadline(3000);
    while (!(stepAnswer = client.Send(*socket, QString::fromUtf16(RqMsg::GetStep))) &&
           !deadline.hasExpired())
        QThread::msleep(50);
    // Without an answer every file is reported as not taken.
    if (!stepAnswer) {
        sayNotTaken(files);
        return true;
    }
    int step = stepAnswer->Result;
    RqDebugLog::Log(kTag, u"Running instance is on step "_s + QString::number(step));

    QStringList notTaken = files;
    // Returns nullopt when this kind is not wanted or the instance is on another step, so the
    // caller may try the other kind.
    const auto deliver = [&](bool wanted, TWizardWindow mediaStep, const QString &choice,
                             const QString &page) -> std::optional<bool> {
        if (!wanted)
            return std::nullopt;
        std::optional<TRqInstanceAnswer> last;
        bool sent = false;
        // From the action switch, the choice is sent first and the step is taken as the media
        // page's without asking again.
        if (step == wwSwitch) {
            last = client.Send(*socket, pageText, choice, u"TfrmActionSwitch"_s);
            sent = true;
            step = mediaStep;
        }
        if (step != mediaStep)
            return std::nullopt;
        // All files in one message, so the page sorts its list once; only a
        // selection too large for one message goes in several.
        for (const auto &[from, count] : HandOverBatches(files)) {
            // Paths are joined with NUL characters, which the receiving handler splits on.
            last = client.Send(*socket, pageText, files.mid(from, count).join(QChar(0)), page);
            sent = true;
            // A page that stopped being the current step (or an instance that
            // went away) takes nothing more; the rest are not sent.
            if (!last || last->Result != 0) {
                // Everything from the failing batch onward counts as not taken, including files of
                // that batch.
                notTaken = files.mid(from);
                return true;
            }
        }
        notTaken.clear();
        return !sent || !last || last->Result != 0;
    };
    // Photos are tried first; videos are tried only when the photo delivery returned nullopt.
    std::optional<bool> result = deliver(pic, wwPictureUploads, u"0"_s, u"TfrmUploadPhotos"_s);
    if (!result)
        result = deliver(video, wwVideoUploads, u"1"_s, u"TfrmUploadVideos"_s);
    // When the instance was on another step, notTaken still holds every file and all are reported.
    sayNotTaken(notTaken);
    return result.value_or(true);
}

// The install and uninstall switches print their report and return false.
bool InstallStartup() {
    g_failed = false;
    const QStringList params = RqParams();
    if (HasSwitch(params, u"install"_s)) {
        const TDesktopReport r = InstallDesktopIntegration(
            TDesktopPlaces::ForThisUser(), DesktopProgramCommand(), ShippedIconFolder());
        PrintReport(r);
        g_failed = !r.Ok();
        return false;
    }
    if (HasSwitch(params, u"uninstall"_s)) {
        const TDesktopReport r = UninstallDesktopIntegration(TDesktopPlaces::ForThisUser());
        PrintReport(r);
        g_failed = !r.Ok();
        return false;
    }
    if (!HasSwitch(params, u"pic"_s) && !HasSwitch(params, u"video"_s))
        return true;
    return HandOverFiles(params, RunningInstance());
}

bool InstallStartupFailed() {
    return g_failed;
}

// Returns an empty string when the integration is written or deliberately skipped, otherwise a
// message with the errors.
QString FirstStartInstall() {
    const TDesktopPlaces places = TDesktopPlaces::ForThisUser();
    // A program whose parent folder holds CMakeCache.txt is taken to run from a build tree.
    const QString buildTree =
        QDir(QCoreApplication::applicationDirPath() + u"/.."_s).absolutePath();
    if (QFileInfo::exists(buildTree + u"/CMakeCache.txt"_s)) {
        const auto outsideTree = [&](const QString &dir) {
            return !QDir(dir).absolutePath().startsWith(buildTree + u'/');
        };
        if ((InRealHome(places.DataHome) && outsideTree(places.DataHome)) ||
            (InRealHome(places.ConfigHome) && outsideTree(places.ConfigHome))) {
            RqDebugLog::Log(kTag, u"A program in a build tree leaves the real home alone: no "
                                  "desktop integration installed"_s);
            return {};
        }
    }
    const TDesktopReport r =
        InstallDesktopIntegration(places, DesktopProgramCommand(), ShippedIconFolder());
    for (const QString &p : r.Written)
        RqDebugLog::Log(kTag, u"Written: "_s + p);
    if (r.Ok())
        return {};
    return u"The upload actions could not all be added to the desktop:\n"_s + r.Errors.join(u'\n');
}

// Each shipped icon's relative path loses its leading "icons/hicolor", so a path such as
// icons/hicolor/48x48/apps/name.png becomes the shipped folder plus "/48x48/apps/name.png".
void ApplyDesktopIdentity() {
    QGuiApplication::setDesktopFileName(DesktopEntryId());
    QIcon shipped;
    for (const TDesktopFile &icon : DesktopIconFiles(ShippedIconFolder()))
        shipped.addFile(ShippedIconFolder() +
                        icon.Path.mid(QStringLiteral("icons/hicolor").size()));
    // The theme's icon is preferred; the shipped files are the fallback.
    QGuiApplication::setWindowIcon(QIcon::fromTheme(u"lumafinch"_s, shipped));
}

// Wraps handlers already registered on the server rather than replacing them; a null server leaves
// everything as is.
void InstallHandOverRules(TDornFBUMainForm *form, TRqInstanceServer *server) {
    if (!server)
        return;
    // The handlers may run after the form is gone; the QPointer then reads null and the form is
    // not touched.
    QPointer<TDornFBUMainForm> self(form);
    const QString pageText = QString::fromUtf16(RqMsg::PageText);
    if (const TRqInstanceServer::Handler inner = server->HandlerOf(pageText)) {
        // What the pages list after each hand-over, for the debug log.
        server->SetHandler(pageText, [inner, self](const TRqInstanceRequest &r) {
            RqDebugLog::Log(kTag,
                            r.Target + u" is handed: "_s + r.Text.split(QChar(0)).join(u" | "_s));
            const TRqInstanceAnswer answer = inner(r);
            // A refusal is logged and passed back unchanged, without the page listing.
            if (answer.Result != 0) {
                RqDebugLog::Log(kTag, r.Target + u" did not take: "_s + r.Text + u" ("_s +
                                          answer.Text + u')');
                return answer;
            }
            const int step = StepOfPage(r.Target);
            if (step == wwPictureUploads)
                RqDebugLog::Log(
                    kTag, u"Photo page lists: "_s +
                              ListedFiles(self ? self->WizardPage(TWizardWindow(step)) : nullptr));
            else if (step == wwVideoUploads)
                RqDebugLog::Log(
                    kTag, u"Video page lists: "_s +
                              ListedFiles(self ? self->WizardPage(TWizardWindow(step)) : nullptr));
            return answer;
        });
    }
    // Empty lines are dropped, so an empty text shows no note.
    server->SetHandler(QString::fromUtf16(RqMsg::FilesNotTaken), [self](
                                                                     const TRqInstanceRequest &r) {
        const QStringList files = r.Text.split(u'\n', Qt::SkipEmptyParts);
        RqDebugLog::Log(kTag, u"Another start's files were not taken: "_s + files.join(u" | "_s));
        // Answer first; the note shows right after.
        if (self && !files.isEmpty())
            QTimer::singleShot(0, self, [self, files] {
                if (self)
                    SayFilesNotTaken(self, files);
            });
        return TRqInstanceAnswer{0, {}};
    });
    // Bringing the window to the front brings a note about files not taken
    // with it, or the raised window would cover the note.
    const QString forceFront = QString::fromUtf16(RqMsg::ForceFront);
    // The inner handler runs first, so the note is raised over the window it brought to the front.
    if (const TRqInstanceServer::Handler inner = server->HandlerOf(forceFront)) {
        server->SetHandler(forceFront, [self, inner](const TRqInstanceRequest &r) {
            const TRqInstanceAnswer answer = inner(r);
            if (self)
                for (QMessageBox *note : self->findChildren<QMessageBox *>(u"FilesNotTakenBox"_s))
                    if (note->isVisible()) {
                        note->raise();
                        note->activateWindow();
                    }
            return answer;
        });
    }
    // Keeps any request logger already set.
    if (!server->OnRequest)
        server->OnRequest = [](const TRqInstanceRequest &r, const TRqInstanceAnswer &a) {
            RqDebugLog::Log(u"RqInstance"_s,
                            u"Request "_s + r.Name + u" answered "_s + QString::number(a.Result));
        };
}
