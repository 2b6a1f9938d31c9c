#pragma once

#include "archive/extract.h"
#include "core/result.h"
#include "install/archive_layout.h"
#include "install/installer.h"

#include <QString>
#include <QStringList>

namespace ozmarel {

class InstallBackups;

// The steps an installation and a replacement share.

// What putting a mod's archive into the game folder did.
struct ExtractedMod {
    InstallLayout layout;
    ExtractionReport report;
    QStringList order_before; // the load order before it
    std::optional<fomod::Choices> fomod_choices; // the player's, when its FOMOD installer ran
};

// Lists the archive, asks its FOMOD installer (when it has one) and extracts it
// into the game folder, each file it replaces moved into backups. With
// undo_on_failure, a failure of the extraction takes back what it wrote
// (InstallBackups::undo); otherwise the files written before it stay.
Result<ExtractedMod> extract_mod(const QString &game_folder, const QString &archive_path, InstallBackups &backups,
                                 const InstallHooks &hooks, QStringList &notes, bool undo_on_failure);

// Keeps the files the installation id just wrote apart (hard links, see
// keep_installed_files) once its manifest is saved, so that it can be switched
// off. Gives the Success box's line when they had to be copied; a failure
// goes to notes, and the mod stays installed without being switchable.
QStringList keep_files_apart(const QString &game_folder, const QString &id, QStringList &notes);

// What the Success box tells beyond the installation itself, once the mod is
// recorded: how its layout differs from the archive's, entries skipped, and
// the activation of its new plugins (done here).
QStringList finish_installation(const QString &game_folder, const ExtractedMod &mod);

// A download's failure; when the service refused the key, the key is also
// forgotten (through hooks.api_keys), so the next installation asks for another.
Failure forgetting_refused_key(const Failure &failure, const InstallHooks &hooks);

} // namespace ozmarel
