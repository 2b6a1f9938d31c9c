#include "install/mod_switch.h"

#include "game/game_plugins.h"
#include "install/profile_ini.h"
#include "install/profile_saves.h"
#include "install/switch_setup.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace ozmarel {

namespace {

Failure no_profile(const QString &name)
{
    return Failure{QStringLiteral("There is no profile named %1").arg(name)};
}

Status check_new_name(const ProfileSet &set, const QString &name)
{
    if (name.trimmed().isEmpty() || name != name.trimmed())
        return Failure{QStringLiteral("A profile's name cannot be empty or start or end with a blank")};
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return Failure{QStringLiteral("A profile's name cannot hold a line break or a tab")};
    if (set.find(name))
        return Failure{QStringLiteral("There is a profile named %1 already").arg(name)};
    return success();
}

// The current profile as the game folder and the list stand now.
void take_current(const QString &game_folder, Setup &setup)
{
    record_current_order(setup);
    ModProfile &current = setup.profiles.current_profile();
    take_profile_ini(game_folder, setup.profiles);
    const auto plugins = open_game_plugins(game_folder);
    if (!plugins || !plugins->location)
        return;
    current.has_plugins = true;
    current.load_order = plugins->order.names();
    current.active = plugins->order.active_names();
}

// The records the profile knows take its order, in the places such records
// hold in the list; the others stay where they are.
void order_records(Setup &setup, std::vector<ModRecord> &records, const ModProfile &profile)
{
    QHash<QString, int> place;
    for (int i = 0; i < int(profile.mods.size()); ++i)
        place.insert(profile.mods[std::size_t(i)].id, i);
    const auto rank = [&](std::size_t row) {
        const Manifest *manifest = setup.kept_manifest(row);
        return manifest ? place.value(manifest->id, -1) : -1;
    };
    std::vector<std::size_t> slots;
    std::vector<std::pair<int, std::size_t>> ranked;
    for (std::size_t row = 0; row < records.size(); ++row)
        if (const int r = rank(row); r >= 0) {
            slots.push_back(row);
            ranked.push_back({r, row});
        }
    std::stable_sort(ranked.begin(), ranked.end());
    std::vector<ModRecord> ordered = records;
    for (std::size_t i = 0; i < slots.size(); ++i)
        ordered[slots[i]] = records[ranked[i].second];
    records = std::move(ordered);
    setup.links = link_records(records, setup.manifests);
}

// The plugins' load order and active set the profile keeps.
QString apply_plugins(const QString &game_folder, const ModProfile &profile)
{
    if (!profile.has_plugins)
        return QString();
    auto plugins = open_game_plugins(game_folder);
    if (!plugins || !plugins->location)
        return plugins ? QString() : plugins.error();
    QHash<QString, int> place;
    for (int i = 0; i < profile.load_order.size(); ++i)
        place.insert(folded(profile.load_order[i]), i);
    QSet<QString> active;
    for (const QString &name : profile.active)
        active.insert(folded(name));
    std::vector<Plugin> &list = plugins->order.plugins;
    std::stable_sort(list.begin(), list.end(), [&](const Plugin &a, const Plugin &b) {
        return place.value(folded(a.name), std::numeric_limits<int>::max())
             < place.value(folded(b.name), std::numeric_limits<int>::max());
    });
    // A plugin the profile never saw keeps its state.
    for (Plugin &plugin : list)
        if (place.contains(folded(plugin.name)))
            plugin.active = active.contains(folded(plugin.name)) || folded(plugin.name) == folded(kGameMaster);
    const Status saved = save_game_plugins(plugins.value());
    return saved ? QString() : saved.error();
}

// Makes the game folder and the list what the profile holds.
Result<SwitchOutcome> apply_profile(const QString &game_folder, Setup &setup, std::vector<ModRecord> &records,
                                    const QString &name, const std::function<Status()> &save,
                                    const SwitchProgress &progress)
{
    const ModProfile *profile = setup.profiles.find(name);
    if (!profile)
        return no_profile(name);
    order_records(setup, records, *profile);
    if (const Status saved = save(); !saved)
        return saved.failure();
    setup.profiles.current = name;
    auto outcome = settle(game_folder, setup, progress);
    if (!outcome)
        return outcome;
    const QString plugins = apply_plugins(game_folder, setup.profiles.current_profile());
    if (!plugins.isEmpty())
        outcome->kept << QStringLiteral("plugins.txt (%1)").arg(plugins);
    if (const QString ini = put_back_profile_ini(game_folder, setup.profiles); !ini.isEmpty())
        outcome->kept << QStringLiteral("the INI files (%1)").arg(ini);
    if (const QString saves = apply_saves_path(game_folder, setup.profiles); !saves.isEmpty())
        outcome->kept << QStringLiteral("the saves folder (%1)").arg(saves);
    record_current_order(setup);
    if (const Status saved = save_profiles(*setup.tree, setup.profiles); !saved)
        return saved.failure();
    if (const Status ended = remove_journal(*setup.tree); !ended)
        return ended.failure();
    outcome->name = name;
    return outcome;
}

} // namespace

Result<ProfileNames> list_profiles(const QString &game_folder)
{
    GameTree tree(game_folder);
    const auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    ProfileNames names;
    names.current = set->current;
    for (const ModProfile &profile : set->profiles)
        names.names << profile.name;
    return names;
}

Status new_profile(const QString &game_folder, const std::vector<ModRecord> &records, const QString &name,
                   bool empty)
{
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    if (const Status usable = check_new_name(setup->profiles, name); !usable)
        return usable;
    take_current(game_folder, setup.value());
    ModProfile made = setup->profiles.current_profile();
    made.name = name;
    if (empty) {
        for (ProfileMod &mod : made.mods)
            mod.enabled = false;
        made.has_plugins = false;
        made.plugin_states.clear();
        made.keeps_ini = false;
        made.ini_copies.clear();
        made.own_saves = false;
    }
    // Never two profiles in one saves folder: a copy with its own saves gets a new one.
    made.saves_path = made.own_saves ? new_saves_path(setup->profiles, name) : QString();
    setup->profiles.profiles.push_back(std::move(made));
    return save_profiles(*setup->tree, setup->profiles);
}

Status delete_profile(const QString &game_folder, const QString &name)
{
    GameTree tree(game_folder);
    auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    if (!set->find(name))
        return no_profile(name);
    if (set->current == name)
        return Failure{QStringLiteral("%1 is the current profile; switch to another before deleting it").arg(name)};
    set->profiles.erase(std::remove_if(set->profiles.begin(), set->profiles.end(),
                                       [&](const ModProfile &profile) { return profile.name == name; }),
                        set->profiles.end());
    return save_profiles(tree, set.value());
}

Status rename_profile(const QString &game_folder, const QString &old_name, const QString &new_name)
{
    GameTree tree(game_folder);
    auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    ModProfile *profile = set->find(old_name);
    if (!profile)
        return no_profile(old_name);
    if (const Status usable = check_new_name(set.value(), new_name); !usable)
        return usable;
    profile->name = new_name;
    if (set->current == old_name)
        set->current = new_name;
    return save_profiles(tree, set.value());
}

Result<SwitchOutcome> switch_profile(const QString &game_folder, std::vector<ModRecord> &records,
                                     const QString &name, const std::function<Status()> &save,
                                     const SwitchProgress &progress)
{
    auto finished = finish_interrupted_switch(game_folder, records, save);
    if (!finished)
        return finished.failure();
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    if (!setup->profiles.find(name))
        return no_profile(name);
    const QString from = setup->profiles.current;
    take_current(game_folder, setup.value());
    if (const Status saved = save_profiles(*setup->tree, setup->profiles); !saved)
        return saved.failure();
    if (const Status journal = save_journal(*setup->tree, {from, name}); !journal)
        return journal.failure();
    auto outcome = apply_profile(game_folder, setup.value(), records, name, save, progress);
    if (outcome) {
        outcome->finished = finished.value();
        return outcome;
    }
    if (outcome.kind() != FailureKind::Cancelled)
        return outcome;
    // Cancelled half-way: everything goes back as it was.
    const auto back = apply_profile(game_folder, setup.value(), records, from, save, {});
    if (!back)
        return back.failure();
    return Failure{QStringLiteral("Cancelled by user; profile %1 is back as it was").arg(from),
                   FailureKind::Cancelled};
}

namespace {

// The adopted profile made, with what the profile it replaces (if any) holds
// beyond it.
ModProfile adopted_profile(ModProfile made, const ModProfile *existing, const Setup &setup,
                           const QSet<QString> &fresh)
{
    QSet<QString> listed;
    for (const ProfileMod &mod : made.mods)
        listed.insert(mod.id);
    if (existing) {
        for (const ProfileMod &mod : existing->mods)
            if (!listed.contains(mod.id) && !fresh.contains(mod.id)) {
                made.mods.push_back(mod);
                listed.insert(mod.id);
            }
        made.plugin_states = existing->plugin_states;
        made.own_saves = existing->own_saves;
        made.saves_path = existing->saves_path;
        if (!made.keeps_ini) {
            made.keeps_ini = existing->keeps_ini;
            made.ini_copies = existing->ini_copies;
        }
    }
    for (const Manifest &manifest : setup.manifests)
        if (manifest.kept && !listed.contains(manifest.id)) {
            made.mods.push_back({manifest.id, false});
            listed.insert(manifest.id);
        }
    return made;
}

} // namespace

Result<SwitchOutcome> adopt_profiles(const QString &game_folder, std::vector<ModRecord> &records,
                                     std::vector<ModProfile> adopted, const QStringList &fresh_ids,
                                     const QString &current, const std::function<Status()> &save,
                                     const SwitchProgress &progress)
{
    auto finished = finish_interrupted_switch(game_folder, records, save);
    if (!finished)
        return finished.failure();
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    const QString from = setup->profiles.current;
    take_current(game_folder, setup.value());
    const QSet<QString> fresh(fresh_ids.begin(), fresh_ids.end());
    QSet<QString> names;
    for (const ModProfile &made : adopted)
        names.insert(made.name);
    for (ModProfile &profile : setup->profiles.profiles)
        if (!names.contains(profile.name))
            for (ProfileMod &mod : profile.mods)
                if (fresh.contains(mod.id))
                    mod.enabled = false;
    for (ModProfile &made : adopted) {
        ModProfile *existing = setup->profiles.find(made.name);
        ModProfile whole = adopted_profile(std::move(made), existing, setup.value(), fresh);
        if (existing)
            *existing = std::move(whole);
        else
            setup->profiles.profiles.push_back(std::move(whole));
    }
    if (!setup->profiles.find(current))
        return no_profile(current);
    if (const Status saved = save_profiles(*setup->tree, setup->profiles); !saved)
        return saved.failure();
    if (const Status journal = save_journal(*setup->tree, {from, current}); !journal)
        return journal.failure();
    return apply_profile(game_folder, setup.value(), records, current, save, progress);
}

Result<QString> finish_interrupted_switch(const QString &game_folder, std::vector<ModRecord> &records,
                                          const std::function<Status()> &save)
{
    GameTree tree(game_folder);
    const auto journal = load_journal(tree);
    if (!journal)
        return journal.failure();
    if (!journal.value())
        return QString();
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    const SwitchJournal cut = *journal.value();
    // A profile deleted since cannot be finished: the one it came from comes back.
    const QString target = setup->profiles.find(cut.to) ? cut.to : cut.from;
    const auto applied = apply_profile(game_folder, setup.value(), records, target, save, {});
    if (!applied)
        return applied.failure();
    return target == cut.to
               ? QStringLiteral("The switch to profile %1 was cut short; it is finished now").arg(cut.to)
               : QStringLiteral("The switch to profile %1 was cut short; profile %2 is back").arg(cut.to, cut.from);
}

} // namespace ozmarel
