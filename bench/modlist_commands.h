#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

namespace ozmarel {

// "modlist plan FILE": the plan of a Wabbajack list, one "archive NAME:
// SOURCE" line per archive, "unsupported KIND: N files" per kind it cannot
// build, then "needs: ...". 0 when the list can be installed; 1 with
// "Status: Error - ..." when it cannot; 2 for bad usage. install_folder is
// where the setup's files will be kept (the game folder).
int run_modlist_command(const QStringList &args, const QString &install_folder, QTextStream &out);

} // namespace ozmarel
