#pragma once

#include "install/profile.h"

#include <QStringList>
#include <QTextStream>

// The verbs that switch mods and profiles: mods, enable, disable, move, profile.
bool is_mods_command(const QString &command);
// Runs one of them on the user's installation state; the exit code.
int run_mods_command(const QString &command, const QStringList &args, ozmarel::Profile &profile, QTextStream &out);
