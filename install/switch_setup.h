#pragma once

#include "core/result.h"
#include "install/deploy.h"
#include "install/game_tree.h"
#include "install/manifest.h"
#include "install/mod_switch.h"
#include "install/setup_files.h"

#include <memory>
#include <optional>
#include <vector>

namespace ozmarel {

// Everything a switch needs of one game folder, read once.
struct Setup {
    std::unique_ptr<GameTree> tree;
    std::vector<Manifest> manifests; // oldest first
    std::vector<std::optional<std::size_t>> links; // each record's manifest
    ProfileSet profiles;
    PlacedFiles placed;

    const Manifest *kept_manifest(std::size_t row) const
    {
        if (row >= links.size() || !links[row])
            return nullptr;
        const Manifest &manifest = manifests[*links[row]];
        return manifest.kept ? &manifest : nullptr;
    }
    bool enabled(const QString &id) const
    {
        const ModProfile *current = profiles.find(profiles.current);
        const ProfileMod *mod = current ? current->find(id) : nullptr;
        return !mod || mod->enabled;
    }
};

Result<Setup> open_setup(const QString &game_folder, const std::vector<ModRecord> &records);
// The same, without the installations whose uninstallation is under way and
// whose record is gone: what the window's lines and Files… show.
Result<Setup> open_live_setup(const QString &game_folder, const std::vector<ModRecord> &records);

// The current profile's entries follow the list: its order, and each mod's
// state (a mod it does not know yet is on).
void record_current_order(Setup &setup);

// The kept installations in mod order, each on or off. Those whose record left
// the list (a removal from the list leaves files on disk) stay on, before all others.
std::vector<OrderedMod> mod_order(const Setup &setup);

// Puts the files the list and the current profile decide in place, follows
// with plugins.txt, and records what it did, even when it stops half-way.
Result<SwitchOutcome> settle(const QString &game_folder, Setup &setup, const SwitchProgress &progress);

// Where the current profile's separators stand among the lines of records:
// before_row[row] the names of those right before that line, in order; at_end
// those after the last.
struct SeparatorPlaces {
    std::vector<QStringList> before_row;
    QStringList at_end;
};
Result<SeparatorPlaces> separator_places(const QString &game_folder, const std::vector<ModRecord> &records);

} // namespace ozmarel
