#pragma once

#include "install/own_modlist.h"
#include "install/profile.h"

#include <QStringList>
#include <QTextStream>

// The archives the download queue's list holds.
std::vector<ozmarel::KnownArchive> known_downloads();

// "modlist export FILE": the current profile written as our own list; the exit code.
int run_modlist_export(const QStringList &args, ozmarel::Profile &profile, QTextStream &out);
