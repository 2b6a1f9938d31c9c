/*
 * Turns the state of a game folder into three JSON files under .ozmarel and back: the profiles,
 * the record of placed files, and the journal of a switch under way. Loading goes through
 * read_if_there, which keeps a file that does not exist apart from one that cannot be read, and
 * then parses inside a try block, so malformed text or an absent key comes back as a Failure
 * instead of an exception. Saving builds an ordered document for write_atomically; an empty
 * profile set or placed record removes its file instead. Nothing is cached between calls: callers
 * load, change the structures in memory and save them again.
 */
#include "install/setup_files.h"

#include "install/game_tree.h"
#include "install/manifest.h"

#include <nlohmann/json.hpp>

namespace ozmarel {

using nlohmann::ordered_json;

const QString kDefaultProfile = QStringLiteral("Default");

namespace {

// Written as "format" into all three files. The loaders below go by the keys and positions they
// find, not by this number.
constexpr int kFormat = 1;
const QString kProfilesFile = QStringLiteral(".ozmarel/profiles.json");
const QString kPlacedFile = QStringLiteral(".ozmarel/placed.json");
const QString kJournalFile = QStringLiteral(".ozmarel/switch.json");

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Throws when value is not a string, so it is called only from code that runs inside a loader's
// try block.
QString text(const ordered_json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The constants above are relative to the game folder; the message gives the absolute path so that
// the user can find the file.
Failure damaged(GameTree &tree, const QString &path, const char *why)
{
    return Failure{QStringLiteral("The file %1 is damaged (%2)").arg(tree.absolute(path), QString::fromUtf8(why))};
}

// The file's bytes; nothing when it does not exist.
Result<std::optional<QByteArray>> read_if_there(GameTree &tree, const QString &path)
{
    // Looking before reading makes absence an ordinary answer. The loaders take an empty optional
    // as "nothing recorded yet" and go on, while a failed look or read stops them, so an
    // unreadable record is not mistaken for an empty one.
    const auto entry = tree.look(path);
    if (!entry)
        return entry.failure();
    if (entry->kind == TreeEntry::Nothing)
        return std::optional<QByteArray>();
    const auto bytes = tree.read(path);
    if (!bytes)
        return bytes.failure();
    return std::optional<QByteArray>(bytes.value());
}

// INI files by name, each as base64 text: they may hold any bytes.
ordered_json copies_json(const QMap<QString, QByteArray> &copies)
{
    // QMap walks its keys in sorted order and ordered_json keeps insertion order, so equal copies
    // give equal text.
    ordered_json json = ordered_json::object();
    for (auto copy = copies.cbegin(); copy != copies.cend(); ++copy)
        json[utf8(copy.key())] = copy.value().toBase64().toStdString();
    return json;
}

// The reverse of copies_json. A value that is not a string throws, and the loader reports the file
// as damaged.
QMap<QString, QByteArray> copies_from(const ordered_json &json)
{
    QMap<QString, QByteArray> copies;
    for (const auto &[name, bytes] : json.items())
        copies.insert(QString::fromStdString(name),
                      QByteArray::fromBase64(QByteArray::fromStdString(bytes.get<std::string>())));
    return copies;
}

// Writes the keys that profile_from reads, so the two must change together.
ordered_json profile_json(const ModProfile &profile)
{
    // An array, because the order of its entries is the mod order.
    ordered_json mods = ordered_json::array();
    for (const ProfileMod &mod : profile.mods)
        mods.push_back({{"id", utf8(mod.id)}, {"enabled", mod.enabled}});
    ordered_json states = ordered_json::object();
    for (auto state = profile.plugin_states.cbegin(); state != profile.plugin_states.cend(); ++state)
        states[utf8(state.key())] = state.value();
    ordered_json json = {{"name", utf8(profile.name)},
            {"mods", std::move(mods)},
            {"has_plugins", profile.has_plugins},
            {"load_order", texts_json(profile.load_order)},
            {"active", texts_json(profile.active)},
            {"plugin_states", std::move(states)},
            {"keeps_ini", profile.keeps_ini},
            {"ini_copies", copies_json(profile.ini_copies)}};
    // Either one is enough to write both keys, so a saves path is kept while own_saves is false.
    // With neither set, both keys are left out and profile_from falls back to false and an empty
    // path.
    if (profile.own_saves || !profile.saves_path.isEmpty()) {
        json["own_saves"] = profile.own_saves;
        json["saves_path"] = utf8(profile.saves_path);
    }
    if (!profile.separators.empty()) {
        ordered_json separators = ordered_json::array();
        for (const ProfileSeparator &separator : profile.separators)
            separators.push_back({{"name", utf8(separator.name)}, {"before", utf8(separator.before)}});
        json["separators"] = std::move(separators);
    }
    return json;
}

// Keys read with at() are required and throw when absent: name, mods, has_plugins, load_order,
// active and plugin_states. Those read with value() or find() may be missing and then leave the
// field at its default.
ModProfile profile_from(const ordered_json &json)
{
    ModProfile profile;
    profile.name = text(json.at("name"));
    for (const ordered_json &mod : json.at("mods"))
        profile.mods.push_back({text(mod.at("id")), mod.at("enabled").get<bool>()});
    profile.has_plugins = json.at("has_plugins").get<bool>();
    profile.load_order = texts_from(json.at("load_order"));
    profile.active = texts_from(json.at("active"));
    for (const auto &[name, active] : json.at("plugin_states").items())
        profile.plugin_states.insert(QString::fromStdString(name), active.get<bool>());
    profile.keeps_ini = json.value("keeps_ini", false);
    if (const auto copies = json.find("ini_copies"); copies != json.end())
        profile.ini_copies = copies_from(*copies);
    profile.own_saves = json.value("own_saves", false);
    if (const auto path = json.find("saves_path"); path != json.end())
        profile.saves_path = text(*path);
    // File order is kept, since separators standing before the same mod are shown in this order.
    if (const auto separators = json.find("separators"); separators != json.end())
        for (const ordered_json &separator : *separators)
            profile.separators.push_back({text(separator.at("name")), text(separator.at("before"))});
    return profile;
}

// The shared INI files and SLocalSavePath's value from before, when there are any.
void write_shared(ordered_json &json, const ProfileSet &set)
{
    if (!set.shared_ini.isEmpty())
        json["shared_ini"] = copies_json(set.shared_ini);
    // There are three cases to keep apart: not recorded writes no key, recorded while the INI had
    // no such value writes null, and recorded with a value writes its bytes as base64.
    if (set.shared_saves_recorded)
        json["shared_saves_path"] = set.shared_saves_path ? ordered_json(set.shared_saves_path->toBase64().toStdString())
                                                          : ordered_json(nullptr);
}

void read_shared(const ordered_json &json, ProfileSet &set)
{
    if (const auto copies = json.find("shared_ini"); copies != json.end())
        set.shared_ini = copies_from(*copies);
    if (const auto path = json.find("shared_saves_path"); path != json.end()) {
        // The key's presence alone means "recorded". A null leaves shared_saves_path empty, which
        // says that the INI key was absent, not that nobody looked.
        set.shared_saves_recorded = true;
        if (!path->is_null())
            set.shared_saves_path = QByteArray::fromBase64(QByteArray::fromStdString(path->get<std::string>()));
    }
}

} // namespace

// The result points into mods, so it is valid only until that vector changes.
const ProfileMod *ModProfile::find(const QString &id) const
{
    for (const ProfileMod &mod : mods)
        if (mod.id == id)
            return &mod;
    return nullptr;
}

// The name must match exactly, case included. The result points into profiles and does not survive
// an insertion there, such as the one current_profile may make.
ModProfile *ProfileSet::find(const QString &name)
{
    for (ModProfile &profile : profiles)
        if (profile.name == name)
            return &profile;
    return nullptr;
}

const ModProfile *ProfileSet::find(const QString &name) const
{
    for (const ModProfile &profile : profiles)
        if (profile.name == name)
            return &profile;
    return nullptr;
}

// Gives a valid reference even when current names no profile: an empty one of that name is then
// appended. That append can move the vector's elements, so take this reference before holding
// others into profiles, or fetch those again.
ModProfile &ProfileSet::current_profile()
{
    if (ModProfile *found = find(current))
        return *found;
    profiles.push_back({});
    profiles.back().name = current;
    return profiles.back();
}

Result<ProfileSet> load_profiles(GameTree &tree)
{
    const auto bytes = read_if_there(tree, kProfilesFile);
    if (!bytes)
        return bytes.failure();
    ProfileSet set;
    if (!bytes.value()) {
        set.current = kDefaultProfile;
        set.profiles.push_back({});
        set.profiles.back().name = kDefaultProfile;
        return set;
    }
    try {
        const QByteArray &data = *bytes.value();
        // Empty input is not valid JSON, so an existing file of zero bytes is reported as damaged
        // and does not count as a missing one.
        const ordered_json json = ordered_json::parse(data.constData(), data.constData() + data.size());
        set.current = text(json.at("current"));
        for (const ordered_json &profile : json.at("profiles"))
            set.profiles.push_back(profile_from(profile));
        read_shared(json, set);
    } catch (const std::exception &error) {
        return damaged(tree, kProfilesFile, error.what());
    }
    // When "current" names a profile the file does not list, this adds it empty, so after a
    // successful load a search for current finds something.
    set.current_profile();
    return set;
}

namespace {

// Only "Default", holding nothing: no file, so a game folder whose mods are all
// gone keeps no trace of them.
bool holds_nothing(const ProfileSet &set)
{
    // A single profile under another name is already worth a file, as is one disabled mod in
    // "Default". True makes save_profiles delete the file, so a field added to either struct that
    // must outlast the program needs a condition here.
    if (set.profiles.size() != 1 || set.current != kDefaultProfile)
        return false;
    const ModProfile &only = set.profiles.front();
    return only.name == kDefaultProfile && only.mods.empty() && !only.has_plugins && only.plugin_states.isEmpty()
        && !only.keeps_ini && !only.own_saves && only.separators.empty() && set.shared_ini.isEmpty() && !set.shared_saves_recorded;
}

} // namespace

Status save_profiles(GameTree &tree, const ProfileSet &set)
{
    // With the file gone, load_profiles builds a fresh "Default" by itself.
    if (holds_nothing(set))
        return tree.remove_file(kProfilesFile);
    ordered_json profiles = ordered_json::array();
    for (const ModProfile &profile : set.profiles)
        profiles.push_back(profile_json(profile));
    ordered_json json = {{"format", kFormat}, {"current", utf8(set.current)}, {"profiles", std::move(profiles)}};
    write_shared(json, set);
    return tree.write_atomically(kProfilesFile, json_text(json));
}

Result<PlacedFiles> load_placed(GameTree &tree)
{
    const auto bytes = read_if_there(tree, kPlacedFile);
    if (!bytes)
        return bytes.failure();
    PlacedFiles placed;
    if (!bytes.value())
        return placed;
    try {
        const QByteArray &data = *bytes.value();
        const ordered_json json = ordered_json::parse(data.constData(), data.constData() + data.size());
        // Taken by reference to avoid copying the whole list. It throws when "files" is not an
        // array.
        const auto &files = json.at("files").get_ref<const ordered_json::array_t &>();
        placed.reserve(int(files.size()));
        for (const ordered_json &file : files) {
            const QString path = text(file.at(0));
            // One path that is_tree_path rejects fails the whole record; the entry is not merely
            // skipped, so no partial record reaches the caller.
            if (!is_tree_path(path))
                return damaged(tree, kPlacedFile, "a path leads outside the game folder");
            // Positions 0 to 5 are path, id, device, inode, size and modification time in
            // nanoseconds, as save_placed writes them. A shorter array makes at() throw. The last
            // two fields start unset and are filled from the optional tail.
            PlacedFile entry{text(file.at(1)), file.at(2).get<quint64>(), file.at(3).get<quint64>(),
                             file.at(4).get<qint64>(), file.at(5).get<qint64>(), false, std::nullopt};
            // After the six, in any order: "changed", and {"crc32": N} for a plugin.
            for (std::size_t i = 6; i < file.size(); ++i) {
                // The tail is told apart by type, not position. An entry ending in 10, 99,
                // {"crc32": 5} gets size 10, time 99 and CRC 5 and stays unchanged; a further
                // "changed" string would set the flag. Values of other types are passed over.
                if (file[i].is_string())
                    entry.changed = true;
                else if (file[i].is_object())
                    entry.crc32 = file[i].at("crc32").get<quint32>();
            }
            // A path listed twice keeps its last entry.
            placed.insert(path, entry);
        }
    } catch (const std::exception &error) {
        return damaged(tree, kPlacedFile, error.what());
    }
    return placed;
}

Status save_placed(GameTree &tree, const PlacedFiles &placed)
{
    // load_placed gives an empty record for a missing file, so removing it loses nothing.
    if (placed.isEmpty())
        return tree.remove_file(kPlacedFile);
    ordered_json files = ordered_json::array();
    // QHash has no fixed order, so the entries may be arranged differently from one save to the
    // next; loading does not depend on it.
    for (auto file = placed.cbegin(); file != placed.cend(); ++file)
    {
        ordered_json entry = {utf8(file.key()), utf8(file->id), file->device, file->inode, file->size, file->modified_ns};
        if (file->changed)
            entry.push_back("changed");
        // The inner braces make this the object {"crc32": N}, which load_placed can tell from the
        // "changed" string.
        if (file->crc32)
            entry.push_back({{"crc32", *file->crc32}});
        files.push_back(std::move(entry));
    }
    const ordered_json json = {{"format", kFormat}, {"files", std::move(files)}};
    return tree.write_atomically(kPlacedFile, json_text(json));
}

// There are three outcomes: a failure when the journal cannot be read or parsed, an empty optional
// when no switch is under way, and otherwise the two profile names.
Result<std::optional<SwitchJournal>> load_journal(GameTree &tree)
{
    const auto bytes = read_if_there(tree, kJournalFile);
    if (!bytes)
        return bytes.failure();
    if (!bytes.value())
        return std::optional<SwitchJournal>();
    try {
        const QByteArray &data = *bytes.value();
        const ordered_json json = ordered_json::parse(data.constData(), data.constData() + data.size());
        return std::optional<SwitchJournal>(SwitchJournal{text(json.at("from")), text(json.at("to"))});
    } catch (const std::exception &error) {
        return damaged(tree, kJournalFile, error.what());
    }
}

Status save_journal(GameTree &tree, const SwitchJournal &journal)
{
    const ordered_json json = {{"format", kFormat}, {"from", utf8(journal.from)}, {"to", utf8(journal.to)}};
    return tree.write_atomically(kJournalFile, json_text(json));
}

Status remove_journal(GameTree &tree)
{
    return tree.remove_file(kJournalFile);
}

QString uninstall_marker(const QString &id)
{
    // The marker stands beside the kept folder, not in it, so it can outlast that folder's
    // removal.
    return kept_folder(id) + QStringLiteral(".uninstalling");
}

Result<QStringList> marked_uninstalls(GameTree &tree)
{
    // With an empty id, kept_folder ends in the slash that would precede the id. Dropping that one
    // character leaves the parent folder, where the markers stand.
    const QString folder = kept_folder(QString()).chopped(1);
    const auto names = tree.list(folder);
    if (!names)
        return names.failure();
    QStringList ids;
    const QLatin1String ending(".uninstalling");
    // Folders that happen to have the ending are passed over. The ending has 13 characters, so
    // "abc.uninstalling" gives the id "abc".
    for (const auto &[name, kind] : names.value())
        if (kind == TreeEntry::File && name.endsWith(ending))
            ids << name.chopped(ending.size());
    return ids;
}

} // namespace ozmarel
