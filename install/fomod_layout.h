#pragma once

#include "core/result.h"
#include "install/archive_layout.h"
#include "install/fomod/fomod_archive.h"
#include "install/fomod/fomod_choices.h"
#include "install/fomod/fomod_conditions.h"

#include <functional>
#include <optional>

namespace ozmarel {

// Asks for a FOMOD installer's choices, offering previous (empty for defaults):
// the window's wizard, or a file of choices for the command-line tool. A
// cancelled_by_user() failure stops the installation before anything is written.
using ChooseFomod = std::function<Result<fomod::Choices>(
    const fomod::FomodInstaller &installer, const fomod::ConditionContext &context,
    const fomod::EntryReader &read, const fomod::Choices &previous)>;

// A FOMOD installation's layout: every file of its plan into Data, a later
// plan entry winning over an earlier one for the same destination.
struct FomodLayout {
    InstallLayout layout;
    QString module_name;   // under which its choices are remembered
    fomod::Choices choices;
};

// The layout an archive's FOMOD installer plans, or nothing when the archive
// has none. Without choose, the installer's defaults apply. The installer's
// files are read in one more pass over the archive (read_installer_files).
Result<std::optional<FomodLayout>> fomod_layout(ListedArchive &archive, const QString &game_folder,
                                                const ChooseFomod &choose);

} // namespace ozmarel
