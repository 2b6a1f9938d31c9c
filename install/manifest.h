#pragma once

#include "core/result.h"
#include "install/fomod/fomod_choices.h"
#include "nexus/nexus_origin.h"
#include "settings/mod_record.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace ozmarel {

class GameTree;

// What links a manifest to its record without adding anything to the record:
// the record's name, file and date exactly as the settings file holds them.
struct RecordKey {
    std::string name;
    nlohmann::ordered_json file; // whatever the record holds, or null
    std::string date;

    static RecordKey of(const ModRecord &record);
    bool operator==(const RecordKey &other) const
    {
        return name == other.name && date == other.date && file == other.file;
    }
};

// One file an installation wrote, as it wrote it.
constexpr qint64 kUnknownSize = -1; // written where no path without links leads
struct ManifestFile {
    QString path;         // relative to the game folder: "Data/x.esp", "nvse_loader.exe"
    qint64 size = 0;      // or kUnknownSize
    quint32 crc32 = 0;
    bool replaced = false; // the file that stood there before waits in the installation's backup
};

// What one installation put into the game folder. Kept as
// "<game>/.ozmarel/installs/<id>.json"; the files it replaced wait in
// "<game>/.ozmarel/backup/<id>/<path>".
struct Manifest {
    QString id;
    qint64 sequence = 0; // installation order: later installations have larger numbers
    RecordKey record;
    // Its record was removed from the list while it was kept: it stays only so
    // that later installations know whose files they replaced.
    bool detached = false;
    // Its files are kept apart in kept_folder(id), so it can be switched off and on.
    bool kept = false;
    std::vector<ManifestFile> files;
    QStringList folders; // made by the installation (or handed over), relative to the game folder
    // Where the mod came from: its archive's MD5 in hex (empty when not known)
    // and, once known, its mod and file on Nexus Mods.
    QByteArray archive_md5;
    std::optional<NexusOrigin> origin;
    // The player's choices in the archive's FOMOD installer, offered again
    // when the mod is updated or replaced; nothing when it had none.
    std::optional<fomod::Choices> fomod_choices;

    QString name() const { return QString::fromStdString(record.name); }
};

// Folders inside the game folder where the program keeps its own things.
QString manifests_folder();                       // ".ozmarel/installs"
QString manifest_path(const QString &id);         // ".ozmarel/installs/<id>.json"
QString backup_folder(const QString &id);         // ".ozmarel/backup/<id>"
QString backup_path(const QString &id, const QString &path); // ".ozmarel/backup/<id>/<path>"
QString kept_folder(const QString &id);           // ".ozmarel/mods/<id>"
QString kept_path(const QString &id, const QString &path); // ".ozmarel/mods/<id>/<path>"
QString staging_folders();                        // ".ozmarel/staging"
QString staging_folder(const QString &id);        // ".ozmarel/staging/<id>"

// A JSON object as the program's files in the game folder hold it: one member
// per line, and each element of a list on a line of its own, so that a list of
// thousands of files stays readable and quick to write.
QByteArray json_text(const nlohmann::ordered_json &object);

// A list of texts as a JSON array of strings, and back (which throws on anything else).
nlohmann::ordered_json texts_json(const QStringList &texts);
QStringList texts_from(const nlohmann::ordered_json &json);

QByteArray manifest_to_bytes(const Manifest &manifest);
Result<Manifest> manifest_from_bytes(const QByteArray &bytes, const QString &shown_path);

// Every manifest of the game folder, oldest installation first.
Result<std::vector<Manifest>> load_manifests(GameTree &tree);
// Written to a temporary file and renamed into place.
Status save_manifest(GameTree &tree, const Manifest &manifest);
Status remove_manifest(GameTree &tree, const QString &id);

// The manifest of each record (an index into manifests), when it has one. The
// n-th of several equal records belongs to the n-th installation with that
// record, oldest first, of those not detached; skip names manifests to leave
// out (their records are gone already).
std::vector<std::optional<std::size_t>> link_records(const std::vector<ModRecord> &records,
                                                     const std::vector<Manifest> &manifests,
                                                     const QStringList &skip = {});

// Why a record without a manifest cannot be uninstalled. Whether the game
// folder holds the game tells a wrong folder apart from an older record.
QString no_manifest_reason(const QString &name, bool folder_holds_game = true);

// The manifest of the record on row, when it has one.
Result<std::optional<Manifest>> manifest_of_row(const QString &game_folder, const std::vector<ModRecord> &records,
                                                std::size_t row);

} // namespace ozmarel
