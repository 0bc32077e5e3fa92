#pragma once

// Who besides this user could change a file or folder. The settings store and
// the instance channel keep tokens and hand-overs in places they must trust;
// a place another local user could write (or replace on the way to it) is
// not trusted. Root counts as trusted: it can change anything anyway.

#include <QString>

#include <optional>

namespace RqOwnership {

// Why a user other than this one or root could change what `path` names, or
// nothing when nobody else can. Checked with lstat, never following the last
// link itself:
// - `path` must be owned by this user or root and be writable by nobody else
//   (a sticky folder writable by all still counts as writable by others here);
//   a link is judged by its owner only and its target is checked as well;
// - every folder above it, both as written and as resolved, must be owned by
//   this user or root and be writable by nobody else, unless it is sticky
//   (others then cannot rename or remove what is not theirs).
// A group-writable entry counts as safe only when the group is this user's own
// (named as the user, with no other members). A missing path is a reason.
std::optional<QString> OtherUserCanChange(const QString &path);

// The same for the folders above `path` only, skipping those not made yet:
// whether `path` could be made and kept there by this user alone.
std::optional<QString> OtherUserCanChangeAbove(const QString &path);

} // namespace RqOwnership
