#pragma once

#include "archive/extract.h"
#include "core/result.h"
#include "install/fomod/fomod_choices.h"
#include "nexus/nexus_origin.h"
#include "settings/mod_record.h"

#include <QString>

#include <optional>
#include <vector>

namespace ozmarel {

class InstallBackups;

// What the installation knows of the archive it installed from, and how the
// player installed it.
struct InstalledFrom {
    QByteArray archive_md5; // hex; empty when not known
    std::optional<NexusOrigin> origin;
    std::optional<fomod::Choices> fomod_choices; // when its FOMOD installer ran
};

// Writes the manifest of an installation that just succeeded: each file written
// with its size and CRC-32 as it stands now, which of them replaced a file (kept
// by backups), and each folder made. extraction_target is the folder the report's
// paths are relative to (the game folder or a folder inside it); the manifest's
// paths are relative to game_folder. Call it before record joins mod_list: the
// records equal to it already in the list tell which installations of the same
// record are still linked to one, and any others are detached here.
Status record_installation(const QString &game_folder, const QString &extraction_target,
                           const ModRecord &record, const std::vector<ModRecord> &mod_list,
                           const ExtractionReport &report, const InstallBackups &backups,
                           const InstalledFrom &from = {});

} // namespace ozmarel
