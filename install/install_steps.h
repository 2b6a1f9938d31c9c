#pragma once

#include "archive/extract.h"
#include "core/result.h"
#include "install/archive_layout.h"
#include "install/installer.h"

#include <QString>
#include <QStringList>

namespace ozmarel {

class InstallBackups;
class InstallJournal;

// The steps an installation and a replacement share.

// What putting a mod's archive into the game folder did.
struct ExtractedMod {
    InstallLayout layout;
    ExtractionReport report;
    QStringList order_before; // the load order before it
    std::optional<fomod::Choices> fomod_choices; // the player's, when its FOMOD installer ran
};

// Lists the archive, asks its FOMOD installer (when it has one) and extracts it
// into the game folder, each file it replaces moved into backups. journal is
// begun once the extraction's plan is made, before its first file lands; a
// failure of the extraction rolls it back, so the game folder is as it was.
Result<ExtractedMod> extract_mod(const QString &game_folder, const QString &archive_path, InstallBackups &backups,
                                 const InstallHooks &hooks, QStringList &notes, InstallJournal &journal);

// Rolls journal back after a failure; what went wrong on the way goes to notes.
void roll_back(InstallJournal &journal, QStringList &notes);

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
