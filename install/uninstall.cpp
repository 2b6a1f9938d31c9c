/*
 * Works out what uninstalling a mod would do to each of its files, and reports the state those
 * files are in now. plan_uninstall first lets orphaned uninstallations finish, then gives a kept
 * mod's plan, a saved plan to resume, or a new one that compares the disk with the manifests and
 * their writing order. uninstall_counts and uninstall_question turn a plan into numbers and text
 * for the user. mod_file_states and uninstall_abilities work from a live Setup instead, joining
 * FileHolders for loose files with ArchiveFiles for those inside archives.
 */
#include "install/uninstall.h"

#include "game/game_folder.h"
#include "install/conflicts.h"
#include "install/mod_switch.h"
#include "install/archive_lists.h"
#include "install/switch_setup.h"
#include "install/uninstall_steps.h"

#include <QSet>

#include <algorithm>

namespace ozmarel {

namespace {

bool is_plugin(const QString &path)
{
    // Only files directly in Data count: "Data/A.esp" has two components and passes,
    // "Data/Textures/A.esp" has three and does not.
    const QStringList components = path.split(QLatin1Char('/'));
    if (components.size() != 2 || components[0].compare(QLatin1String("Data"), Qt::CaseInsensitive) != 0)
        return false;
    const QString &name = components[1];
    return name.endsWith(QLatin1String(".esp"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".esm"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".esl"), Qt::CaseInsensitive);
}

// What stands at the file's place, and whether it is the file as the
// installation wrote it (same size and CRC-32).
struct Found {
    TreeEntry entry;
    bool own = false;
};

Result<Found> find_file(GameTree &tree, const ManifestFile &file)
{
    const auto check = tree.check_file(file.path, file.size);
    if (!check)
        return check.failure();
    // The checksum is compared only when it was read. If check_file did not read one, the file
    // counts as not the installation's own.
    return Found{check->entry, check->crc_read && check->crc32 == file.crc32};
}

Result<bool> backup_exists(GameTree &tree, const QString &id, const ManifestFile &file)
{
    // A file that replaced nothing has no backup, so the disk is not asked.
    if (!file.replaced)
        return false;
    const auto backup = tree.look(backup_path(id, file.path));
    if (!backup)
        return backup.failure();
    // A backup that cannot be reached counts as missing, because a true here lets the plan promise
    // a restore.
    return backup->kind != TreeEntry::Nothing && backup->kind != TreeEntry::Unreachable;
}

// What to do with one of the installation's files that no later one overwrote.
Result<UninstallStep> step_for_own_place(GameTree &tree, const QString &id, const ManifestFile &file)
{
    UninstallStep step;
    step.path = file.path;
    step.size = file.size;
    step.crc32 = file.crc32;
    // The size and checksum above come from the manifest, not from the disk; what is found now
    // only decides the action.
    const auto found = find_file(tree, file);
    if (!found)
        return found.failure();
    const TreeEntry &entry = found->entry;
    const auto backup = backup_exists(tree, id, file);
    if (!backup)
        return backup.failure();
    if (found->own) {
        step.seen = entry;
        // A file that replaced nothing is removed, and one with its backup is swapped for it. When
        // the backup is gone the file stays, since removing it would leave neither version. The
        // reason set below explains that last case.
        step.action = !file.replaced ? UninstallStep::Remove
                      : backup.value() ? UninstallStep::Restore
                                       : UninstallStep::Keep;
        step.reason = UninstallStep::BackupMissing;
    } else if (entry.kind == TreeEntry::Nothing) {
        // The mod's file has already gone, but the one it replaced can still come back if its
        // backup exists.
        step.action = backup.value() ? UninstallStep::Restore : UninstallStep::Gone;
    } else {
        // Something else stands here now, perhaps the user's own edit, so it is left alone even
        // when a backup exists; with_backup records that there is one.
        step.action = UninstallStep::Keep;
        step.reason = UninstallStep::Changed;
        step.with_backup = backup.value();
    }
    return step;
}

Result<UninstallStep> step_for(GameTree &tree, const std::vector<Manifest> &manifests, const WriterIndex &index,
                               std::size_t installation, const ManifestFile &file)
{
    // A later installation that wrote the same path makes the file on disk no longer this mod's to
    // remove, so its content is not checked.
    const auto heir = index.next_writer(installation, file.path);
    if (!heir)
        return step_for_own_place(tree, manifests[installation].id, file);
    const auto backup = backup_exists(tree, manifests[installation].id, file);
    if (!backup)
        return backup.failure();
    UninstallStep step;
    step.action = UninstallStep::HandOver;
    step.path = file.path;
    // The heir is the next writer and the winner the last one. If A, B and C wrote a path in that
    // order, uninstalling A names B as heir and C as winner.
    step.heir = manifests[*heir].id;
    step.with_backup = backup.value();
    // Dereferenced without a check, since a next writer implies a last one.
    step.winner = manifests[*index.last_writer(installation, file.path)].name();
    return step;
}

int depth(const QString &folder)
{
    return int(folder.count(QLatin1Char('/')));
}

// Counts the equal lines in front of position before, which must not exceed the list's size. For
// the lines X, Y, X and row 2, new_plan gets ordinal 1 and a total of 2.
int equal_records(const std::vector<ModRecord> &records, const RecordKey &key, std::size_t before)
{
    return int(std::count_if(records.begin(), records.begin() + std::ptrdiff_t(before),
                             [&](const ModRecord &record) { return RecordKey::of(record) == key; }));
}

Result<UninstallPlan> new_plan(GameTree &tree, const std::vector<Manifest> &manifests, std::size_t installation,
                               const std::vector<ModRecord> &records, std::size_t row)
{
    const Manifest &manifest = manifests[installation];
    // Built once from all manifests, so each file below needs only a lookup.
    const WriterIndex index(manifests);
    UninstallPlan plan;
    plan.id = manifest.id;
    plan.record = manifest.record;
    plan.ordinal = equal_records(records, manifest.record, row);
    plan.equal_records = equal_records(records, manifest.record, records.size());
    plan.steps.reserve(manifest.files.size());
    for (const ManifestFile &file : manifest.files) {
        auto step = step_for(tree, manifests, index, installation, file);
        if (!step)
            return step.failure();
        const auto action = step->action;
        // Only these two actions leave no file of that name in Data. Restore, Keep and HandOver
        // leave one there, so the plugin is not listed. The section call turns "Data/A.esp" into
        // "A.esp".
        if ((action == UninstallStep::Remove || action == UninstallStep::Gone) && is_plugin(file.path))
            plan.plugins << file.path.section(QLatin1Char('/'), 1);
        plan.steps.push_back(std::move(step.value()));
    }
    // A folder that a later installation also wrote into passes to the first such one; the rest
    // are this mod's to remove.
    const auto heirs = index.first_writers_inside(installation, manifest.folders);
    for (const QString &folder : manifest.folders) {
        if (heirs.contains(folder))
            plan.folders_handed.push_back({manifests[heirs.value(folder)].id, folder});
        else
            plan.folders_removed << folder;
    }
    // The deepest folders come first, so a folder is emptied of its subfolders before its own
    // turn: "Data/Textures/armor" has two slashes and precedes "Data/Textures" with one. Equal
    // depths keep the manifest's order.
    std::stable_sort(plan.folders_removed.begin(), plan.folders_removed.end(),
                     [](const QString &a, const QString &b) { return depth(a) > depth(b); });
    return plan;
}

QString files_text(int count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

// Which of the manifests, when they could be read, is the installation of the
// mod on that line.
Result<std::size_t> installation_of(const QString &game_folder, const std::vector<ModRecord> &records,
                                    std::size_t row, const Result<std::vector<Manifest>> &manifests)
{
    // The Result is passed in whole, so a failed load surfaces here with its own message.
    if (!manifests)
        return manifests.failure();
    // Checked before links is indexed. Rows count from zero, and the message from one.
    if (row >= records.size())
        return Failure{QStringLiteral("There is no mod on line %1 of the list").arg(row + 1)};
    const auto links = link_records(records, manifests.value());
    if (!links[row])
        return Failure{no_manifest_reason(records[row].name(), holds_game_executable(game_folder))};
    return *links[row];
}

// Who wins path, of the mods that have it now; Own where manifest does, to be
// looked at on disk.
ModFileState state_by_holders(const FileHolders &holders, const Manifest &manifest, const QString &path)
{
    ModFileState state;
    state.path = path;
    const auto &have = holders.holders(path);
    // Set apart from the state, because a file of a mod that is off can still be reported as
    // overwritten when others hold its path.
    state.mod_off = !holders.counts(manifest);
    if (have.empty()) {
        state.state = ModFileState::Off;
        return state;
    }
    // The winner is last in have. With holders A, B and C, asking for A gives winner C and loser
    // B; asking for C gives losers A and B and leaves the state as it began, which mod_file_states
    // treats as Own.
    for (const Manifest *holder : have)
        if (holder != &manifest && holder != have.back())
            state.losers << holder->name();
    if (have.back() != &manifest) {
        state.state = ModFileState::Overwritten;
        state.winner = have.back()->name();
    }
    return state;
}

// A file inside the archive index of the mod: its own, or the copy the game
// takes instead (a later archive's, or a loose file's while invalidation is on).
ModFileState archived_state(const FileHolders &holders, const ArchiveFiles &archives, int index, const QString &stored)
{
    ModFileState state;
    state.archive = archives.archives()[std::size_t(index)].name;
    state.path = data_path_of_archived(stored);
    // Drops the five characters of "Data/", leaving the path as seen inside the archive.
    state.inside = state.path.mid(int(qstrlen("Data/")));
    const Manifest *loose = holders.winner(state.path);
    // This is checked before the other archives, since with invalidation on a loose file beats
    // them all. With it off, loose files play no part here.
    if (archives.invalidation() && loose) {
        state.state = ModFileState::Replaced;
        state.winner = loose->name();
        return state;
    }
    const auto &holding = archives.holding(state.path);
    // The last index in holding supplies the file. With holding 2 and 5, archive 2's copy is
    // overwritten by whatever brought 5, while 5's is the mod's own. An empty list falls back to
    // index, so the file counts as own.
    const int last = holding.empty() ? index : holding.back();
    if (last != index) {
        state.state = ModFileState::Overwritten;
        state.winner = archives.brought_by(last);
    }
    return state;
}

// The files inside the mod's own archives in Data that the game does not load
// (their plugin inactive, say), as not loaded; an archive that cannot be read
// adds nothing.
void append_unloaded_archives(GameTree &tree, const FileHolders &holders, const Manifest &manifest,
                              const QSet<QString> &loaded, std::vector<ModFileState> &states)
{
    ArchiveLists lists(tree);
    for (const ManifestFile &file : manifest.files) {
        // The cut means something only for paths under Data, which the first test below makes sure
        // of.
        const QString name = file.path.mid(5);
        // What is left is an archive directly in Data, not in the loaded set, which holds
        // lower-case names, and won by this mod. Without that last test, another mod's archive of
        // the same name would be listed as this one's.
        if (!file.path.startsWith(QLatin1String("Data/"), Qt::CaseInsensitive) || name.contains(QLatin1Char('/'))
            || !name.endsWith(QLatin1String(".bsa"), Qt::CaseInsensitive) || loaded.contains(name.toLower())
            || holders.winner(file.path) != &manifest)
            continue;
        const auto files = lists.files_of(name);
        if (!files)
            continue;
        for (const QString &stored : files.value()) {
            ModFileState state;
            state.archive = name;
            state.path = data_path_of_archived(stored);
            state.inside = state.path.mid(int(qstrlen("Data/")));
            state.state = ModFileState::NotLoaded;
            states.push_back(std::move(state));
        }
    }
    (void)lists.save(); // only a quicker next look is lost when it cannot be kept
}

// The archives the game loads; none when they cannot be told (no Data
// folder, a plugins file that cannot be read): the loose files still count.
ArchiveFiles archives_or_none(GameTree &tree, const FileHolders &holders)
{
    auto archives = ArchiveFiles::read(tree, holders);
    return archives ? std::move(archives.value()) : ArchiveFiles();
}

} // namespace

QString state_text(const ModFileState &file)
{
    switch (file.state) {
    case ModFileState::Own:
        return QStringLiteral("own");
    case ModFileState::Overwritten:
        return QStringLiteral("overwritten by ") + file.winner;
    case ModFileState::Changed:
        return QStringLiteral("changed");
    case ModFileState::Off:
        return QStringLiteral("off");
    case ModFileState::Replaced:
        return QStringLiteral("replaced by loose file of ") + file.winner;
    case ModFileState::NotLoaded:
        return QStringLiteral("not loaded");
    // Leaves the switch for the shared return below. There is no default label, so a compiler that
    // checks switches over enums can point out a state added later.
    case ModFileState::Missing:
        break;
    }
    return QStringLiteral("missing");
}

QString file_line(const ModFileState &file)
{
    if (file.archive.isEmpty())
        return state_text(file) + QLatin1Char(' ') + file.path;
    // An archived file leads with its archive and shows a state only when it is not its own: "in
    // A.bsa: textures/x.dds", or the same followed by "overwritten by B". A loose file begins with
    // its state, even "own".
    const QString line = QStringLiteral("in %1: %2").arg(file.archive, file.inside);
    return file.state == ModFileState::Own ? line : line + QLatin1Char(' ') + state_text(file);
}

Result<std::vector<ModFileState>> mod_file_states(const QString &game_folder, const std::vector<ModRecord> &records,
                                                  std::size_t row)
{
    const auto setup = open_live_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    if (row >= records.size())
        return Failure{QStringLiteral("There is no mod on line %1 of the list").arg(row + 1)};
    if (!setup->links[row])
        return Failure{no_manifest_reason(records[row].name(), holds_game_executable(game_folder))};
    const FileHolders holders(setup->manifests, mod_order(setup.value()));
    const ArchiveFiles archives = archives_or_none(*setup->tree, holders);
    const Manifest &manifest = setup->manifests[*setup->links[row]];
    std::vector<ModFileState> states;
    for (const ManifestFile &file : manifest.files) {
        ModFileState state = state_by_holders(holders, manifest, file.path);
        // The disk is read only for paths this mod wins; at an overwritten path stands another
        // mod's file, and comparing it would say nothing about this one.
        if (state.state == ModFileState::Own) {
            const auto found = find_file(*setup->tree, file);
            if (!found)
                return found.failure();
            state.state = found->own                                   ? ModFileState::Own
                          : found->entry.kind == TreeEntry::Nothing ? ModFileState::Missing
                                                                    : ModFileState::Changed;
            // With invalidation off, an archive's copy hides the loose file. The file keeps its
            // state, and shown_from names the last archive holding the path, the one the game
            // takes.
            const auto &holding = archives.holding(file.path);
            if (!archives.invalidation() && !holding.empty())
                state.shown_from = archives.archives()[std::size_t(holding.back())].name;
        }
        states.push_back(std::move(state));
    }
    // Collects each loaded archive, other mods' included, in lower case. It must be complete
    // before append_unloaded_archives uses it to decide what is not loaded.
    QSet<QString> loaded;
    for (int index = 0; index < int(archives.archives().size()); ++index) {
        const LoadedArchive &archive = archives.archives()[std::size_t(index)];
        loaded.insert(archive.name.toLower());
        // Comparing addresses works because the holders, the archives and manifest all refer to
        // the same setup->manifests.
        if (archive.owner == &manifest)
            for (const QString &stored : archive.files)
                states.push_back(archived_state(holders, archives, index, stored));
    }
    append_unloaded_archives(*setup->tree, holders, manifest, loaded, states);
    return states;
}

std::vector<UninstallAbility> uninstall_abilities(const std::optional<QString> &game_folder,
                                                  const std::vector<ModRecord> &records, bool with_archives)
{
    std::vector<UninstallAbility> abilities(records.size());
    if (!game_folder || game_folder->isEmpty()) {
        for (UninstallAbility &ability : abilities)
            ability.reason = QStringLiteral("No game folder is set, so no mod can be uninstalled");
        return abilities;
    }
    const bool holds_game = holds_game_executable(*game_folder);
    // Set before the returns below, since refusal needs it to word the reason for a mod without a
    // manifest.
    for (UninstallAbility &ability : abilities)
        ability.folder_holds_game = holds_game;
    const auto setup = open_live_setup(*game_folder, records);
    // One failure applies to the whole folder, so each line gets the same reason.
    if (!setup) {
        for (UninstallAbility &ability : abilities)
            ability.reason = setup.error();
        return abilities;
    }
    if (setup->manifests.empty())
        return abilities;
    const FileHolders holders(setup->manifests, mod_order(setup.value()));
    // Without archives, the counts rest on loose files alone and no archive has to be read.
    const ArchiveFiles archives = with_archives ? archives_or_none(*setup->tree, holders) : ArchiveFiles();
    for (std::size_t row = 0; row < records.size(); ++row) {
        UninstallAbility &ability = abilities[row];
        // A line without a manifest keeps an empty reason, for which refusal supplies the text.
        if (!setup->links[row])
            continue;
        const ConflictCounts counts = conflict_counts_now(holders, archives, setup->manifests[*setup->links[row]]);
        ability.possible = true;
        ability.conflicts = conflict_summary(counts);
        ability.overwritten = counts.overwritten_by_later;
        ability.lost = counts.lost();
    }
    return abilities;
}

QString refusal(const UninstallAbility &ability, const ModRecord &record)
{
    if (ability.possible)
        return QString();
    // A reason that was set, such as a folder that could not be read, takes precedence over the
    // general text about a missing manifest.
    return ability.reason.isEmpty() ? no_manifest_reason(record.name(), ability.folder_holds_game) : ability.reason;
}

Result<UninstallPlan> plan_uninstall(const QString &game_folder, const std::vector<ModRecord> &records,
                                     std::size_t row, const UninstallHooks &hooks)
{
    // Both kinds of orphaned uninstallation are finished before the manifests are loaded, so that
    // the new plan rests on what is left afterwards.
    if (const Status finished = finish_orphaned_kept_uninstalls(game_folder, records); !finished)
        return finished.failure();
    GameTree tree(game_folder);
    const Status finished = finish_orphaned_plans(tree, records, hooks);
    if (!finished)
        return finished.failure();
    const auto manifests = load_manifests(tree);
    const auto installation = installation_of(game_folder, records, row, manifests);
    if (!installation)
        return installation.failure();
    // Mods that keep their files have a planner of their own; the saved plans below concern the
    // others.
    if (manifests->at(installation.value()).kept)
        return plan_kept_uninstall(game_folder, records, row);
    const auto plans = load_plans(tree);
    if (!plans)
        return plans.failure();
    const QString id = manifests->at(installation.value()).id;
    // A saved plan is returned as it stands, not worked out again, because its steps may be partly
    // done. A file already restored, for instance, would no longer match the manifest and would be
    // judged as changed.
    for (const UninstallPlan &plan : plans.value())
        if (plan.id == id)
            return plan;
    // Another mod's unfinished plan blocks this one, since planning on a half-changed folder would
    // misjudge files the two share. The first such plan is named as the one to finish.
    if (!plans->empty())
        return Failure{QStringLiteral("Uninstalling %1 was interrupted; uninstall %1 first to finish it")
                           .arg(plans->front().name())};
    return new_plan(tree, manifests.value(), installation.value(), records, row);
}

UninstallCounts uninstall_counts(const UninstallPlan &plan)
{
    UninstallCounts counts;
    for (const UninstallStep &step : plan.steps) {
        switch (step.action) {
        case UninstallStep::Remove:
            ++counts.removed;
            break;
        case UninstallStep::Restore:
            ++counts.restored;
            break;
        // Both leave a file standing at the path, so the user sees them as one number.
        case UninstallStep::HandOver:
        case UninstallStep::Keep:
            ++counts.kept;
            break;
        case UninstallStep::Gone:
            ++counts.gone;
            break;
        }
    }
    return counts;
}

QString uninstall_question(const UninstallPlan &plan)
{
    const UninstallCounts counts = uninstall_counts(plan);
    QString text = plan.resumed ? QStringLiteral("Uninstalling %1 was interrupted. Finish it?\n\n").arg(plan.name())
                                : QStringLiteral("Uninstall %1?\n\n").arg(plan.name());
    // The kept count alone picks the wording. One removed, none restored and three kept reads "1
    // file removed, 0 files restored from the backup, 3 files kept because they changed ...".
    text += (counts.kept == 1 ? QStringLiteral("%1 removed, %2 restored from the backup, %3 kept because it changed "
                                               "since the installation or a later mod overwrote it.")
                              : QStringLiteral("%1 removed, %2 restored from the backup, %3 kept because they "
                                               "changed since the installation or a later mod overwrote them."))
                .arg(files_text(counts.removed), files_text(counts.restored), files_text(counts.kept));
    if (counts.gone > 0)
        text += QStringLiteral(" %1 already gone.").arg(files_text(counts.gone));
    const QStringList kept = kept_files(plan);
    constexpr int kShown = 15;
    // At most 15 names are listed, to keep the question readable. With 20 kept files the text ends
    // in "... and 5 more"; with exactly 15 that line is absent.
    if (!kept.isEmpty())
        text += QStringLiteral("\n\nKept:\n") + QStringList(kept.mid(0, kShown)).join(QLatin1Char('\n'));
    if (kept.size() > kShown)
        text += QStringLiteral("\n... and %1 more").arg(kept.size() - kShown);
    return text;
}

} // namespace ozmarel
