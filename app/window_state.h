#pragma once

#include <QString>

namespace ozmarel {

// What the window remembers from one run to the next that is no setting: the
// folder a mod archive was last picked from. Kept in window-state.json in the
// program's data folder ($XDG_DATA_HOME/ozmarel), never in the settings file.
QString window_state_file();

// Where "Browse Local File" opens: the folder last picked from while it still
// exists, else the user's Downloads folder, else the home folder.
QString browse_start_folder();

// Remembers the folder of a picked file. A failure to write only means the
// next browse starts elsewhere, so it is not reported.
void remember_browse_folder(const QString &picked_file);

} // namespace ozmarel
