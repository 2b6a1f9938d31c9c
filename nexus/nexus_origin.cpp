/*
 * Builds the record of where an archive came from, and converts it to JSON and back. origin_of()
 * extends the record origin_of_mod() makes, so both name the same game. Reading is stricter than
 * writing: the members that identify the mod and file must be right, while the descriptive ones
 * may be missing. The member names in origin_json() and origin_from_json() must stay in step, or
 * stored records lose data.
 */
#include "nexus/nexus_origin.h"

#include "nexus/nexus_files.h"
#include "nexus/nxm_link.h"

namespace ozmarel {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Reports a missing or non-string member by returning false and leaves out as it was.
bool read_text(const nlohmann::ordered_json &json, const char *member, QString &out)
{
    const auto value = json.find(member);
    if (value == json.end() || !value->is_string())
        return false;
    out = QString::fromStdString(value->get<std::string>());
    return true;
}

} // namespace

NexusOrigin origin_of(const QString &mod_id, const ModFile &file)
{
    NexusOrigin origin = origin_of_mod(mod_id);
    origin.file_id = file.file_id;
    origin.file_title = file.name;
    origin.file_name = file.file_name;
    origin.file_version = file.version;
    origin.mod_version = file.mod_version;
    origin.uploaded = file.uploaded;
    return origin;
}

NexusOrigin origin_of_mod(const QString &mod_id)
{
    NexusOrigin origin;
    origin.game = QString::fromLatin1(NEXUS_GAME_DOMAIN);
    origin.mod_id = mod_id;
    return origin;
}

nlohmann::ordered_json origin_json(const NexusOrigin &origin)
{
    // Each member is written even when empty, which matters for "file_id": the reader demands that
    // it be present.
    return {{"game", utf8(origin.game)},
            {"mod_id", utf8(origin.mod_id)},
            {"file_id", utf8(origin.file_id)},
            {"file_title", utf8(origin.file_title)},
            {"file_name", utf8(origin.file_name)},
            {"file_version", utf8(origin.file_version)},
            {"mod_version", utf8(origin.mod_version)},
            {"uploaded", origin.uploaded}};
}

std::optional<NexusOrigin> origin_from_json(const nlohmann::ordered_json &json)
{
    NexusOrigin origin;
    // An empty "file_id" is accepted as a mod without a named file, but a missing one or one like
    // "12a" rejects the whole record.
    if (!json.is_object() || !read_text(json, "game", origin.game) || !read_text(json, "mod_id", origin.mod_id)
        || !all_ascii_digits(origin.mod_id) || !read_text(json, "file_id", origin.file_id)
        || (!origin.file_id.isEmpty() && !all_ascii_digits(origin.file_id)))
        return std::nullopt;
    // These results are ignored on purpose: a record without one of these members is still usable,
    // and the field stays empty.
    read_text(json, "file_title", origin.file_title);
    read_text(json, "file_name", origin.file_name);
    read_text(json, "file_version", origin.file_version);
    read_text(json, "mod_version", origin.mod_version);
    const auto uploaded = json.find("uploaded");
    // A missing or non-integer time leaves the 0 that means unknown.
    if (uploaded != json.end() && uploaded->is_number_integer())
        origin.uploaded = uploaded->get<qint64>();
    return origin;
}

} // namespace ozmarel
