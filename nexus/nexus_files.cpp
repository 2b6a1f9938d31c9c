/*
 * Turns the JSON answers about a mod's files into plain structs and picks a file from them. A
 * file-list body goes through parse_answer, then entry by entry through the helpers in the unnamed
 * namespace, which check a member's type before reading it. Unusable entries are skipped, while a
 * body without the expected outer shape ends in a Failure. The selection functions work on the
 * parsed vector alone and keep no state.
 */
#include "nexus/nexus_files.h"

#include "nexus/nexus_info.h"

#include <nlohmann/json.hpp>

namespace ozmarel {

namespace {

// Both texts are the subject of a failure sentence, so what is appended starts with a space and a
// verb.
const QString kFileList = QStringLiteral("The file list from Nexus Mods");
const QString kDownloadLink = QStringLiteral("The download link from Nexus Mods");

std::optional<QString> file_id_of(const nlohmann::ordered_json &file, const char *member = "file_id")
{
    const auto id = file.find(member);
    // An unsigned number too large for qint64 turns negative in the conversion, so the sign test
    // drops it too.
    if (id == file.end() || !id->is_number_integer() || id->get<qint64>() < 0)
        return std::nullopt;
    return QString::number(id->get<qint64>());
}

qint64 uploaded_of(const nlohmann::ordered_json &entry)
{
    // Without a usable timestamp the entry counts as 0 and so loses to one with a positive time.
    const auto uploaded = entry.find("uploaded_timestamp");
    return uploaded != entry.end() && uploaded->is_number_integer() ? uploaded->get<qint64>() : 0;
}

ModFile file_of(const nlohmann::ordered_json &entry, const QString &file_id)
{
    ModFile file;
    file.file_id = file_id;
    // The results of these reads are ignored: a missing text does not cost the mod its file.
    read_string(entry, "file_name", file.file_name);
    read_string(entry, "category_name", file.category);
    read_string(entry, "name", file.name);
    read_string(entry, "version", file.version);
    read_string(entry, "mod_version", file.mod_version);
    const auto category = entry.find("category_id");
    if (category != entry.end() && category->is_number_integer())
        file.category_id = category->get<int>();
    const auto primary = entry.find("is_primary");
    file.primary = primary != entry.end() && primary->is_boolean() && primary->get<bool>();
    file.uploaded = uploaded_of(entry);
    const auto size = entry.find("size_in_bytes");
    if (size != entry.end() && size->is_number_integer() && size->get<qint64>() >= 0)
        file.size = size->get<qint64>();
    return file;
}

std::vector<FileUpdate> updates_of(const nlohmann::ordered_json &json)
{
    std::vector<FileUpdate> updates;
    const auto list = json.find("file_updates");
    if (list == json.end() || !list->is_array())
        return updates;
    for (const auto &entry : *list) {
        if (!entry.is_object())
            continue;
        const auto old_id = file_id_of(entry, "old_file_id");
        const auto new_id = file_id_of(entry, "new_file_id");
        // A replacement needs both ends; with one ID missing or invalid the pair is dropped.
        if (old_id && new_id)
            updates.push_back({*old_id, *new_id, uploaded_of(entry)});
    }
    return updates;
}

} // namespace

bool is_main_file(const ModFile &file)
{
    // The number decides only when the name is empty: category "OLD" with category_id 1 is not a
    // main file.
    return file.category == QLatin1String("MAIN") || (file.category.isEmpty() && file.category_id == 1);
}

bool is_newer_file(const ModFile &a, const ModFile &b)
{
    if (a.uploaded != b.uploaded)
        return a.uploaded > b.uploaded;
    // IDs are compared as text without leading zeros, so the longer one is the larger number:
    // "1000" beats "999", which a plain text comparison would reverse. Equal IDs give false.
    return a.file_id.size() != b.file_id.size() ? a.file_id.size() > b.file_id.size() : a.file_id > b.file_id;
}


Result<std::vector<ModFile>> parse_mod_files(const QByteArray &body, const QByteArray &charset)
{
    auto list = parse_mod_file_list(body, charset);
    if (!list)
        return list.failure();
    return std::move(list->files);
}

Result<ModFileList> parse_mod_file_list(const QByteArray &body, const QByteArray &charset)
{
    const auto json = parse_answer(body, charset, kFileList);
    if (!json)
        return json.failure();
    const auto files = json->is_object() ? json->find("files") : json->end();
    // The end test must come first, as an end iterator cannot be dereferenced.
    if (files == json->end() || !files->is_array())
        return Failure{kFileList + QStringLiteral(" has no 'files' list")};
    ModFileList result;
    for (const auto &entry : *files) {
        if (!entry.is_object())
            continue;
        if (const auto id = file_id_of(entry))
            result.files.push_back(file_of(entry, *id));
    }
    result.updates = updates_of(json.value());
    return result;
}

std::optional<ModFile> choose_main_file(const std::vector<ModFile> &files)
{
    std::optional<ModFile> newest;
    for (const ModFile &file : files) {
        if (!is_main_file(file))
            continue;
        // The first primary main file wins at once, whatever its age; a primary mark outside the
        // main category was already passed over.
        if (file.primary)
            return file;
        if (!newest || is_newer_file(file, *newest))
            newest = file;
    }
    return newest;
}

// The match is by exact text, so "007" does not find the file "7".
std::optional<ModFile> find_file(const std::vector<ModFile> &files, const QString &file_id)
{
    for (const ModFile &file : files)
        if (file.file_id == file_id)
            return file;
    return std::nullopt;
}

Result<QString> parse_download_link(const QByteArray &body, const QByteArray &charset)
{
    const auto json = parse_answer(body, charset, kDownloadLink);
    if (!json)
        return json.failure();
    if (!json->is_array())
        return Failure{kDownloadLink + QStringLiteral(" is not a JSON list")};
    // Must precede front(), which is undefined on an empty array.
    if (json->empty())
        return Failure{kDownloadLink + QStringLiteral(" lists no download address")};
    QString uri;
    if (!json->front().is_object() || !read_string(json->front(), "URI", uri))
        return Failure{kDownloadLink + QStringLiteral(" has no 'URI' in its first entry")};
    return uri;
}

} // namespace ozmarel
