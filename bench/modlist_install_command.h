#pragma once

#include "install/profile.h"

#include <QByteArray>
#include <QStringList>
#include <QTextStream>

// Whether FILE is a list of our own (its format marker), which
// run_own_modlist_install takes; any other list is another reader's.
bool is_own_modlist_file(const QString &path);

// "modlist install FILE" for a list of our own: each mod's archive found in the
// downloads folder by MD5 and size, or downloaded through the queue, then the
// mods installed in the list's order with their FOMOD choices into a new
// profile named after the list, which becomes the current one, with the list's
// plugins and INI keys. Refused before any change when an archive cannot be
// had. The exit code.
int run_own_modlist_install(const QStringList &args, ozmarel::Profile &profile, QTextStream &out);
