#pragma once

#include "core/result.h"
#include "install/update_state.h"
#include "nexus/nexus_origin.h"
#include "settings/mod_record.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ozmarel {

class NexusQueries;

// What a check for updates found, line by line of the installed-mods list.
struct UpdateCheck {
    std::vector<ModUpdate> mods; // one per record, in list order
    int requests = 0;            // made to Nexus Mods
};

// The updates.json period a check asks for when the last one was made at
// last_check: the shortest that covers the time since; empty when there was no
// check within the shortest month, and every mod then counts as changed.
QString update_period(qint64 last_check, qint64 now);

// Identifies the mods that are not yet (by their archive's MD5), asks which mods
// changed since the last check, and for each of those follows its file list from
// the installed file to the newest. Keeps the findings and the time in the game
// folder's own state, and what each identification found in the mod's manifest.
// status hears what it is doing.
Result<UpdateCheck> check_for_updates(const QString &game_folder, const std::vector<ModRecord> &records,
                                      NexusQueries &queries, qint64 now,
                                      const std::function<void(const QString &)> &status = {});

// What identifying a mod found: its origin, or why it has none.
struct Identification {
    std::optional<NexusOrigin> origin;
    QString reason;
};

// Identifies the mod on row by its archive's MD5 (kept from its installation,
// else read from the archive if it is still there) and keeps in its manifest
// the mod and file the service answered with. Of several answers, the earliest
// upload is taken: a copy of an archive on another mod's page comes later.
Result<Identification> identify_mod(const QString &game_folder, const std::vector<ModRecord> &records,
                                    std::size_t row, NexusQueries &queries);

// What the service tells now of the mod on row, its file list asked for once
// (nothing is asked for a mod that is not identified); nothing is kept.
Result<ModUpdate> check_mod(const QString &game_folder, const std::vector<ModRecord> &records, std::size_t row,
                            NexusQueries &queries);

// What the last check found for each record, as kept; NotChecked where nothing is.
std::vector<ModUpdate> kept_updates(const QString &game_folder, const std::vector<ModRecord> &records);

// "up to date", "update to FILE VERSION", "not from Nexus Mods", "not found on
// Nexus Mods"; empty when not checked.
QString update_text(const ModUpdate &update);

} // namespace ozmarel
