#pragma once

#include "install/mod_lines.h"

#include <vector>

class QListWidget;
class QListWidgetItem;

namespace ozmarel {

// The Installed Mods list made from its lines (mod_lines()): each line's
// text, checkbox, marks and tooltip are set here and nowhere else, from the
// line alone, so whoever refreshes the list gets the same result.
void fill_list(QListWidget *list, const std::vector<ModLine> &lines);
// Sets the lines of list anew where they stand, keeping the selection: the
// list must have one line per element of lines.
void refresh_list(QListWidget *list, const std::vector<ModLine> &lines);

} // namespace ozmarel
