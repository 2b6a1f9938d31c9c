/*
 * Puts a folder's files into the game folder as one installation that either completes or is
 * rolled back. The target paths are settled first, then the journal begins, before any file is
 * placed. Each file goes in after a backup of what it replaces, and a report gathers what was done
 * for the manifest. Recording, keeping the files and saving the records follow in that order, and
 * the journal ends last. Each failure on the way leaves through one lambda that rolls the journal
 * back.
 */
#include "install/folder_install.h"

#include "archive/extract.h"
#include "core/case_match.h"
#include "game/plugin_activation.h"
#include "install/backup.h"
#include "install/deploy.h"
#include "install/game_tree.h"
#include "install/install_journal.h"
#include "install/mod_switch.h"
#include "install/record_installation.h"

#include <QHash>

namespace ozmarel {

namespace {

// The game folder's paths of mod's files, spelt as the folders there are; a
// file named twice (in two cases) is written once, from its last source.
std::vector<FolderModFile> spelt_targets(const QString &game_folder, const FolderMod &mod)
{
    CaseMatcher matcher(game_folder);
    std::vector<FolderModFile> targets;
    QHash<QString, std::size_t> index;
    for (const FolderModFile &file : mod.files) {
        const QString to = matcher.resolve(file.to.split(QLatin1Char('/'))).join(QLatin1Char('/'));
        // Keyed in lower case: if "Data/A.txt" and then "Data/a.txt" come out of the matcher, one
        // target remains, with the first's place and spelling and the second's source.
        const auto known = index.constFind(to.toLower());
        if (known != index.constEnd()) {
            targets[*known].from = file.from;
            continue;
        }
        index.insert(to.toLower(), targets.size());
        targets.push_back({file.from, to});
    }
    return targets;
}

// Puts one file in place, noting the folders it made and what it replaced.
Result<bool> place_folder_file(GameTree &tree, GameTree &source, const FolderModFile &file, InstallBackups &backups,
                               ExtractionReport &report)
{
    const QStringList components = file.to.split(QLatin1Char('/'));
    // Folders are looked at one level at a time, so that each one made is reported, parents first:
    // "Data/Meshes/x.nif" checks "Data", then "Data/Meshes". A file at the top of the game folder
    // skips the loop.
    for (int depth = 1; depth < components.size(); ++depth) {
        const QString folder = components.mid(0, depth).join(QLatin1Char('/'));
        const auto entry = tree.look(folder);
        if (!entry)
            return entry.failure();
        if (entry->kind == TreeEntry::Nothing) {
            if (const Status made = tree.make_folders(folder); !made)
                return made.failure();
            report.folders_created << folder;
        } else if (entry->kind != TreeEntry::Folder) {
            return Failure{QStringLiteral("%1 in the game folder is no folder, so %2 cannot go there").arg(folder, file.to)};
        }
    }
    const auto entry = tree.look(file.to);
    if (!entry)
        return entry.failure();
    if (entry->kind == TreeEntry::File) {
        // The backup must be taken before place_file below puts the new file at this path.
        if (const Status taken = backups.take(tree.absolute(file.to)); !taken)
            return taken.failure();
        report.files_replaced << file.to;
    } else if (entry->kind != TreeEntry::Nothing) {
        return Failure{QStringLiteral("%1 in the game folder is no file, so it cannot be replaced").arg(file.to)};
    }
    report.files_written << file.to;
    // Keeps this list in step with files_written, one entry for each file; no checksum is worked
    // out here.
    report.crcs_written << std::nullopt;
    // The load order sets the plugins' times, which a hard link would set on
    // the source's own file too: a plugin is copied.
    if (is_data_plugin(file.to)) {
        const auto copied = tree.place_file(source, file.from, file.to, false);
        // A plugin's copy is intended, so it counts as false; otherwise each plugin would make the
        // installation look as if linking had failed. A failure passes through.
        return copied ? Result<bool>(false) : copied;
    }
    return tree.place_file(source, file.from, file.to);
}

} // namespace

Result<FolderInstalled> install_folder_mod(const QString &game_folder, GameTree &source, const FolderMod &mod,
                                           std::vector<ModRecord> &records, const std::function<Status()> &save)
{
    const std::vector<FolderModFile> targets = spelt_targets(game_folder, mod);
    QStringList paths;
    for (const FolderModFile &file : targets)
        paths << file.to;
    // The id made here ties together the journal, the kept files and the result handed back.
    InstallBackups backups(game_folder);
    InstallJournal journal(game_folder, backups.id(), mod.name);
    // The rollback's own result is dropped, so the caller gets the failure that stopped the
    // installation.
    const auto failed = [&](const Failure &failure) -> Result<FolderInstalled> {
        (void)journal.roll_back();
        return failure;
    };
    // The journal is given all target paths up front, along with the load order as it stands
    // before any plugin is placed.
    if (const Status begun = journal.begin(paths, plugin_load_order(game_folder)); !begun)
        return failed(begun.failure());
    GameTree tree(game_folder);
    ExtractionReport report;
    FolderInstalled installed{backups.id(), false};
    for (const FolderModFile &file : targets) {
        const auto placed = place_folder_file(tree, source, file, backups, report);
        if (!placed)
            return failed(placed.failure());
        installed.copied = installed.copied || placed.value();
    }
    const ModRecord record = ModRecord::make(mod.name, mod.file, installation_date());
    InstalledFrom from;
    from.origin = mod.origin;
    if (const Status recorded = record_installation(game_folder, game_folder, record, records, report, backups, from);
        !recorded)
        return failed(recorded.failure());
    const auto kept = keep_installed_files(game_folder, backups.id());
    if (!kept)
        return failed(kept.failure());
    // The record joins the list before save is called, as save takes no arguments and can only see
    // it there. When saving fails it is taken out again, so the caller's list is as it was before
    // the rollback.
    records.push_back(record);
    if (const Status saved = save(); !saved) {
        records.pop_back();
        return failed(saved.failure());
    }
    (void)journal.end();
    return installed;
}

} // namespace ozmarel
