// The desktop integration files: what each file manager reads, writing them
// for this user, and taking exactly them away again.

#include "app/uInstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {

// Every file we write carries this text (a key, a comment or a PNG text
// chunk), so uninstall and a later install recognise it as ours.
constexpr char kMarker[] = "X-Lumafinch-Integration";
const QString kThunarIdPrefix = u"lumafinch-"_s;

const QString kAppName = u"Lumafinch for Facebook"_s;
const QString kIcon = u"lumafinch"_s;

struct TKind {
    QString Switch;   // "-pic" / "-video"
    QString Id;       // "photos" / "videos"
    QString ActionId; // desktop action id
    QString Label;
    QString Comment;
    QStringList Extensions;
    QStringList MimeTypes;
    QString ThunarType; // Thunar's file-type element
};

const std::vector<TKind> &Kinds() {
    static const std::vector<TKind> kinds{
        {u"-pic"_s,
         u"photos"_s,
         u"UploadPhotos"_s,
         u"Upload photos to Facebook"_s,
         u"Upload the selected photos with Lumafinch for Facebook"_s,
         {u"jpg"_s, u"jpeg"_s, u"png"_s, u"gif"_s, u"bmp"_s},
         {u"image/jpeg"_s, u"image/png"_s, u"image/gif"_s, u"image/bmp"_s, u"image/x-bmp"_s},
         u"image-files"_s},
        {u"-video"_s,
         u"videos"_s,
         u"UploadVideos"_s,
         u"Upload videos to Facebook"_s,
         u"Upload the selected videos with Lumafinch for Facebook"_s,
         {u"avi"_s, u"mov"_s, u"mpg"_s, u"mpeg"_s, u"wmv"_s},
         {u"video/x-msvideo"_s, u"video/vnd.avi"_s, u"video/quicktime"_s, u"video/mpeg"_s,
          u"video/x-ms-wmv"_s},
         u"video-files"_s},
    };
    return kinds;
}

// ---- quoting, one way per file format

bool ShellSafe(const QString &s) {
    static const QRegularExpression safe(u"^[A-Za-z0-9_./+:,@=-]+$"_s);
    return safe.match(s).hasMatch();
}

QString ShellQuote(const QString &s) {
    if (ShellSafe(s))
        return s;
    QString out = s;
    out.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + out + u'\'';
}

// An argument of a desktop entry's Exec key, with the string escapes of the
// key's value applied (a backslash is written twice).
QString DesktopExecArg(const QString &arg) {
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    QString out = arg;
    if (std::any_of(arg.begin(), arg.end(), [](QChar c) { return reserved.contains(c); })) {
        out.clear();
        for (QChar c : arg) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                out += u'\\';
            out += c;
        }
        out = u'"' + out + u'"';
    }
    out.replace(u"%"_s, u"%%"_s);
    out.replace(u"\\"_s, u"\\\\"_s);
    return out;
}

QString DesktopString(const QString &value) {
    QString out = value;
    out.replace(u"\\"_s, u"\\\\"_s);
    return out;
}

QString XmlEscaped(const QString &s) {
    return s.toHtmlEscaped().replace(u"'"_s, u"&#39;"_s);
}

QByteArray Lines(const QStringList &lines) {
    return (lines.join(u'\n') + u'\n').toUtf8();
}

// ---- the files

TDesktopFile DesktopEntry(const QString &program) {
    const QString exec = DesktopExecArg(program);
    QStringList l{
        u"[Desktop Entry]"_s,
        u"Type=Application"_s,
        u"Version=1.4"_s,
        u"Name="_s + kAppName,
        u"GenericName=Photo and video uploader"_s,
        u"Comment=Upload photos and videos to Facebook"_s,
        u"Icon="_s + kIcon,
        // Hidden once the program is gone.
        u"TryExec="_s + DesktopString(program),
        u"Exec="_s + exec,
        u"Terminal=false"_s,
        u"StartupNotify=true"_s,
        u"StartupWMClass=lumafinch"_s,
        u"Categories=Graphics;Photography;"_s,
        u"Keywords=Facebook;upload;photo;video;album;"_s,
        // No MimeType: offering the program as an opener could make it the
        // default for a type that has none, and uploading is no way of
        // opening a file. The file-manager actions below offer it instead.
        u"Actions=UploadPhotos;UploadVideos;"_s,
        QString::fromLatin1(kMarker) + u"=true"_s,
    };
    for (const TKind &k : Kinds())
        l << QString() << u"[Desktop Action "_s + k.ActionId + u']' << u"Name="_s + k.Label
          << u"Icon="_s + kIcon << u"Exec="_s + exec + u' ' + k.Switch;
    return {TDesktopBase::Data, u"applications/"_s + DesktopEntryId() + u".desktop"_s, Lines(l),
            false, false};
}

// Dolphin (and other file managers of the same desktop).
TDesktopFile ServiceMenu(const QString &program, const TKind &k) {
    const QStringList l{
        u"[Desktop Entry]"_s,
        u"Type=Service"_s,
        u"X-KDE-ServiceTypes=KonqPopupMenu/Plugin"_s,
        u"MimeType="_s + k.MimeTypes.join(u';') + u';',
        u"Actions="_s + k.ActionId + u';',
        u"TryExec="_s + DesktopString(program),
        QString::fromLatin1(kMarker) + u"=true"_s,
        QString(),
        u"[Desktop Action "_s + k.ActionId + u']',
        u"Name="_s + k.Label,
        u"Icon="_s + kIcon,
        u"Exec="_s + DesktopExecArg(program) + u' ' + k.Switch + u" %F"_s,
    };
    // A service menu in a user's folder is only used when it is executable.
    return {TDesktopBase::Data, u"kio/servicemenus/lumafinch-"_s + k.Id + u".desktop"_s, Lines(l),
            true, false};
}

TDesktopFile NemoAction(const QString &program, const TKind &k) {
    const QStringList l{
        u"[Nemo Action]"_s,
        u"Active=true"_s,
        u"Name="_s + k.Label,
        u"Comment="_s + k.Comment,
        u"Exec="_s + ShellQuote(program) + u' ' + k.Switch + u" %F"_s,
        u"Icon-Name="_s + kIcon,
        u"Selection=notnone"_s,
        u"Extensions="_s + k.Extensions.join(u';') + u';',
        u"Quote=double"_s,
        // Hidden once the program is gone.
        u"Dependencies="_s + program + u';',
        QString::fromLatin1(kMarker) + u"=true"_s,
    };
    return {TDesktopBase::Data, u"nemo/actions/lumafinch-"_s + k.Id + u".nemo_action"_s, Lines(l),
            false, false};
}

// Nautilus lists the scripts of this folder by file name and starts them in
// the shown folder with the selected names as parameters, relative to it: each
// is made absolute, so a file named "-s" cannot pass for a switch.
TDesktopFile NautilusScript(const QString &program, const TKind &k) {
    const QStringList l{
        u"#!/bin/sh"_s,
        u"# "_s + k.Comment + u" ("_s + QString::fromLatin1(kMarker) + u")."_s,
        u"for f do"_s,
        u"\tcase $f in /*) ;; *) f=\"$PWD/$f\" ;; esac"_s,
        u"\tset -- \"$@\" \"$f\""_s,
        u"\tshift"_s,
        u"done"_s,
        u"exec "_s + ShellQuote(program) + u' ' + k.Switch + u" -- \"$@\""_s,
    };
    return {TDesktopBase::Data, u"nautilus/scripts/"_s + k.Label, Lines(l), true, false};
}

QString ThunarAction(const QString &program, const TKind &k) {
    QStringList patterns;
    for (const QString &e : k.Extensions)
        patterns << u"*."_s + e << u"*."_s + e.toUpper();
    const QStringList l{
        u"<action>"_s,
        u"\t<icon>"_s + kIcon + u"</icon>"_s,
        u"\t<name>"_s + XmlEscaped(k.Label) + u"</name>"_s,
        u"\t<submenu></submenu>"_s,
        u"\t<unique-id>"_s + kThunarIdPrefix + u"upload-"_s + k.Id + u"</unique-id>"_s,
        u"\t<command>"_s + XmlEscaped(ShellQuote(program) + u' ' + k.Switch + u" %F"_s) +
            u"</command>"_s,
        u"\t<description>"_s + XmlEscaped(k.Comment) + u"</description>"_s,
        u"\t<range></range>"_s,
        u"\t<patterns>"_s + patterns.join(u';') + u"</patterns>"_s,
        u"\t<"_s + k.ThunarType + u"/>"_s,
        u"</action>"_s,
    };
    return l.join(u'\n') + u'\n';
}

TDesktopFile ThunarActions(const QString &program) {
    QString actions;
    for (const TKind &k : Kinds())
        actions += ThunarAction(program, k);
    return {TDesktopBase::Config, u"Thunar/uca.xml"_s, actions.toUtf8(), false, true};
}

bool IsOurs(const QByteArray &content) {
    return content.contains(kMarker);
}

// ---- Thunar's actions file

// Whether text is a well-formed XML document whose root is <actions>.
bool IsActionsDocument(const QString &text) {
    QXmlStreamReader xml(text);
    bool root = false;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && !root) {
            if (xml.name() != u"actions"_s)
                return false;
            root = true;
        }
    }
    return root && !xml.hasError();
}

// The text without our <action> elements (each with the blanks before it on
// its line and the line break after it).
QString WithoutOurs(const QString &text) {
    static const QRegularExpression action(
        u"[ \\t]*<action(?:\\s[^>]*)?>(.*?)</action>[ \\t]*\\n?"_s,
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression ourId(u"<unique-id>\\s*"_s +
                                          QRegularExpression::escape(kThunarIdPrefix));
    QString out;
    qsizetype from = 0;
    for (auto it = action.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!ourId.match(m.captured(1)).hasMatch())
            continue;
        out += QStringView(text).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

std::optional<QString> DecodedActions(const QByteArray &bytes) {
    QString text = QString::fromUtf8(bytes);
    // Anything we could not give back byte for byte is left alone.
    if (text.toUtf8() != bytes || !IsActionsDocument(text))
        return std::nullopt;
    return text;
}

const QByteArray kEmptyActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

// ---- files on disk

QString BaseFolder(const TDesktopPlaces &places, TDesktopBase base) {
    return base == TDesktopBase::Data ? places.DataHome : places.ConfigHome;
}

std::optional<QByteArray> ReadFile(const QString &path, QStringList &errors) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        errors << path + u": "_s + f.errorString();
        return std::nullopt;
    }
    return f.readAll();
}

// A user's own file (Thunar's actions) keeps its permissions; our files get
// the usual ones.
bool WriteFile(const QString &path, const QByteArray &content, bool executable, QStringList &errors,
               bool keepMode = false) {
    const bool existed = QFileInfo::exists(path);
    const QFileDevice::Permissions before = QFile::permissions(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        errors << path + u": cannot make its folder"_s;
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.commit()) {
        errors << path + u": "_s + f.errorString();
        return false;
    }
    if (keepMode && existed) {
        QFile::setPermissions(path, before);
        return true;
    }
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        mode |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QFile::setPermissions(path, mode);
    return true;
}

bool ExecutableAsWanted(const QString &path, bool executable) {
    return QFileInfo(path).isExecutable() == executable;
}

// Removes the folders left empty between a removed file and its base, but
// never the first folder under the base (applications, icons, ...).
void RemoveEmptyFolders(const QString &base, const QString &file) {
    QDir dir = QFileInfo(file).dir();
    const QString root = QDir(base).absolutePath();
    while (dir.absolutePath().startsWith(root + u'/') &&
           QFileInfo(dir.absolutePath()).dir().absolutePath() != root &&
           dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString name = dir.dirName();
        dir.cdUp();
        if (!dir.rmdir(name))
            break;
    }
}

// The actions Thunar shows a user who has no actions file of their own.
QByteArray ThunarDefaults(const TDesktopPlaces &places) {
    for (const QString &d : places.ConfigDirs) {
        QFile f(d + u"/Thunar/uca.xml"_s);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
    }
    return {};
}

void InstallThunar(const TDesktopPlaces &places, const TDesktopFile &file, TDesktopReport &r) {
    const QString path = BaseFolder(places, file.Base) + u'/' + file.Path;
    const bool exists = QFileInfo::exists(path);
    QByteArray base;
    if (exists) {
        const auto read = ReadFile(path, r.Errors);
        if (!read)
            return;
        base = *read;
    } else {
        // Starting from the defaults keeps the actions the user saw so far.
        base = ThunarDefaults(places);
        if (!DecodedActions(base))
            base = kEmptyActions;
    }
    const auto merged = ThunarWithOurActions(base, file.Content);
    if (!merged) {
        r.Errors << path + u": not a Thunar actions file this program can change; left alone"_s;
        return;
    }
    if (exists && *merged == base) {
        r.Unchanged << path;
        return;
    }
    if (WriteFile(path, *merged, false, r.Errors, true))
        r.Written << path;
}

void UninstallThunar(const TDesktopPlaces &places, const TDesktopFile &file, TDesktopReport &r) {
    const QString path = BaseFolder(places, file.Base) + u'/' + file.Path;
    if (!QFileInfo::exists(path))
        return;
    const auto read = ReadFile(path, r.Errors);
    if (!read)
        return;
    const auto without = ThunarWithoutOurActions(*read);
    if (!without) {
        r.Errors << path + u": not a Thunar actions file this program can change; left alone"_s;
        return;
    }
    if (*without == *read)
        return;
    // A file that holds no more than the defaults it was made from goes, so
    // Thunar follows the system's defaults again.
    QByteArray defaults = ThunarDefaults(places);
    if (!DecodedActions(defaults))
        defaults = kEmptyActions;
    if (*without == defaults || *without == kEmptyActions) {
        if (QFile::remove(path))
            r.Removed << path;
        else
            r.Errors << path + u": cannot remove"_s;
        return;
    }
    if (WriteFile(path, *without, false, r.Errors, true))
        r.Written << path;
}

// Files an earlier version wrote under names this one no longer uses.
std::vector<TDesktopFile> LegacyFiles() {
    return {{TDesktopBase::Data, u"applications/lumafinch.desktop"_s, {}, false, false}};
}

// Removes a file if it is ours; a file of the same name that is not is kept.
void RemoveIfOurs(const QString &base, const QString &path, TDesktopReport &r) {
    if (!QFileInfo::exists(path))
        return;
    const auto current = ReadFile(path, r.Errors);
    if (!current)
        return;
    if (!IsOurs(*current)) {
        r.Kept << path;
        return;
    }
    if (!QFile::remove(path)) {
        r.Errors << path + u": cannot remove"_s;
        return;
    }
    r.Removed << path;
    RemoveEmptyFolders(base, path);
}

} // namespace

std::vector<TDesktopFile> DesktopFiles(const QString &program, bool systemWide) {
    std::vector<TDesktopFile> files{DesktopEntry(program)};
    for (const TKind &k : Kinds())
        files.push_back(ServiceMenu(program, k));
    for (const TKind &k : Kinds())
        files.push_back(NemoAction(program, k));
    if (!systemWide) {
        for (const TKind &k : Kinds())
            files.push_back(NautilusScript(program, k));
        files.push_back(ThunarActions(program));
    }
    return files;
}

std::vector<TDesktopFile> DesktopIconFiles(const QString &shippedIconFolder) {
    std::vector<TDesktopFile> files;
    const QDir root(shippedIconFolder);
    QDirIterator it(shippedIconFolder, {u"lumafinch.png"_s, u"lumafinch.svg"_s}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    for (const QString &p : paths) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly))
            files.push_back({TDesktopBase::Data, u"icons/hicolor/"_s + root.relativeFilePath(p),
                             f.readAll(), false, false});
    }
    return files;
}

TDesktopPlaces TDesktopPlaces::ForThisUser() {
    TDesktopPlaces p;
    p.DataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    p.ConfigHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    for (const QString &d : dirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d))
            p.ConfigDirs << d;
    if (p.ConfigDirs.isEmpty())
        p.ConfigDirs << u"/etc/xdg"_s;
    return p;
}

QString DesktopProgramCommand() {
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString onPath = QStandardPaths::findExecutable(u"lumafinch"_s);
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == self)
        return u"lumafinch"_s;
    return QCoreApplication::applicationFilePath();
}

std::optional<QByteArray> ThunarWithOurActions(const QByteArray &base, const QByteArray &ours) {
    const auto text = DecodedActions(base);
    if (!text)
        return std::nullopt;
    QString out = WithoutOurs(*text);
    const qsizetype end = out.lastIndexOf(u"</actions>"_s);
    if (end < 0)
        return std::nullopt;
    // Ours go last, on lines of their own.
    qsizetype at = end;
    while (at > 0 && (out.at(at - 1) == u' ' || out.at(at - 1) == u'\t'))
        --at;
    QString insert = QString::fromUtf8(ours);
    if (at > 0 && out.at(at - 1) != u'\n')
        insert.prepend(u'\n');
    out.insert(at, insert);
    return out.toUtf8();
}

std::optional<QByteArray> ThunarWithoutOurActions(const QByteArray &file) {
    const auto text = DecodedActions(file);
    if (!text)
        return std::nullopt;
    return WithoutOurs(*text).toUtf8();
}

TDesktopReport InstallDesktopIntegration(const TDesktopPlaces &places, const QString &program,
                                         const QString &shippedIconFolder) {
    TDesktopReport r;
    std::vector<TDesktopFile> files = DesktopFiles(program, false);
    for (TDesktopFile &icon : DesktopIconFiles(shippedIconFolder))
        files.push_back(std::move(icon));
    for (const TDesktopFile &file : files) {
        if (file.ThunarActions) {
            InstallThunar(places, file, r);
            continue;
        }
        const QString path = BaseFolder(places, file.Base) + u'/' + file.Path;
        if (QFileInfo::exists(path)) {
            const auto current = ReadFile(path, r.Errors);
            if (!current)
                continue;
            if (*current == file.Content && ExecutableAsWanted(path, file.Executable)) {
                r.Unchanged << path;
                continue;
            }
            if (!IsOurs(*current)) {
                r.Kept << path;
                continue;
            }
        }
        if (WriteFile(path, file.Content, file.Executable, r.Errors))
            r.Written << path;
    }
    for (const TDesktopFile &old : LegacyFiles()) {
        const QString base = BaseFolder(places, old.Base);
        RemoveIfOurs(base, base + u'/' + old.Path, r);
    }
    return r;
}

TDesktopReport UninstallDesktopIntegration(const TDesktopPlaces &places) {
    TDesktopReport r;
    // The program named in the files does not matter here: files are told
    // apart by their names and by being ours.
    std::vector<TDesktopFile> files = DesktopFiles(u"lumafinch"_s, false);
    for (TDesktopFile &old : LegacyFiles())
        files.push_back(std::move(old));
    // Icons of every size this or an earlier version wrote.
    const QString icons = places.DataHome + u"/icons/hicolor"_s;
    for (QDirIterator it(icons, QDir::Dirs | QDir::NoDotAndDotDot); it.hasNext();) {
        const QString size = QFileInfo(it.next()).fileName();
        for (const QString &name : {u"lumafinch.png"_s, u"lumafinch.svg"_s})
            files.push_back({TDesktopBase::Data,
                             u"icons/hicolor/"_s + size + u"/apps/"_s + name,
                             {},
                             false,
                             false});
    }
    for (const TDesktopFile &file : files) {
        if (file.ThunarActions) {
            UninstallThunar(places, file, r);
            continue;
        }
        const QString base = BaseFolder(places, file.Base);
        RemoveIfOurs(base, base + u'/' + file.Path, r);
    }
    return r;
}
