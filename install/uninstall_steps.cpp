#include "install/uninstall_steps.h"

#include "core/temporary_file.h"
#include "game/plugin_activation.h"
#include "install/mod_switch.h"

#include <QMap>

#include <algorithm>

namespace ozmarel {

namespace {

const QString kOzmarel = QStringLiteral(".ozmarel");
const QString kBackups = QStringLiteral(".ozmarel/backup");

QString kept_text(const QString &path, const QString &why)
{
    return path + QStringLiteral(" (") + why + QLatin1Char(')');
}

const QString &changed_since()
{
    static const QString why = QStringLiteral("changed since the installation");
    return why;
}

// A changed file stays; so does the file the mod replaced there, in the backup.
QString changed_since(const QString &id, const QString &path)
{
    return changed_since() + QStringLiteral("; the file it replaced stays in ") + backup_path(id, path);
}

// Whether the mod's own file still stands at the step's path: the very file
// seen when planning, or one of the same size and CRC-32.
Result<bool> still_own(GameTree &tree, const TreeEntry &entry, const UninstallStep &step)
{
    if (entry.kind != TreeEntry::File)
        return false;
    if (entry.same_file_as(step.seen))
        return true;
    if (step.size == kUnknownSize || entry.size != step.size)
        return false;
    const auto crc = tree.crc32_of(step.path);
    if (!crc)
        return crc.failure();
    return crc.value() == step.crc32;
}

Status remove_own(GameTree &tree, const UninstallStep &step, QStringList &kept)
{
    const auto entry = tree.look(step.path);
    if (!entry)
        return entry.failure();
    if (entry->kind == TreeEntry::Nothing)
        return success();
    const auto own = still_own(tree, entry.value(), step);
    if (!own)
        return own.failure();
    if (!own.value()) {
        kept << kept_text(step.path, changed_since());
        return success();
    }
    return tree.remove_file(step.path);
}

// The backup is renamed over the mod's file in one step, so the place always
// holds one of the two. A backup no longer there was restored already.
Status restore(GameTree &tree, const QString &id, const UninstallStep &step, QStringList &kept)
{
    const QString backup = backup_path(id, step.path);
    const auto saved = tree.look(backup);
    if (!saved)
        return saved.failure();
    if (saved->kind == TreeEntry::Nothing)
        return success();
    const auto entry = tree.look(step.path);
    if (!entry)
        return entry.failure();
    if (entry->kind == TreeEntry::Nothing) {
        const Status moved = tree.move(backup, step.path, false);
        if (!moved && tree.last_move_found_target()) {
            kept << kept_text(step.path, changed_since(id, step.path));
            return success();
        }
        return moved;
    }
    const auto own = still_own(tree, entry.value(), step);
    if (!own)
        return own.failure();
    if (!own.value()) {
        kept << kept_text(step.path, changed_since(id, step.path));
        return success();
    }
    return tree.move(backup, step.path, true);
}

// The heir's backup holds this mod's file; what this mod replaced takes its
// place, or, when this mod replaced nothing, the heir's backup goes.
Status hand_over(GameTree &tree, const QString &id, const UninstallStep &step)
{
    const QString heirs = backup_path(step.heir, step.path);
    if (step.with_backup) {
        const QString ours = backup_path(id, step.path);
        const auto saved = tree.look(ours);
        if (!saved)
            return saved.failure();
        if (saved->kind == TreeEntry::Nothing)
            return success();
        return tree.move(ours, heirs, true);
    }
    const auto theirs = tree.look(heirs);
    if (!theirs)
        return theirs.failure();
    if (theirs->kind != TreeEntry::File && theirs->kind != TreeEntry::Other)
        return success();
    return tree.remove_file(heirs);
}

Status run_step(GameTree &tree, const QString &id, const UninstallStep &step, QStringList &kept)
{
    switch (step.action) {
    case UninstallStep::Remove:
        return remove_own(tree, step, kept);
    case UninstallStep::Restore:
        return restore(tree, id, step, kept);
    case UninstallStep::HandOver:
        return hand_over(tree, id, step);
    case UninstallStep::Keep:
    case UninstallStep::Gone:
        break;
    }
    return success();
}

// Tells each later installation what it inherits: whether a backup now waits
// for each file it overwrote, and the folders it is to remove. Written before
// the backups move, so that no heir's manifest ever promises a backup that was
// taken away; running it again changes nothing.
Status update_heirs(GameTree &tree, const UninstallPlan &plan)
{
    struct Inheritance {
        QHash<QString, bool> backups; // path -> whether a backup waits for it
        QStringList folders;
    };
    QMap<QString, Inheritance> heirs;
    for (const UninstallStep &step : plan.steps)
        if (step.action == UninstallStep::HandOver)
            heirs[step.heir].backups.insert(step.path, step.with_backup);
    for (const FolderHandOver &hand_over : plan.folders_handed)
        heirs[hand_over.heir].folders << hand_over.folder;
    for (auto heir = heirs.cbegin(); heir != heirs.cend(); ++heir) {
        const auto bytes = tree.read(manifest_path(heir.key()));
        if (!bytes)
            return bytes.failure();
        auto manifest = manifest_from_bytes(bytes.value(), tree.absolute(manifest_path(heir.key())));
        if (!manifest)
            return manifest.failure();
        bool changed = false;
        for (ManifestFile &file : manifest->files) {
            const auto inherited = heir->backups.constFind(file.path);
            if (inherited != heir->backups.cend() && file.replaced != inherited.value()) {
                file.replaced = inherited.value();
                changed = true;
            }
        }
        for (const QString &folder : heir->folders)
            if (!manifest->folders.contains(folder)) {
                manifest->folders << folder;
                changed = true;
            }
        if (changed) {
            const Status saved = save_manifest(tree, manifest.value());
            if (!saved)
                return saved;
        }
    }
    return success();
}

// Removes the empty folders in folder, deepest first, then folder itself when
// it is empty. Files (backups of files that were kept) stay.
Status prune_empty(GameTree &tree, const QString &folder)
{
    const auto names = tree.list(folder);
    if (!names)
        return names.failure();
    for (const auto &[name, kind] : names.value())
        if (kind == TreeEntry::Folder) {
            const Status pruned = prune_empty(tree, folder + QLatin1Char('/') + name);
            if (!pruned)
                return pruned;
        }
    const auto removed = tree.remove_folder_if_empty(folder);
    return removed ? success() : Status(removed.failure());
}

Status run_files(GameTree &tree, UninstallPlan &plan, QStringList &kept)
{
    if (!plan.resumed) {
        const Status saved = save_plan(tree, plan);
        if (!saved)
            return saved;
    }
    const Status inherited = update_heirs(tree, plan);
    if (!inherited)
        return inherited;
    for (const UninstallStep &step : plan.steps) {
        const Status done = run_step(tree, plan.id, step, kept);
        if (!done)
            return done;
    }
    for (const QString &folder : plan.folders_removed) {
        const auto removed = tree.remove_folder_if_empty(folder);
        if (!removed)
            return removed.failure();
    }
    const Status pruned = prune_empty(tree, backup_folder(plan.id));
    if (!pruned)
        return pruned;
    // From here on only what is kept is worth telling.
    plan.steps.erase(std::remove_if(plan.steps.begin(), plan.steps.end(),
                                    [](const UninstallStep &step) {
                                        return step.action != UninstallStep::Keep
                                               && step.action != UninstallStep::HandOver;
                                    }),
                     plan.steps.end());
    plan.finishing = true;
    return save_plan(tree, plan);
}

int count_equal(const std::vector<ModRecord> &records, const RecordKey &key)
{
    return int(std::count_if(records.begin(), records.end(),
                             [&](const ModRecord &record) { return RecordKey::of(record) == key; }));
}

// Takes the record out of the list and saves it; on a failed save the record
// goes back, so that the list shows what the settings file holds.
Status remove_record(const UninstallPlan &plan, std::vector<ModRecord> &records, const std::function<Status()> &save)
{
    int seen = 0;
    for (auto record = records.begin(); record != records.end(); ++record) {
        if (!(RecordKey::of(*record) == plan.record) || seen++ < plan.ordinal)
            continue;
        const ModRecord removed = *record;
        const auto at = records.erase(record) - records.begin();
        const Status saved = save ? save() : success();
        if (!saved)
            records.insert(records.begin() + at, removed);
        return saved;
    }
    return success();
}


} // namespace

// Temporary files of killed writes (".NAME.RANDOM.tmp" from older versions),
// then the program's folders once empty. Tidying only: what cannot be removed
// now is tried again after the next uninstallation.
void tidy(GameTree &tree)
{
    const auto left_by_a_killed_write = [](const QString &name) {
        return is_temporary_file_name(name) || (name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".tmp")));
    };
    for (const QString &folder : {manifests_folder(), kept_folder(QString()).chopped(1), kOzmarel})
        if (const auto names = tree.list(folder))
            for (const auto &[name, kind] : names.value())
                if (kind == TreeEntry::File && left_by_a_killed_write(name))
                    (void)tree.remove_file(folder + QLatin1Char('/') + name);
    for (const QString &folder : {kBackups, manifests_folder(), kept_folder(QString()).chopped(1), kOzmarel})
        (void)tree.remove_folder_if_empty(folder);
}

namespace {

Status finish(GameTree &tree, const UninstallPlan &plan, std::vector<ModRecord> *records,
              const std::function<Status()> &save, const UninstallHooks &hooks)
{
    if (!plan.plugins.isEmpty()) {
        // Nothing to do without a plugins file; one that cannot be written
        // keeps lines for files that are gone, which the game passes over.
        (void)remove_from_plugins_file(tree.root(), plan.plugins);
        if (hooks.plugins_removed)
            hooks.plugins_removed(plan.plugins);
    }
    if (records) {
        const Status removed = remove_record(plan, *records, save);
        if (!removed)
            return removed;
    }
    const Status forgotten = remove_manifest(tree, plan.id);
    if (!forgotten)
        return forgotten;
    const Status done = tree.remove_file(plan_path(plan.id));
    if (!done)
        return done;
    tidy(tree);
    return success();
}

Status carry_out(GameTree &tree, UninstallPlan plan, std::vector<ModRecord> *records,
                 const std::function<Status()> &save, const UninstallHooks &hooks, QStringList &kept)
{
    if (!plan.finishing) {
        const Status files = run_files(tree, plan, kept);
        if (!files)
            return files;
    }
    return finish(tree, plan, records, save, hooks);
}

} // namespace

bool is_orphaned(const UninstallPlan &plan, const std::vector<Manifest> &manifests,
                 const std::vector<ModRecord> &records)
{
    const auto manifest = std::find_if(manifests.begin(), manifests.end(),
                                       [&](const Manifest &m) { return m.id == plan.id; });
    return manifest == manifests.end() || manifest->detached
           || count_equal(records, plan.record) < plan.equal_records;
}

Result<std::vector<Manifest>> live_manifests(GameTree &tree, const std::vector<ModRecord> &records)
{
    auto manifests = load_manifests(tree);
    if (!manifests)
        return manifests.failure();
    const auto plans = load_plans(tree);
    if (!plans)
        return plans.failure();
    for (const UninstallPlan &plan : plans.value())
        if (is_orphaned(plan, manifests.value(), records))
            manifests->erase(std::remove_if(manifests->begin(), manifests->end(),
                                            [&](const Manifest &m) { return m.id == plan.id; }),
                             manifests->end());
    return manifests;
}

QStringList kept_files(const UninstallPlan &plan)
{
    QStringList kept;
    for (const UninstallStep &step : plan.steps) {
        if (step.action == UninstallStep::HandOver)
            kept << kept_text(step.path, QStringLiteral("overwritten by ") + step.winner);
        else if (step.action == UninstallStep::Keep && step.reason != UninstallStep::Changed)
            kept << kept_text(step.path, QStringLiteral("its backup is missing"));
        else if (step.action == UninstallStep::Keep)
            kept << kept_text(step.path, step.with_backup ? changed_since(plan.id, step.path) : changed_since());
    }
    return kept;
}

Status finish_orphaned_plans(GameTree &tree, const std::vector<ModRecord> &records, const UninstallHooks &hooks)
{
    const auto plans = load_plans(tree);
    if (!plans)
        return plans.failure();
    if (plans->empty()) {
        // A run killed after it removed its plan, before it tidied up.
        tidy(tree);
        return success();
    }
    const auto manifests = load_manifests(tree);
    if (!manifests)
        return manifests.failure();
    for (const UninstallPlan &plan : plans.value()) {
        if (!is_orphaned(plan, manifests.value(), records))
            continue;
        UninstallHooks quiet;
        quiet.plugins_removed = hooks.plugins_removed;
        QStringList kept;
        const Status finished = carry_out(tree, plan, nullptr, {}, quiet, kept);
        if (!finished)
            return Failure{QStringLiteral("Cannot finish the interrupted uninstallation of %1: %2")
                               .arg(plan.name(), finished.error())};
    }
    return success();
}

Result<UninstallOutcome> perform_uninstall(const QString &game_folder, const UninstallPlan &plan,
                                           std::vector<ModRecord> &records, const std::function<Status()> &save,
                                           const UninstallHooks &hooks)
{
    const auto report = [&](const QString &text) {
        if (hooks.status)
            hooks.status(text);
    };
    if (plan.keeps_files) {
        int seen = 0;
        for (std::size_t row = 0; row < records.size(); ++row)
            if (RecordKey::of(records[row]) == plan.record && seen++ == plan.ordinal)
                return uninstall_kept_mod(game_folder, records, row, save, hooks);
        return Failure{QStringLiteral("%1 is no longer in the list").arg(plan.name())};
    }
    report(QStringLiteral("Status: Uninstalling ") + plan.name() + QStringLiteral("..."));
    GameTree tree(game_folder);
    UninstallOutcome outcome{plan.name(), kept_files(plan)};
    const bool listed = count_equal(records, plan.record) >= plan.equal_records;
    const Status done = carry_out(tree, plan, listed ? &records : nullptr, save, hooks, outcome.kept);
    if (!done) {
        report(error_status_prefix() + done.error());
        return done.failure();
    }
    report(QStringLiteral("Status: Uninstalled ") + plan.name());
    return outcome;
}

} // namespace ozmarel
