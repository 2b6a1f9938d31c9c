#pragma once

#include "settings/mod_record.h"

#include <QString>

#include <vector>

namespace ozmarel {

// Drops every record named name, keeping the others in their order.
void remove_records_named(std::vector<ModRecord> &mod_list, const QString &name);

} // namespace ozmarel
