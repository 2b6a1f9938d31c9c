#include "install/mod_switch.h"

#include "game/game_plugins.h"
#include "game/load_order_rules.h"
#include "game/plugin_activation.h"
#include "install/conflicts.h"
#include "install/deploy.h"
#include "install/game_tree.h"
#include "install/manifest.h"
#include "install/setup_files.h"
#include "install/switch_setup.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <memory>

namespace ozmarel {

namespace {

Failure no_row(std::size_t row)
{
    return Failure{QStringLiteral("There is no mod on line %1 of the list").arg(row + 1)};
}

QString not_kept_reason(const Setup &setup, const std::vector<ModRecord> &records, std::size_t row)
{
    const QString name = row < records.size() ? records[row].name() : QString();
    if (row >= setup.links.size() || !setup.links[row])
        return QStringLiteral("%1 cannot be switched off: this game folder holds no list of its files").arg(name);
    return QStringLiteral("%1 was installed before Ozmarel kept each mod's files apart, so it cannot be switched "
                          "off; \"Keep files\u2026\" on its menu takes its files from the game folder")
        .arg(name);
}

// The game folder's setup, for the mod on that line, which must keep its files.
Result<Setup> open_setup_of_kept_mod(const QString &game_folder, const std::vector<ModRecord> &records,
                                     std::size_t row)
{
    auto setup = open_setup(game_folder, records);
    if (setup && !setup->kept_manifest(row))
        return Failure{not_kept_reason(setup.value(), records, row)};
    return setup;
}

} // namespace

Result<bool> take_place_of(const QString &game_folder, const QString &old_id, const QString &new_id)
{
    GameTree tree(game_folder);
    auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    bool was_on = true;
    for (ModProfile &profile : set->profiles) {
        std::vector<ProfileMod> &mods = profile.mods;
        const auto old = std::find_if(mods.begin(), mods.end(), [&](const ProfileMod &mod) { return mod.id == old_id; });
        if (old == mods.end())
            continue;
        const bool on = old->enabled;
        const bool current = profile.name == set->current;
        if (current)
            was_on = on;
        mods.erase(std::remove_if(mods.begin(), mods.end(), [&](const ProfileMod &mod) { return mod.id == new_id; }),
                   mods.end());
        const auto place = std::find_if(mods.begin(), mods.end(), [&](const ProfileMod &mod) { return mod.id == old_id; });
        mods.insert(std::next(place), ProfileMod{new_id, current || on});
    }
    if (const Status saved = save_profiles(tree, set.value()); !saved)
        return saved.failure();
    return was_on;
}

std::vector<ModSwitchState> mod_switch_states(const std::optional<QString> &game_folder,
                                              const std::vector<ModRecord> &records)
{
    std::vector<ModSwitchState> states(records.size());
    if (!game_folder || game_folder->isEmpty()) {
        for (ModSwitchState &state : states)
            state.reason = QStringLiteral("No game folder is set");
        return states;
    }
    auto setup = open_setup(*game_folder, records);
    for (std::size_t row = 0; row < records.size(); ++row) {
        ModSwitchState &state = states[row];
        if (!setup) {
            state.reason = setup.error();
            continue;
        }
        const Manifest *manifest = setup->kept_manifest(row);
        state.switchable = manifest != nullptr;
        state.enabled = !manifest || setup->enabled(manifest->id);
        if (!manifest)
            state.reason = not_kept_reason(setup.value(), records, row);
    }
    return states;
}

QString kept_files_note(const SwitchOutcome &outcome)
{
    if (outcome.kept.isEmpty())
        return QString();
    constexpr int kShown = 10;
    QString note = QStringLiteral("Left alone: %1").arg(QStringList(outcome.kept.mid(0, kShown)).join(QStringLiteral("; ")));
    if (outcome.kept.size() > kShown)
        note += QStringLiteral("; and %1 more").arg(outcome.kept.size() - kShown);
    return note;
}

Result<bool> keep_installed_files(const QString &game_folder, const QString &id)
{
    GameTree tree(game_folder);
    GameTree kept(game_folder); // a second tree keeps both folders open
    const auto bytes = tree.read(manifest_path(id));
    if (!bytes)
        return bytes.failure();
    auto manifest = manifest_from_bytes(bytes.value(), tree.absolute(manifest_path(id)));
    if (!manifest)
        return manifest.failure();
    auto profiles = load_profiles(tree);
    if (!profiles)
        return profiles.failure();
    auto placed = load_placed(tree);
    if (!placed)
        return placed.failure();
    bool copied = false;
    // Folder by folder, so each folder is opened once.
    std::vector<const ManifestFile *> by_path;
    for (const ManifestFile &file : manifest->files)
        by_path.push_back(&file);
    std::sort(by_path.begin(), by_path.end(), [](const ManifestFile *a, const ManifestFile *b) { return a->path < b->path; });
    for (const ManifestFile *listed : by_path) {
        const ManifestFile &file = *listed;
        if (file.size == kUnknownSize)
            continue;
        const auto linked = kept.place_file(tree, file.path, kept_path(id, file.path));
        if (!linked)
            return linked.failure();
        copied = copied || linked.value();
        const auto entry = tree.look(file.path);
        if (!entry)
            return entry.failure();
        placed->insert(file.path, placed_as(id, entry.value(), file.path, tree));
    }
    manifest->kept = true;
    if (const Status saved = save_manifest(tree, manifest.value()); !saved)
        return saved.failure();
    if (const Status saved = save_placed(tree, placed.value()); !saved)
        return saved.failure();
    for (ModProfile &profile : profiles->profiles)
        profile.mods.push_back({id, profile.name == profiles->current});
    if (const Status saved = save_profiles(tree, profiles.value()); !saved)
        return saved.failure();
    return copied;
}

Result<SwitchOutcome> keep_existing_files(const QString &game_folder, const std::vector<ModRecord> &records,
                                          std::size_t row)
{
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    if (row >= records.size())
        return no_row(row);
    if (!setup->links[row])
        return Failure{no_manifest_reason(records[row].name())};
    Manifest &manifest = setup->manifests[*setup->links[row]];
    SwitchOutcome outcome;
    outcome.name = manifest.name();
    if (manifest.kept)
        return outcome;
    GameTree &tree = *setup->tree;
    GameTree kept(game_folder);
    const WriterIndex writers(setup->manifests);
    std::vector<ManifestFile> own;
    for (const ManifestFile &file : manifest.files) {
        // Where a later mod overwrote it, its file waits in that mod's backup.
        const auto next = writers.next_writer(std::size_t(setup->links[row].value()), file.path);
        const QString where = next ? backup_path(setup->manifests[*next].id, file.path) : file.path;
        const auto check = tree.check_file(where, file.size);
        if (!check)
            return check.failure();
        if (!check->crc_read || check->crc32 != file.crc32) {
            outcome.kept << file.path + QStringLiteral(" (no longer the mod's own)");
            continue;
        }
        const auto linked = kept.place_file(tree, where, kept_path(manifest.id, file.path));
        if (!linked)
            return linked.failure();
        outcome.copied = outcome.copied || linked.value();
        if (!next)
            setup->placed.insert(file.path, placed_as(manifest.id, check->entry, file.path, tree));
        own.push_back(file);
    }
    manifest.files = std::move(own);
    manifest.kept = true;
    if (const Status saved = save_manifest(tree, manifest); !saved)
        return saved.failure();
    if (const Status saved = save_placed(tree, setup->placed); !saved)
        return saved.failure();
    record_current_order(setup.value());
    if (const Status saved = save_profiles(tree, setup->profiles); !saved)
        return saved.failure();
    return outcome;
}

Result<SwitchOutcome> set_mod_enabled(const QString &game_folder, const std::vector<ModRecord> &records,
                                      std::size_t row, bool enabled, const SwitchProgress &progress)
{
    if (row >= records.size())
        return no_row(row);
    auto setup = open_setup_of_kept_mod(game_folder, records, row);
    if (!setup)
        return setup.failure();
    const QString id = setup->kept_manifest(row)->id;
    record_current_order(setup.value());
    for (ProfileMod &mod : setup->profiles.current_profile().mods)
        if (mod.id == id)
            mod.enabled = enabled;
    auto outcome = settle(game_folder, setup.value(), progress);
    if (outcome)
        outcome->name = records[row].name();
    return outcome;
}

Result<SwitchOutcome> move_mod(const QString &game_folder, std::vector<ModRecord> &records, std::size_t row,
                               std::size_t position, const std::function<Status()> &save,
                               const SwitchProgress &progress)
{
    if (row >= records.size())
        return no_row(row);
    if (position >= records.size())
        return Failure{QStringLiteral("There is no line %1 in the list").arg(position + 1)};
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    record_current_order(setup.value());
    const ModRecord moved = records[row];
    records.erase(records.begin() + std::ptrdiff_t(row));
    records.insert(records.begin() + std::ptrdiff_t(position), moved);
    if (const Status saved = save(); !saved)
        return saved.failure();
    setup->links = link_records(records, setup->manifests);
    record_current_order(setup.value());
    auto outcome = settle(game_folder, setup.value(), progress);
    if (outcome)
        outcome->name = moved.name();
    return outcome;
}

bool keeps_files(const QString &game_folder, const std::vector<ModRecord> &records, std::size_t row)
{
    const auto setup = open_setup(game_folder, records);
    return setup && setup->kept_manifest(row);
}

} // namespace ozmarel
