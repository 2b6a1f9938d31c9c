#pragma once

#include "install/profile.h"

#include <QStringList>
#include <QTextStream>

// "modlist import FOLDER": whether args (after "modlist") are that verb.
bool is_mo2_import_command(const QString &command, const QStringList &args);
// Imports the Mod Organizer 2 setup FOLDER; the exit code.
int run_mo2_import_command(const QStringList &args, ozmarel::Profile &profile, QTextStream &out);
