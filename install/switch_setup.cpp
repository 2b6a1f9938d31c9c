/*
 * Reads what is recorded about a game folder into one Setup and brings the files on disk into line
 * with it. The two open functions load manifests, links, profiles and placed files;
 * record_current_order copies the list into the current profile; settle deploys by mod_order,
 * saves the placed record, follows with plugins.txt and saves the profiles last. The Setup is the
 * shared state of these steps, so the object that was loaded and changed must be the one given to
 * settle. separator_places stands apart and only reads.
 */
#include "install/switch_setup.h"

#include "game/game_plugins.h"
#include "game/load_order_rules.h"
#include "game/plugin_activation.h"
#include "install/deploy.h"
#include "install/uninstall_steps.h"

#include <QHash>
#include <QSet>

namespace ozmarel {

namespace {

std::vector<const Manifest *> kept_mods(const Setup &setup)
{
    // The pointers lead into setup.manifests and hold only while that vector is left alone.
    std::vector<const Manifest *> kept;
    for (const Manifest &manifest : setup.manifests)
        if (manifest.kept)
            kept.push_back(&manifest);
    return kept;
}

// Plugins whose files left Data leave plugins.txt, remembering whether they
// were active; plugins whose files came back come back as they were.
QString follow_plugins(const QString &game_folder, const DeployReport &report, ModProfile &profile)
{
    // An empty string means success throughout this function. Any other result is an error text,
    // which settle reports without failing.
    if (report.plugins_removed.isEmpty() && report.plugins_placed.isEmpty())
        return QString();
    auto plugins = open_game_plugins(game_folder);
    if (!plugins)
        return plugins.error();
    if (!plugins->location)
        return QString();
    // The active set must be read before the removal below, since a plugin that has left
    // plugins.txt looks just like an inactive one.
    const auto before = read_plugins_file(plugins->location->plugins_file());
    QSet<QString> active;
    if (before)
        for (const QString &name : before->active)
            active.insert(folded(name));
    // Names are folded on both sides, so a difference in case does not lose the state. A newer
    // state replaces the one remembered before.
    for (const QString &name : report.plugins_removed)
        profile.plugin_states.insert(folded(name), active.contains(folded(name)));
    if (!report.plugins_removed.isEmpty())
        if (const Status removed = remove_from_plugins_file(game_folder, report.plugins_removed); !removed)
            return removed.error();
    if (report.plugins_placed.isEmpty())
        return QString();
    // Opened again because the first opening predates the removal above, and its order must not be
    // the one saved.
    plugins = open_game_plugins(game_folder);
    if (!plugins)
        return plugins.error();
    for (const QString &name : report.plugins_placed) {
        // A plugin absent from the order is skipped. One without a remembered state defaults to
        // active, so a plugin placed for the first time comes up on, while one remembered as
        // inactive comes back inactive.
        const int index = plugins->order.index_of(name);
        // A plugin the rules keep inactive (its masters are missing) stays so.
        if (index >= 0)
            (void)set_active(plugins->order, index, profile.plugin_states.value(folded(name), true));
    }
    const Status saved = save_game_plugins(plugins.value());
    return saved ? QString() : saved.error();
}

} // namespace

std::vector<OrderedMod> mod_order(const Setup &setup)
{
    std::vector<OrderedMod> order;
    QSet<QString> listed;
    // The ids on the list are gathered first, so that the next loop can tell which kept
    // installations no line links to.
    for (std::size_t row = 0; row < setup.links.size(); ++row)
        if (const Manifest *manifest = setup.kept_manifest(row))
            listed.insert(manifest->id);
    // With A, B and C kept and a list of C (off) then A, the result is B on, C off, A on.
    for (const Manifest &manifest : setup.manifests)
        if (manifest.kept && !listed.contains(manifest.id))
            order.push_back({&manifest, true});
    for (std::size_t row = 0; row < setup.links.size(); ++row)
        if (const Manifest *manifest = setup.kept_manifest(row))
            order.push_back({manifest, setup.enabled(manifest->id)});
    return order;
}

namespace {

Result<Setup> open_setup_with(const QString &game_folder, const std::vector<ModRecord> &records, bool live)
{
    Setup setup;
    // Held by pointer, so the tree keeps its address when the Setup is moved out to the caller.
    setup.tree = std::make_unique<GameTree>(game_folder);
    auto manifests = live ? live_manifests(*setup.tree, records) : load_manifests(*setup.tree);
    if (!manifests)
        return manifests.failure();
    setup.manifests = std::move(manifests.value());
    // The links are indexes into setup.manifests, so they are made from the vector in its final
    // place, and it must not be reordered afterwards.
    setup.links = link_records(records, setup.manifests);
    auto profiles = load_profiles(*setup.tree);
    if (!profiles)
        return profiles.failure();
    setup.profiles = std::move(profiles.value());
    auto placed = load_placed(*setup.tree);
    if (!placed)
        return placed.failure();
    setup.placed = std::move(placed.value());
    return Result<Setup>(std::move(setup));
}

} // namespace

Result<Setup> open_setup(const QString &game_folder, const std::vector<ModRecord> &records)
{
    return open_setup_with(game_folder, records, false);
}

Result<Setup> open_live_setup(const QString &game_folder, const std::vector<ModRecord> &records)
{
    return open_setup_with(game_folder, records, true);
}

void record_current_order(Setup &setup)
{
    ModProfile &current = setup.profiles.current_profile();
    // Built aside because setup.enabled reads current.mods during the loop. Clearing that list
    // first would make each mod unknown and therefore on.
    std::vector<ProfileMod> mods;
    for (std::size_t row = 0; row < setup.links.size(); ++row)
        if (const Manifest *manifest = setup.kept_manifest(row))
            mods.push_back({manifest->id, setup.enabled(manifest->id)});
    current.mods = std::move(mods);
}

Result<SwitchOutcome> settle(const QString &game_folder, Setup &setup, const SwitchProgress &progress)
{
    const auto report = deploy(*setup.tree, kept_mods(setup), mod_order(setup), setup.placed, progress);
    // Saved before the deployment's result is examined: one that fails half-way may already have
    // placed files, and the record has to know them.
    const Status placed = save_placed(*setup.tree, setup.placed);
    if (!report)
        return report.failure();
    if (!placed)
        return placed.failure();
    SwitchOutcome outcome;
    outcome.kept = report->changed;
    outcome.copied = report->copied;
    outcome.plugins_removed = report->plugins_removed;
    // The files are already in place by now, so trouble with plugins.txt is listed among the kept
    // items and does not fail the switch.
    const QString plugins = follow_plugins(game_folder, report.value(), setup.profiles.current_profile());
    if (!plugins.isEmpty())
        outcome.kept << QStringLiteral("plugins.txt (%1)").arg(plugins);
    // This comes after follow_plugins, which stores the removed plugins' states in the current
    // profile.
    const Status saved = save_profiles(*setup.tree, setup.profiles);
    if (!saved)
        return saved.failure();
    return outcome;
}

Result<SeparatorPlaces> separator_places(const QString &game_folder, const std::vector<ModRecord> &records)
{
    SeparatorPlaces places;
    // Sized before any successful return, so callers can index it by row even when there are no
    // separators.
    places.before_row.resize(records.size());
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    const ModProfile *current = setup->profiles.find(setup->profiles.current);
    if (!current || current->separators.empty())
        return places;
    QHash<QString, std::size_t> rows;
    for (std::size_t row = 0; row < records.size(); ++row)
        if (const Manifest *manifest = setup->kept_manifest(row))
            rows.insert(manifest->id, row);
    for (const ProfileSeparator &separator : current->separators) {
        // An empty id, or one without a kept mod on the list, is not in rows and goes to the end.
        // With lines A and B, a separator before B lands in before_row[1].
        const auto row = rows.constFind(separator.before);
        if (row == rows.constEnd())
            places.at_end << separator.name;
        else
            places.before_row[*row] << separator.name;
    }
    return places;
}

} // namespace ozmarel
