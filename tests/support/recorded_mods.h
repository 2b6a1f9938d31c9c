#pragma once

#include "install/manifest.h"
#include "nexus/nexus_origin.h"
#include "settings/mod_record.h"

#include <QString>

#include <optional>
#include <vector>

// A mod as an installation leaves it, without installing anything: its record
// appended to records and its manifest in the game folder, with what is known of
// its archive. False when the manifest could not be written.
bool add_recorded_mod(const QString &game, std::vector<ozmarel::ModRecord> &records, const QString &name,
                      const std::optional<ozmarel::NexusOrigin> &origin, const QByteArray &md5 = {},
                      const QString &archive = {});

// The origin of file_id of mod_id on Nexus Mods, uploaded at uploaded.
ozmarel::NexusOrigin nexus_origin(int mod_id, int file_id, qint64 uploaded = 100);
