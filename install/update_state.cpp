#include "install/update_state.h"

#include "install/game_tree.h"
#include "install/manifest.h"

namespace ozmarel {

namespace {

using Json = nlohmann::ordered_json;

const QString kUpdatesPath = QStringLiteral(".ozmarel/updates.json");
// The first form had no "format" member; it reads as this one.
constexpr int kFormat = 1;

const std::map<UpdateState, std::string> kStateNames = {
    {UpdateState::NotChecked, "not checked"},
    {UpdateState::UpToDate, "up to date"},
    {UpdateState::UpdateAvailable, "update"},
    {UpdateState::NotFromNexus, "not from Nexus Mods"},
    {UpdateState::NotFoundOnNexus, "not found on Nexus Mods"},
};

UpdateState state_named(const std::string &name)
{
    for (const auto &[state, text] : kStateNames)
        if (text == name)
            return state;
    return UpdateState::NotChecked;
}

QString text_of(const Json &object, const char *member)
{
    const auto value = object.find(member);
    return value != object.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

} // namespace

Result<UpdatesKept> load_updates_kept(GameTree &tree)
{
    const auto entry = tree.look(kUpdatesPath);
    if (!entry)
        return entry.failure();
    if (entry->kind == TreeEntry::Nothing || entry->kind == TreeEntry::Unreachable)
        return UpdatesKept();
    const auto bytes = tree.read(kUpdatesPath);
    if (!bytes)
        return bytes.failure();
    try {
        const Json json = Json::parse(bytes->constData(), bytes->constData() + bytes->size());
        if (json.value("format", kFormat) > kFormat)
            return Failure{QStringLiteral("The record of the last check for updates %1 was written by a newer "
                                          "version of Ozmarel")
                               .arg(tree.absolute(kUpdatesPath))};
        UpdatesKept kept;
        kept.last_check = json.at("last_check").get<qint64>();
        for (const auto &[id, found] : json.at("mods").items()) {
            ModUpdate mod;
            mod.state = state_named(found.at("state").get<std::string>());
            mod.mod_id = text_of(found, "mod_id");
            mod.checked_file_id = text_of(found, "checked_file_id");
            mod.file_id = text_of(found, "file_id");
            mod.file_title = text_of(found, "file_title");
            mod.file_version = text_of(found, "file_version");
            mod.reason = text_of(found, "reason");
            kept.mods[QString::fromStdString(id)] = mod;
        }
        return kept;
    } catch (const std::exception &error) {
        return Failure{QStringLiteral("The record of the last check for updates %1 is damaged (%2)")
                           .arg(tree.absolute(kUpdatesPath), QString::fromUtf8(error.what()))};
    }
}

Status save_updates_kept(GameTree &tree, const UpdatesKept &kept)
{
    Json mods = Json::object();
    for (const auto &[id, mod] : kept.mods)
        mods[id.toStdString()] = {{"state", kStateNames.at(mod.state)},
                                  {"mod_id", mod.mod_id.toStdString()},
                                  {"checked_file_id", mod.checked_file_id.toStdString()},
                                  {"file_id", mod.file_id.toStdString()},
                                  {"file_title", mod.file_title.toStdString()},
                                  {"file_version", mod.file_version.toStdString()},
                                  {"reason", mod.reason.toStdString()}};
    const Json json = {{"format", kFormat}, {"last_check", kept.last_check}, {"mods", std::move(mods)}};
    return tree.write_atomically(kUpdatesPath,
                                 QByteArray::fromStdString(json.dump(2, ' ', false, Json::error_handler_t::replace)));
}

} // namespace ozmarel
