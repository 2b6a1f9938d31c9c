/*
 * Finds the game's saves folder, lists the saves in it and compares the plugins a save names with
 * the load order. find_saves_folder takes the setting from the INI files and lets
 * saves_folder_from walk it part by part. list_saves reads each .fos file into a SaveEntry that
 * holds either a header or the reason there is none, so one bad file does not stop the listing.
 * save_plugin_states gives each plugin of a save its state, which names_in_state and lacks_plugins
 * then query.
 */
#include "game/save_list.h"

#include "core/paths.h"
#include "game/game_ini.h"
#include "game/game_ini_location.h"
#include "game/plugins_file.h"
#include "game/windows_1252.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace ozmarel {

namespace {

const QByteArray kSavesSection = QByteArrayLiteral("General");
const QByteArray kSavesKey = QByteArrayLiteral("SLocalSavePath");
const QByteArray kDefaultSavePath = QByteArrayLiteral("Saves\\");

// The entry of folder named name in any case: the one spelt so when it
// exists, else the first other spelling, else name as it is.
QString child_in_any_case(const QString &folder, const QString &name)
{
    if (QFileInfo::exists(join_path(folder, name)))
        return join_path(folder, name);
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return join_path(folder, entry);
    return join_path(folder, name);
}

std::optional<QByteArray> local_save_path_in(const QString &path)
{
    QFile file(path);
    // An INI that cannot be opened counts as one without the key, so the caller goes on to its
    // next source.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ini_value(file.readAll(), kSavesSection, kSavesKey);
}

SaveEntry read_save_entry(const QString &folder, const QString &name, const QHash<QString, bool> &co_saves)
{
    SaveEntry save;
    save.file_name = name;
    save.path = join_path(folder, name);
    const QFileInfo info(save.path);
    save.modified_ms = info.lastModified().toMSecsSinceEpoch();
    auto header = read_save_file(save.path);
    if (header)
        save.header = std::move(header.value());
    else
        save.unreadable = header.error();
    // co_saves is keyed by folded names, so the name looked up must be folded too.
    save.co_save = co_saves.contains(folded(QFileInfo(co_save_path(save.path)).fileName()));
    return save;
}

} // namespace

QString saves_folder_from(const QString &my_games_folder, const QByteArray &local_save_path)
{
    QString folder = my_games_folder;
    // The value ".\Saves\Mine\" becomes "./Saves/Mine/" and then the parts "Saves" and "Mine";
    // empty parts and "." drop out. Each part is matched inside the folder found for the one
    // before.
    const QString relative = from_windows_1252(local_save_path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            folder = child_in_any_case(folder, part);
    return folder;
}

Result<QString> find_saves_folder(const QString &game_folder)
{
    // Without Fallout.ini (the game writes it at its first start) the game
    // saves in its default folder.
    const auto ini = find_game_ini(game_folder);
    const auto my_games = ini ? Result<QString>(QFileInfo(ini.value()).absolutePath()) : find_my_games_folder(game_folder);
    if (!my_games)
        return my_games.failure();
    auto value = local_save_path_in(child_in_any_case(my_games.value(), QStringLiteral("FalloutCustom.ini")));
    // Fallout.ini is asked only when FalloutCustom.ini gave no value at all; an empty value there
    // leads to the default below.
    if (!value && ini)
        value = local_save_path_in(ini.value());
    const QByteArray path = value && !value->isEmpty() ? *value : kDefaultSavePath;
    return saves_folder_from(my_games.value(), path);
}

std::vector<SaveEntry> list_saves(const QString &folder)
{
    const QDir dir(folder);
    QStringList saves;
    // Used as a set: only the keys matter. Filling it in the same pass spares a disk lookup for
    // each save's co-save.
    QHash<QString, bool> co_saves;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(QLatin1String(".fos"), Qt::CaseInsensitive))
            saves << name;
        else if (name.endsWith(QLatin1String(".nvse"), Qt::CaseInsensitive))
            co_saves.insert(folded(name), true);
    }
    std::vector<SaveEntry> entries;
    entries.reserve(size_t(saves.size()));
    for (const QString &name : saves)
        entries.push_back(read_save_entry(folder, name, co_saves));
    std::sort(entries.begin(), entries.end(), [](const SaveEntry &a, const SaveEntry &b) {
        if (a.modified_ms != b.modified_ms)
            return a.modified_ms > b.modified_ms;
        // The name settles equal times, so the order does not depend on how the folder was listed.
        return a.file_name < b.file_name;
    });
    return entries;
}

std::vector<SavePlugin> save_plugin_states(const QStringList &save_plugins, const LoadOrder &order)
{
    // Places count active plugins only: with A active, B inactive and C active, A has place 0 and
    // C place 1.
    QHash<QString, int> active_place;
    int active = 0;
    for (const Plugin &plugin : order.plugins)
        if (plugin.active)
            active_place.insert(folded(plugin.name), active++);
    std::vector<SavePlugin> states;
    for (int i = 0; i < save_plugins.size(); ++i) {
        SavePlugin state{save_plugins[i], SavePluginState::Missing};
        const auto place = active_place.constFind(folded(state.name));
        // For that order a save naming A, C finds both Active, while C, A makes both Elsewhere. A
        // missing plugin still takes up an index: in A, X, C the last has index 2 against place 1,
        // so it is Elsewhere.
        if (place != active_place.cend())
            state.state = place.value() == i ? SavePluginState::Active : SavePluginState::Elsewhere;
        else if (order.index_of(state.name) >= 0)
            state.state = SavePluginState::Inactive;
        states.push_back(state);
    }
    return states;
}

QStringList names_in_state(const std::vector<SavePlugin> &states, SavePluginState state)
{
    QStringList names;
    for (const SavePlugin &plugin : states)
        if (plugin.state == state)
            names << plugin.name;
    return names;
}

bool lacks_plugins(const std::vector<SavePlugin> &states)
{
    // Elsewhere does not count, since such a plugin is loaded, only at another place.
    return std::any_of(states.begin(), states.end(), [](const SavePlugin &plugin) {
        return plugin.state == SavePluginState::Missing || plugin.state == SavePluginState::Inactive;
    });
}

QString save_summary(const SaveEntry &save)
{
    if (!save.header)
        return QStringLiteral("unreadable (%1)").arg(save.unreadable);
    const SaveHeader &header = *save.header;
    // All four texts go into one arg call, so a "%2" inside a player's name is not taken for a
    // placeholder. That form takes strings only, hence QString::number.
    return QStringLiteral("%1, level %2, %3, %4")
        .arg(header.player_name, QString::number(header.level), header.location, header.play_time);
}

} // namespace ozmarel
