#pragma once

#include <QStringList>

class QTextStream;

namespace ozmarel {

class Profile;

// "updates": checks every installed mod for updates on Nexus Mods and prints a
// line per record, then the number of requests made.
int run_updates_command(Profile &profile, const QStringList &args, QTextStream &out);

} // namespace ozmarel
