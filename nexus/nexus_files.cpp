#include "nexus/nexus_files.h"

#include "nexus/nexus_info.h"

#include <nlohmann/json.hpp>

namespace ozmarel {

namespace {

const QString kFileList = QStringLiteral("The file list from Nexus Mods");
const QString kDownloadLink = QStringLiteral("The download link from Nexus Mods");

std::optional<QString> file_id_of(const nlohmann::ordered_json &file)
{
    const auto id = file.find("file_id");
    if (id == file.end() || !id->is_number_integer() || id->get<qint64>() < 0)
        return std::nullopt;
    return QString::number(id->get<qint64>());
}

ModFile file_of(const nlohmann::ordered_json &entry, const QString &file_id)
{
    ModFile file;
    file.file_id = file_id;
    read_string(entry, "file_name", file.file_name);
    read_string(entry, "category_name", file.category);
    const auto primary = entry.find("is_primary");
    file.primary = primary != entry.end() && primary->is_boolean() && primary->get<bool>();
    const auto uploaded = entry.find("uploaded_timestamp");
    if (uploaded != entry.end() && uploaded->is_number_integer())
        file.uploaded = uploaded->get<qint64>();
    return file;
}

bool is_main(const ModFile &file)
{
    return file.category == QLatin1String("MAIN");
}

// Newer upload first; between uploads of the same second, the later file ID.
bool newer(const ModFile &a, const ModFile &b)
{
    if (a.uploaded != b.uploaded)
        return a.uploaded > b.uploaded;
    return a.file_id.size() != b.file_id.size() ? a.file_id.size() > b.file_id.size() : a.file_id > b.file_id;
}

} // namespace

Result<std::vector<ModFile>> parse_mod_files(const QByteArray &body, const QByteArray &charset)
{
    const auto json = parse_answer(body, charset, kFileList);
    if (!json)
        return json.failure();
    const auto files = json->is_object() ? json->find("files") : json->end();
    if (files == json->end() || !files->is_array())
        return Failure{kFileList + QStringLiteral(" has no 'files' list")};
    std::vector<ModFile> result;
    for (const auto &entry : *files) {
        if (!entry.is_object())
            continue;
        if (const auto id = file_id_of(entry))
            result.push_back(file_of(entry, *id));
    }
    return result;
}

std::optional<ModFile> choose_main_file(const std::vector<ModFile> &files)
{
    std::optional<ModFile> newest;
    for (const ModFile &file : files) {
        if (!is_main(file))
            continue;
        if (file.primary)
            return file;
        if (!newest || newer(file, *newest))
            newest = file;
    }
    return newest;
}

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
    if (json->empty())
        return Failure{kDownloadLink + QStringLiteral(" lists no download address")};
    QString uri;
    if (!json->front().is_object() || !read_string(json->front(), "URI", uri))
        return Failure{kDownloadLink + QStringLiteral(" has no 'URI' in its first entry")};
    return uri;
}

} // namespace ozmarel
