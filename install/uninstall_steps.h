#pragma once

#include "core/result.h"
#include "install/game_tree.h"
#include "install/uninstall.h"

#include <QStringList>

#include <vector>

namespace ozmarel {

// The files a plan leaves in place, as "path (why)".
QStringList kept_files(const UninstallPlan &plan);

// Finishes every interrupted uninstallation whose record is gone from records
// (removed from the list already, or by a double-click): the user asked for
// each of them, and nothing else can end them.
Status finish_orphaned_plans(GameTree &tree, const std::vector<ModRecord> &records, const UninstallHooks &hooks);

} // namespace ozmarel
