#pragma once

#include "settings/result.h"

#include <QString>

#include <functional>

// A source of one or more ASCII digits 0-9 is a Nexus Mods mod ID.
bool is_mod_id(const QString &trimmed_source);

// What the mod-ID route hands back to the installation.
struct NexusDownload {
    QString name;         // the mod's name as the service gave it
    QString archive_path; // the file actually written in the game folder
};

// Fetches the mod's information and downloads its archive into game_folder.
// Reports "Status: Downloading NAME..." through status.
Result<NexusDownload> download_nexus_mod(const QString &mod_id, const QString &game_folder,
                                         const std::function<void(const QString &)> &status);
