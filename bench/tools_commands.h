#pragma once

#include "install/profile.h"

#include <QStringList>
#include <QTextStream>

// The verbs of the Windows tools in the game's prefix: proton, tools, run, changes.
bool is_tools_command(const QString &command);
// Runs one of them for the user's installation state; the exit code (2: usage).
int run_tools_command(const QString &command, const QStringList &args, ozmarel::Profile &profile, QTextStream &out);
