#pragma once

#include "core/result.h"
#include "install/game_tree.h"
#include "install/uninstall.h"

#include <QStringList>

#include <vector>

namespace ozmarel {

// Temporary files of killed writes, then the program's folders in the game
// folder once they are empty.
void tidy(GameTree &tree);

// The files a plan leaves in place, as "path (why)".
QStringList kept_files(const UninstallPlan &plan);

// Whether the record of an interrupted uninstallation is gone from records.
bool is_orphaned(const UninstallPlan &plan, const std::vector<Manifest> &manifests,
                 const std::vector<ModRecord> &records);

// The manifests of the game folder, oldest first, without those of
// uninstallations whose record is gone: their files are gone or going, and only
// the next uninstallation's clean-up is left of them.
Result<std::vector<Manifest>> live_manifests(GameTree &tree, const std::vector<ModRecord> &records);

// Finishes every interrupted uninstallation whose record is gone from records
// (removed from the list already, or by a double-click): the user asked for
// each of them, and nothing else can end them.
Status finish_orphaned_plans(GameTree &tree, const std::vector<ModRecord> &records, const UninstallHooks &hooks);

} // namespace ozmarel
