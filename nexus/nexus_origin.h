#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace ozmarel {

struct ModFile;

// Where an installed archive came from on Nexus Mods: enough to ask the service
// later whether a newer file replaced it.
struct NexusOrigin {
    QString game;         // the game's domain, "newvegas"
    QString mod_id;       // digits
    QString file_id;      // digits; empty when the service named no file
    QString file_title;   // the file's name on the mod's files page
    QString file_name;    // the archive's name as uploaded
    QString file_version; // the file's own version
    QString mod_version;  // the mod's version when the file was uploaded
    qint64 uploaded = 0;  // seconds since the epoch; 0 when unknown
};

// The origin of file of mod_id, for this program's game.
NexusOrigin origin_of(const QString &mod_id, const ModFile &file);
// Only the mod, when the service named no file.
NexusOrigin origin_of_mod(const QString &mod_id);

nlohmann::ordered_json origin_json(const NexusOrigin &origin);
// Nothing when the object is not one origin_json made.
std::optional<NexusOrigin> origin_from_json(const nlohmann::ordered_json &json);

} // namespace ozmarel
