#include "install/manifest.h"

#include "install/game_tree.h"

#include <algorithm>
#include <map>

namespace ozmarel {

using nlohmann::ordered_json;

namespace {

constexpr int kFormat = 1;
const QString kInstalls = QStringLiteral(".ozmarel/installs");
const QString kBackup = QStringLiteral(".ozmarel/backup");
const QLatin1String kManifestEnding(".json");
// A plan of an uninstallation beside its manifest: not a manifest.
const QLatin1String kPlanEnding(".uninstall.json");

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString text(const ordered_json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Leaves a readable sentence for anything the parser or a member access throws.
Failure damaged(const QString &shown_path, const char *why)
{
    return Failure{QStringLiteral("The installation record %1 is damaged (%2)")
                       .arg(shown_path, QString::fromUtf8(why))};
}

bool is_manifest_name(const QString &name)
{
    return name.endsWith(kManifestEnding) && !name.endsWith(kPlanEnding) && !name.startsWith(QLatin1Char('.'));
}

} // namespace

RecordKey RecordKey::of(const ModRecord &record)
{
    const ordered_json json = record.json();
    RecordKey key;
    key.name = json.at("name").get<std::string>();
    key.date = json.at("date").get<std::string>();
    const auto file = json.find("file");
    if (file != json.end())
        key.file = *file;
    return key;
}

QString manifests_folder()
{
    return kInstalls;
}

QString manifest_path(const QString &id)
{
    return kInstalls + QLatin1Char('/') + id + kManifestEnding;
}

QString backup_folder(const QString &id)
{
    return kBackup + QLatin1Char('/') + id;
}

QString backup_path(const QString &id, const QString &path)
{
    return backup_folder(id) + QLatin1Char('/') + path;
}

ordered_json texts_json(const QStringList &texts)
{
    ordered_json json = ordered_json::array();
    for (const QString &item : texts)
        json.push_back(utf8(item));
    return json;
}

QStringList texts_from(const ordered_json &json)
{
    QStringList texts;
    for (const ordered_json &item : json)
        texts << text(item);
    return texts;
}

QString kept_folder(const QString &id)
{
    return QStringLiteral(".ozmarel/mods/") + id;
}

QString kept_path(const QString &id, const QString &path)
{
    return kept_folder(id) + QLatin1Char('/') + path;
}

QString staging_folders()
{
    return QStringLiteral(".ozmarel/staging");
}

QString staging_folder(const QString &id)
{
    return staging_folders() + QLatin1Char('/') + id;
}

QByteArray json_text(const ordered_json &object)
{
    const auto dumped = [](const ordered_json &value) {
        return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    };
    std::string text = "{";
    bool first_member = true;
    for (const auto &[key, value] : object.items()) {
        text += first_member ? "\n  " : ",\n  ";
        first_member = false;
        text += dumped(ordered_json(key)) + ": ";
        if (!value.is_array() || value.empty()) {
            text += dumped(value);
            continue;
        }
        text += "[";
        for (std::size_t i = 0; i < value.size(); ++i)
            text += (i == 0 ? "\n    " : ",\n    ") + dumped(value[i]);
        text += "\n  ]";
    }
    text += "\n}\n";
    return QByteArray(text.data(), int(text.size()));
}

QByteArray manifest_to_bytes(const Manifest &manifest)
{
    ordered_json files = ordered_json::array();
    for (const ManifestFile &file : manifest.files)
        files.push_back({{"path", utf8(file.path)},
                         {"size", file.size},
                         {"crc32", file.crc32},
                         {"replaced", file.replaced}});
    ordered_json folders = ordered_json::array();
    for (const QString &folder : manifest.folders)
        folders.push_back(utf8(folder));
    ordered_json json = {
        {"format", kFormat},
        {"id", utf8(manifest.id)},
        {"sequence", manifest.sequence},
        {"record", {{"name", manifest.record.name}, {"file", manifest.record.file}, {"date", manifest.record.date}}},
        {"detached", manifest.detached},
        {"kept", manifest.kept},
        {"files", std::move(files)},
        {"folders", std::move(folders)},
    };
    // Only where known, so the manifests of mods from elsewhere read as before.
    if (!manifest.archive_md5.isEmpty())
        json["archive_md5"] = manifest.archive_md5.toStdString();
    if (manifest.origin)
        json["nexus"] = origin_json(*manifest.origin);
    if (manifest.fomod_choices)
        json["fomod_choices"] = ordered_json::parse(fomod::choices_json(*manifest.fomod_choices).toStdString());
    return json_text(json);
}

Result<Manifest> manifest_from_bytes(const QByteArray &bytes, const QString &shown_path)
{
    try {
        const ordered_json json = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (json.at("format").get<int>() != kFormat)
            return Failure{QStringLiteral("The installation record %1 was written by a newer version of Ozmarel")
                               .arg(shown_path)};
        Manifest manifest;
        manifest.id = text(json.at("id"));
        manifest.sequence = json.at("sequence").get<qint64>();
        const ordered_json &record = json.at("record");
        manifest.record.name = record.at("name").get<std::string>();
        manifest.record.file = record.at("file");
        manifest.record.date = record.at("date").get<std::string>();
        manifest.detached = json.at("detached").get<bool>();
        manifest.kept = json.value("kept", false);
        const auto &files = json.at("files").get_ref<const ordered_json::array_t &>();
        manifest.files.reserve(files.size());
        for (const ordered_json &file : files)
            manifest.files.push_back({text(file.at("path")), file.at("size").get<qint64>(),
                                      file.at("crc32").get<quint32>(), file.at("replaced").get<bool>()});
        for (const ordered_json &folder : json.at("folders"))
            manifest.folders << text(folder);
        if (const auto md5 = json.find("archive_md5"); md5 != json.end())
            manifest.archive_md5 = QByteArray::fromStdString(md5->get<std::string>());
        if (const auto origin = json.find("nexus"); origin != json.end())
            manifest.origin = origin_from_json(*origin);
        if (const auto choices = json.find("fomod_choices"); choices != json.end()) {
            auto read = fomod::read_choices_json(QByteArray::fromStdString(choices->dump()));
            if (!read)
                return damaged(shown_path, "its installer choices are not readable");
            manifest.fomod_choices = std::move(read.value());
        }
        for (const ManifestFile &file : manifest.files)
            if (!is_tree_path(file.path))
                return damaged(shown_path, "a path leads outside the game folder");
        for (const QString &folder : manifest.folders)
            if (!is_tree_path(folder))
                return damaged(shown_path, "a folder lies outside the game folder");
        if (!is_tree_path(manifest.id) || manifest.id.contains(QLatin1Char('/')))
            return damaged(shown_path, "its name is not usable");
        return manifest;
    } catch (const std::exception &error) {
        return damaged(shown_path, error.what());
    }
}

Result<std::vector<Manifest>> load_manifests(GameTree &tree)
{
    const auto names = tree.list(kInstalls);
    if (!names)
        return names.failure();
    std::vector<Manifest> manifests;
    for (const auto &[name, kind] : names.value()) {
        if (kind != TreeEntry::File || !is_manifest_name(name))
            continue;
        const QString path = kInstalls + QLatin1Char('/') + name;
        const auto bytes = tree.read(path);
        if (!bytes)
            return bytes.failure();
        auto manifest = manifest_from_bytes(bytes.value(), tree.absolute(path));
        if (!manifest)
            return manifest.failure();
        manifests.push_back(std::move(manifest.value()));
    }
    std::sort(manifests.begin(), manifests.end(), [](const Manifest &a, const Manifest &b) {
        return a.sequence != b.sequence ? a.sequence < b.sequence : a.id < b.id;
    });
    return manifests;
}

Status save_manifest(GameTree &tree, const Manifest &manifest)
{
    return tree.write_atomically(manifest_path(manifest.id), manifest_to_bytes(manifest));
}

Status remove_manifest(GameTree &tree, const QString &id)
{
    return tree.remove_file(manifest_path(id));
}

std::vector<std::optional<std::size_t>> link_records(const std::vector<ModRecord> &records,
                                                     const std::vector<Manifest> &manifests,
                                                     const QStringList &skip)
{
    // For each record, the installations with that record still waiting for one.
    std::map<std::string, std::vector<std::size_t>> waiting;
    const auto key_text = [](const RecordKey &key) {
        const std::string file = key.file.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        return key.name + '\n' + key.date + '\n' + file;
    };
    for (std::size_t i = manifests.size(); i-- > 0;)
        if (!manifests[i].detached && !skip.contains(manifests[i].id))
            waiting[key_text(manifests[i].record)].push_back(i);
    std::vector<std::optional<std::size_t>> links;
    links.reserve(records.size());
    for (const ModRecord &record : records) {
        const auto found = waiting.find(key_text(RecordKey::of(record)));
        if (found == waiting.end() || found->second.empty()) {
            links.emplace_back();
            continue;
        }
        links.emplace_back(found->second.back());
        found->second.pop_back();
    }
    return links;
}

Result<std::optional<Manifest>> manifest_of_row(const QString &game_folder, const std::vector<ModRecord> &records,
                                                std::size_t row)
{
    GameTree tree(game_folder);
    auto manifests = load_manifests(tree);
    if (!manifests)
        return manifests.failure();
    const auto links = link_records(records, manifests.value());
    if (row >= links.size() || !links[row])
        return std::optional<Manifest>();
    return std::optional<Manifest>(std::move(manifests.value()[*links[row]]));
}

QString no_manifest_reason(const QString &name, bool folder_holds_game)
{
    if (!folder_holds_game)
        return QStringLiteral("%1 cannot be uninstalled from here: the game folder holds no FalloutNV.exe, so it is "
                              "probably not the folder %1 was installed into. Choose the game's folder with "
                              "Change Path on the Install Mods tab")
            .arg(name);
    return QStringLiteral("%1 cannot be uninstalled: this game folder holds no list of its files. It was installed "
                          "before Ozmarel kept a list of each installation's files, or into another game folder")
        .arg(name);
}

} // namespace ozmarel
