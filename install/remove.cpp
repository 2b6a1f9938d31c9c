/*
 * Edits only the list in memory: records whose name matches, case included, go, and no file is
 * touched.
 */
#include "install/remove.h"

#include <algorithm>

namespace ozmarel {

void remove_records_named(std::vector<ModRecord> &mod_list, const QString &name)
{
    mod_list.erase(std::remove_if(mod_list.begin(), mod_list.end(),
                                  [&](const ModRecord &record) { return record.name() == name; }),
                   mod_list.end());
}

} // namespace ozmarel
