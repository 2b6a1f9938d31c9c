#pragma once

#include "core/result.h"
#include "install/fomod/fomod_archive.h"
#include "install/fomod/fomod_selection.h"

#include <QString>

#include <vector>

namespace ozmarel::fomod {

// One file to write: the archive entry (named as the archive gives it) and its
// path under Data, "/" separated.
struct PlannedFile {
    QString source;
    QString destination;
};

// More files than any real mod holds; a plan beyond it is refused rather than
// built.
constexpr std::size_t kMostPlannedFiles = 1000000;

// The files to write, in order; where two land on one destination the later
// wins. The required files come first, then those of the plugins selected in
// the visible steps (and the alwaysInstall and installIfUsable ones of the
// others there), then those of the conditional installs whose patterns hold on
// the final flags; a higher priority goes after a lower one whatever its place,
// and at equal priority the document's order stands. A folder brings every
// file below it. Fails, naming it, for a source the archive does not hold and
// for a destination outside Data.
Result<std::vector<PlannedFile>> plan_files(const FomodInstaller &installer, const InstallerState &state,
                                            const ConditionContext &context);

// Whether every file and folder the installer names, whatever is chosen, is in
// the archive and goes inside Data: checked before any choice is asked, so a
// broken installer is named at once rather than after its last page.
Status check_every_source(const FomodInstaller &installer);

} // namespace ozmarel::fomod
