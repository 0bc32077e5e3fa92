#include "framework/RqOwnership.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace RqOwnership {
namespace {

// A group that only this user belongs to: the group named as the user (the
// usual private group), listing no other member.
bool GroupIsOwnAlone(gid_t gid) {
    if (gid != ::getegid())
        return false;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *pwp = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &pwp) != 0 || !pwp)
        return false;
    const QByteArray user(pw.pw_name);
    std::vector<char> gbuf(65536);
    group gr{};
    group *grp = nullptr;
    if (::getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &grp) != 0 || !grp)
        return false;
    if (user != QByteArray(gr.gr_name))
        return false;
    for (char **m = gr.gr_mem; m && *m; ++m)
        if (user != QByteArray(*m))
            return false;
    return true;
}

// What is wrong with one entry, or nothing. `above`: it is a folder on the way
// to what is checked, where a sticky bit keeps others from replacing entries.
std::optional<QString> EntryProblem(const QString &path, const struct stat &st, bool above) {
    const uid_t me = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != me)
        return u'"' + path + u"\" belongs to user "_s + QString::number(st.st_uid);
    if (S_ISLNK(st.st_mode))
        return std::nullopt; // a link's own mode means nothing
    const bool sticky = above && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if (sticky)
        return std::nullopt;
    if (st.st_mode & S_IWOTH)
        return u'"' + path + u"\" can be written by every user"_s;
    if ((st.st_mode & S_IWGRP) && !GroupIsOwnAlone(st.st_gid))
        return u'"' + path + u"\" can be written by group "_s + QString::number(st.st_gid);
    return std::nullopt;
}

std::optional<struct stat> Lstat(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

QString Resolved(const QString &path) {
    char buf[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buf))
        return {};
    return QFile::decodeName(buf);
}

// Every folder above an absolute clean path, nearest first, up to "/".
QStringList FoldersAbove(const QString &path) {
    QStringList out;
    for (QString p = path; p != u"/"_s;) {
        p = QFileInfo(p).path();
        out << p;
    }
    return out;
}

// The folders above `path`, as written and (for the nearest existing one) as
// resolved. Missing folders are skipped when `missingOk`.
std::optional<QString> CheckAbove(const QString &path, bool missingOk) {
    QString nearestExisting;
    for (const QString &folder : FoldersAbove(path)) {
        const auto st = Lstat(folder);
        if (!st) {
            if (missingOk && nearestExisting.isEmpty())
                continue;
            return u'"' + folder + u"\" cannot be examined: "_s +
                   QString::fromLocal8Bit(std::strerror(errno));
        }
        if (nearestExisting.isEmpty())
            nearestExisting = folder;
        if (auto problem = EntryProblem(folder, *st, true))
            return problem;
    }
    // A link on the way was judged by its owner; what it leads to counts too.
    const QString real = Resolved(nearestExisting);
    if (real.isEmpty())
        return u'"' + nearestExisting + u"\" cannot be resolved"_s;
    if (real != nearestExisting) {
        for (const QString &folder : QStringList{real} + FoldersAbove(real)) {
            const auto st = Lstat(folder);
            if (!st)
                return u'"' + folder + u"\" cannot be examined"_s;
            if (auto problem = EntryProblem(folder, *st, true))
                return problem;
        }
    }
    return std::nullopt;
}

QString Absolute(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

std::optional<QString> OtherUserCanChange(const QString &path) {
    const QString abs = Absolute(path);
    const auto st = Lstat(abs);
    if (!st)
        return u'"' + abs + u"\" cannot be examined: "_s +
               QString::fromLocal8Bit(std::strerror(errno));
    if (auto problem = EntryProblem(abs, *st, false))
        return problem;
    if (auto problem = CheckAbove(abs, false))
        return problem;
    if (S_ISLNK(st->st_mode)) {
        const QString target = Resolved(abs);
        if (target.isEmpty())
            return u'"' + abs + u"\" is a link that leads nowhere"_s;
        return OtherUserCanChange(target);
    }
    return std::nullopt;
}

std::optional<QString> OtherUserCanChangeAbove(const QString &path) {
    return CheckAbove(Absolute(path), true);
}

} // namespace RqOwnership
