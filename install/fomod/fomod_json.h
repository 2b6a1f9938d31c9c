#pragma once

#include "core/result.h"
#include "install/fomod/fomod_archive.h"
#include "install/fomod/fomod_conditions.h"
#include "install/fomod/fomod_plan.h"
#include "install/fomod/fomod_selection.h"

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <vector>

namespace ozmarel::fomod {

// The plan as JSON, UTF-8:
//   {"module": NAME,
//    "steps": [{"name": ..., "groups": [{"name": ..., "type": ...,
//               "plugins": [{"name": ..., "type": ..., "selected": true|false}]}]}],
//    "files": [{"source": ENTRY IN ARCHIVE, "destination": PATH UNDER Data}]}
// Only the visible steps are listed; the files in the order they are written.
QByteArray plan_json(const FomodInstaller &installer, const InstallerState &state,
                     const std::vector<PlannedFile> &files);

// All that `ozmarel-bench fomod-plan ARCHIVE [--choices FILE]` does once the
// archive is open: finds and reads the installer, checks its dependencies,
// applies the choices (the defaults without them) and gives the plan as JSON.
Result<QByteArray> fomod_plan_json(const QStringList &entries, const EntryReader &read,
                                   const ConditionContext &context,
                                   const std::optional<QByteArray> &choices_json = std::nullopt);

} // namespace ozmarel::fomod
