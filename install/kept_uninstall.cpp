#include "install/mod_switch.h"

#include "install/deploy.h"
#include "install/switch_setup.h"
#include "install/uninstall_steps.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace ozmarel {

namespace {


// Deletes a folder of ours and everything in it, links never followed.
Status remove_tree(GameTree &tree, const QString &folder)
{
    const auto names = tree.list(folder);
    if (!names)
        return names.failure();
    for (const auto &[name, kind] : names.value()) {
        const QString path = folder + QLatin1Char('/') + name;
        const Status removed = kind == TreeEntry::Folder ? remove_tree(tree, path) : tree.remove_file(path);
        if (!removed)
            return removed;
    }
    const auto gone = tree.remove_folder_if_empty(folder);
    return gone ? success() : Status(gone.failure());
}

// Deletes the file at path when it is the very file at same (a link to it).
Status drop_if_same(GameTree &tree, const QString &path, const QString &same)
{
    const auto entry = tree.look(path);
    const auto other = tree.look(same);
    if (!entry || !other)
        return !entry ? Status(entry.failure()) : Status(other.failure());
    if (entry->kind != TreeEntry::File || other->kind != TreeEntry::File || entry->inode != other->inode
        || entry->device != other->device)
        return success();
    return tree.remove_file(path);
}

// The folders the mod made pass to the first other kept mod with a file in
// them, so that they go when the last such mod's files go.
void pass_folders(Setup &setup, const Manifest &mod, QSet<Manifest *> &heirs)
{
    for (const QString &folder : mod.folders) {
        const QString inside = folder + QLatin1Char('/');
        for (Manifest &other : setup.manifests) {
            if (!other.kept || other.id == mod.id)
                continue;
            if (other.folders.contains(folder))
                break;
            if (std::any_of(other.files.begin(), other.files.end(),
                            [&](const ManifestFile &file) { return file.path.startsWith(inside); })) {
                other.folders << folder;
                heirs.insert(&other);
                break;
            }
        }
    }
}

// The file that stood somewhere before any mod waits in the backup of the
// oldest kept mod that wrote there; when that is this mod, the backup passes to
// the next kept mod that wrote there, or, where nothing stood before, that
// mod's backup of this mod's file stops counting. Where no mod takes it, it stands in the
// game folder again, or, with a changed file in its way, stays in the backup
// folder (true then). Can be run again after an interruption.
Result<bool> hand_over_originals(Setup &setup, const Manifest &mod)
{
    GameTree &tree = *setup.tree;
    QHash<QString, std::pair<Manifest *, ManifestFile *>> first, second; // the first two kept mods that wrote a path
    for (const ManifestFile &file : mod.files)
        first.insert(file.path, {nullptr, nullptr});
    for (Manifest &other : setup.manifests)
        for (ManifestFile &file : other.files)
            if (other.kept && first.contains(file.path)) {
                auto &slot = first[file.path].first ? second[file.path] : first[file.path];
                if (!slot.first)
                    slot = {&other, &file};
            }
    bool backup_needed = false;
    QSet<Manifest *> heirs;
    for (const ManifestFile &file : mod.files) {
        if (first.value(file.path).first->id != mod.id)
            continue;
        const auto heir = second.value(file.path);
        if (!file.replaced) {
            // Nothing stood there before the mod: the heir's backup holds this mod's file, if anything.
            if (heir.first && heir.second->replaced) {
                heir.second->replaced = false;
                heirs.insert(heir.first);
                if (const Status dropped = drop_if_same(tree, backup_path(heir.first->id, file.path),
                                                        kept_path(mod.id, file.path));
                    !dropped)
                    return dropped.failure();
            }
            continue;
        }
        const auto backup = tree.look(backup_path(mod.id, file.path));
        if (!backup)
            return backup.failure();
        if (heir.first) {
            heir.second->replaced = true;
            heirs.insert(heir.first);
            if (backup->kind == TreeEntry::Nothing)
                continue; // handed over before an interruption
            const Status moved = tree.move(backup_path(mod.id, file.path), backup_path(heir.first->id, file.path), true);
            if (!moved)
                return moved.failure();
        } else if (backup->kind != TreeEntry::Nothing) {
            const auto placed = setup.placed.constFind(file.path);
            const bool restored = placed != setup.placed.constEnd() && placed->id.isEmpty() && !placed->changed;
            backup_needed = backup_needed || !restored;
        }
    }
    pass_folders(setup, mod, heirs);
    for (const Manifest *heir : qAsConst(heirs))
        if (const Status saved = save_manifest(tree, *heir); !saved)
            return saved.failure();
    return backup_needed;
}

// What is left once the record is gone: the mod's place in every profile, what
// it placed, the manifest, the marker; then the program's folders once empty.
// The manifest goes last but the marker: a run cut short before it finds the
// mod again and repeats every step, and one cut short after it has nothing
// left to do but the marker.
Status forget_mod(Setup &setup, const Manifest &mod)
{
    GameTree &tree = *setup.tree;
    QSet<QString> plugins;
    for (const ManifestFile &file : mod.files)
        if (is_data_plugin(file.path))
            plugins.insert(file.path.section(QLatin1Char('/'), -1).toCaseFolded());
    for (ModProfile &profile : setup.profiles.profiles) {
        profile.mods.erase(std::remove_if(profile.mods.begin(), profile.mods.end(),
                                          [&](const ProfileMod &entry) { return entry.id == mod.id; }),
                           profile.mods.end());
        for (const QString &plugin : qAsConst(plugins))
            profile.plugin_states.remove(plugin);
    }
    if (const Status saved = save_profiles(tree, setup.profiles); !saved)
        return saved;
    // Paths no other kept mod writes are no longer ours to look after.
    QSet<QString> written;
    for (const Manifest &other : setup.manifests)
        if (other.kept && other.id != mod.id)
            for (const ManifestFile &file : other.files)
                written.insert(file.path);
    for (auto placed = setup.placed.begin(); placed != setup.placed.end();)
        placed = written.contains(placed.key()) ? std::next(placed) : setup.placed.erase(placed);
    if (const Status saved = save_placed(tree, setup.placed); !saved)
        return saved;
    if (const Status removed = remove_manifest(tree, mod.id); !removed)
        return removed;
    if (const Status removed = tree.remove_file(uninstall_marker(mod.id)); !removed)
        return removed;
    tidy(tree);
    return success();
}

// Deletes the kept files and the backups that nothing needs.
Status delete_kept_files(Setup &setup, const Manifest &mod)
{
    const auto backup_needed = hand_over_originals(setup, mod);
    if (!backup_needed)
        return backup_needed.failure();
    if (const Status removed = remove_tree(*setup.tree, kept_folder(mod.id)); !removed)
        return removed;
    if (!backup_needed.value())
        return remove_tree(*setup.tree, backup_folder(mod.id));
    return success();
}

// What uninstalling the mod does to each of its files, for the question before
// it and the files it names as kept.
Result<UninstallPlan> plan_for(Setup &setup, const Manifest &mod)
{
    UninstallPlan plan;
    plan.id = mod.id;
    plan.record = mod.record;
    const auto marker = setup.tree->look(uninstall_marker(mod.id));
    if (!marker)
        return marker.failure();
    plan.resumed = marker->kind != TreeEntry::Nothing;
    QHash<QString, QString> names;
    for (const Manifest &other : setup.manifests)
        names.insert(other.id, other.name());
    QHash<QString, bool> has_original;
    QHash<QString, QString> first_writer;
    for (const Manifest &other : setup.manifests)
        if (other.kept)
            for (const ManifestFile &file : other.files)
                if (!has_original.contains(file.path)) {
                    has_original.insert(file.path, file.replaced);
                    first_writer.insert(file.path, other.id);
                }
    QHash<QString, QString> next_winner; // once the mod is off
    for (const OrderedMod &other : mod_order(setup))
        if (other.enabled && other.manifest->id != mod.id)
            for (const ManifestFile &file : other.manifest->files)
                next_winner.insert(file.path, other.manifest->id);
    for (const ManifestFile &file : mod.files) {
        UninstallStep step;
        step.path = file.path;
        const auto placed = setup.placed.constFind(file.path);
        if (placed == setup.placed.constEnd() || placed->id != mod.id) {
            const bool other = placed != setup.placed.constEnd() && !placed->id.isEmpty();
            step.action = other ? UninstallStep::HandOver : UninstallStep::Gone;
            step.winner = other ? names.value(placed->id) : QString();
        } else {
            const auto entry = setup.tree->look(file.path);
            if (!entry)
                return entry.failure();
            const bool comes_back = next_winner.contains(file.path) || has_original.value(file.path);
            const bool own = still_placed(*placed, entry.value(), file.path, *setup.tree);
            step.action = own || entry->kind == TreeEntry::Nothing
                              ? (comes_back ? UninstallStep::Restore
                                 : own      ? UninstallStep::Remove
                                            : UninstallStep::Gone)
                              : UninstallStep::Keep;
            step.with_backup = file.replaced && first_writer.value(file.path) == mod.id;
        }
        if ((step.action == UninstallStep::Remove || step.action == UninstallStep::Gone) && is_data_plugin(file.path))
            plan.plugins << file.path.section(QLatin1Char('/'), 1);
        plan.steps.push_back(std::move(step));
    }
    return plan;
}

} // namespace

Status finish_orphaned_kept_uninstalls(const QString &game_folder, const std::vector<ModRecord> &records)
{
    GameTree tree(game_folder);
    const auto marked = marked_uninstalls(tree);
    if (!marked)
        return marked.failure();
    if (marked->isEmpty())
        return success();
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    QSet<QString> listed;
    for (const auto &link : setup->links)
        if (link)
            listed.insert(setup->manifests[*link].id);
    for (const QString &id : marked.value()) {
        if (listed.contains(id))
            continue; // its record is still there: uninstalling it again finishes it
        const auto found = std::find_if(setup->manifests.begin(), setup->manifests.end(),
                                        [&](const Manifest &manifest) { return manifest.id == id; });
        if (found == setup->manifests.end()) {
            // Only the marker is left; one that stays is only looked at again.
            (void)tree.remove_file(uninstall_marker(id));
            tidy(tree);
            continue;
        }
        const Manifest mod = *found;
        if (const Status deleted = delete_kept_files(setup.value(), mod); !deleted)
            return deleted;
        if (const Status forgotten = forget_mod(setup.value(), mod); !forgotten)
            return forgotten;
    }
    return success();
}

namespace {

// The setup once every uninstallation cut short after its record left the list
// is ended, and the mod on row, which keeps its files (a manifest of setup's).
struct Uninstalling {
    Setup setup;
    const Manifest *mod = nullptr;
};

Result<Uninstalling> open_uninstalling(const QString &game_folder, const std::vector<ModRecord> &records,
                                       std::size_t row)
{
    if (const Status finished = finish_orphaned_kept_uninstalls(game_folder, records); !finished)
        return finished.failure();
    auto setup = open_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    Uninstalling opened{std::move(setup.value()), nullptr};
    opened.mod = opened.setup.kept_manifest(row);
    if (!opened.mod)
        return Failure{QStringLiteral("There is no mod on line %1 of the list that keeps its files").arg(row + 1)};
    // Another mod's uninstallation cut short comes first.
    const auto marked = marked_uninstalls(*opened.setup.tree);
    if (!marked)
        return marked.failure();
    for (const Manifest &other : opened.setup.manifests)
        if (other.id != opened.mod->id && marked->contains(other.id))
            return Failure{QStringLiteral("Uninstalling %1 was interrupted; uninstall %1 first to finish it")
                               .arg(other.name())};
    return Result<Uninstalling>(std::move(opened));
}

} // namespace

Result<UninstallPlan> plan_kept_uninstall(const QString &game_folder, const std::vector<ModRecord> &records,
                                          std::size_t row)
{
    auto opened = open_uninstalling(game_folder, records, row);
    if (!opened)
        return opened.failure();
    const Manifest *found = opened->mod;
    auto plan = plan_for(opened->setup, *found);
    if (plan) {
        plan->keeps_files = true;
        plan->ordinal = int(std::count_if(records.begin(), records.begin() + std::ptrdiff_t(row), [&](const ModRecord &record) {
            return RecordKey::of(record) == found->record;
        }));
    }
    return plan;
}

namespace {

Result<UninstallOutcome> uninstall_kept(const QString &game_folder, std::vector<ModRecord> &records, std::size_t row,
                                        const std::function<Status()> &save, const UninstallHooks &hooks)
{
    const auto report = [&](const QString &text) {
        if (hooks.status)
            hooks.status(text);
    };
    auto opened = open_uninstalling(game_folder, records, row);
    if (!opened)
        return opened.failure();
    Setup *setup = &opened->setup;
    const Manifest mod = *opened->mod;
    const auto plan = plan_for(*setup, mod);
    if (!plan)
        return plan.failure();
    report(QStringLiteral("Status: Uninstalling ") + mod.name() + QStringLiteral("..."));
    if (const Status marked = setup->tree->write_atomically(uninstall_marker(mod.id), {}); !marked)
        return marked.failure();
    record_current_order(*setup);
    for (ProfileMod &entry : setup->profiles.current_profile().mods)
        if (entry.id == mod.id)
            entry.enabled = false;
    auto off = settle(game_folder, *setup, {});
    if (!off)
        return off.failure();
    if (hooks.plugins_removed && !plan->plugins.isEmpty())
        hooks.plugins_removed(plan->plugins);
    UninstallOutcome outcome;
    outcome.name = mod.name();
    outcome.kept = kept_files(plan.value());
    if (const Status deleted = delete_kept_files(*setup, mod); !deleted)
        return deleted.failure();
    const ModRecord removed = records[row];
    records.erase(records.begin() + std::ptrdiff_t(row));
    if (const Status saved = save(); !saved) {
        records.insert(records.begin() + std::ptrdiff_t(row), removed);
        return saved.failure();
    }
    if (const Status forgotten = forget_mod(*setup, mod); !forgotten)
        return forgotten.failure();
    report(QStringLiteral("Status: Uninstalled ") + mod.name());
    return outcome;
}


} // namespace

Result<UninstallOutcome> uninstall_kept_mod(const QString &game_folder, std::vector<ModRecord> &records,
                                            std::size_t row, const std::function<Status()> &save,
                                            const UninstallHooks &hooks)
{
    auto done = uninstall_kept(game_folder, records, row, save, hooks);
    if (!done && hooks.status)
        hooks.status(error_status_prefix() + done.error());
    return done;
}

} // namespace ozmarel
