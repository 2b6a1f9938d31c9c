#pragma once

#include <QString>

#include <optional>

namespace ozmarel {

// A path a list gives, relative to the setup it installs, joined with
// backslashes or slashes. The list is outside input: a path that would leave
// the setup (a ".." part, an absolute path, a drive letter) is refused, and
// nothing is written for such a list.
// The path with '/' between its parts, empty parts dropped; nothing when it
// leaves the setup, is empty, or holds a character no file name may hold.
std::optional<QString> safe_list_path(const QString &path);

// The first part of a path safe_list_path() gave ("mods" of "mods/A/b.esp").
QString first_part(const QString &path);

} // namespace ozmarel
