#pragma once

#include "install/own_modlist.h"
#include "install/profile.h"

#include <QStringList>
#include <QTextStream>

// What the download queue knows of the archives it fetched, by MD5: their
// sizes and addresses, for a list that names where each mod came from.
ozmarel::ArchiveLookup download_queue_lookup();

// "modlist export FILE": the current profile written as our own list; the exit code.
int run_modlist_export(const QStringList &args, ozmarel::Profile &profile, QTextStream &out);
