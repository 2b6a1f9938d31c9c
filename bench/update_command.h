#pragma once

#include <QStringList>

class QTextStream;

namespace ozmarel {

class Profile;

// "update ROW": updates the mod on that line (counting from 0) to its newer
// file on Nexus Mods, downloaded directly as a premium account may, printing
// each status text. 2 for arguments it does not take.
int run_update_command(Profile &profile, const QStringList &args, QTextStream &out);

} // namespace ozmarel
