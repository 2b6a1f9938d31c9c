/*
 * Finds what tools did to the files of a game folder and carries out what the player chooses to do
 * about each change. take_snapshot reads the manifests, the placed record, the seen record and the
 * files present; changes_in compares them. take_changes lets chosen_changes check the request
 * against that comparison, then keeps the files in their owners, puts them into a new mod, leaves
 * them or undoes them. The two choices that alter kept files write a journal first, and
 * finish_interrupted_take, which take_changes runs before anything else, completes or takes back
 * what it describes. prepare_tool_run has to come before a tool starts, so that files already
 * there do not pass as the tool's.
 */
#include "tools/tool_changes.h"

#include "core/data_files.h"
#include "core/temporary_file.h"
#include "install/backup.h"
#include "install/deploy.h"
#include "install/game_tree.h"
#include "install/manifest.h"
#include "install/mod_switch.h"
#include "install/setup_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace ozmarel {

namespace {

// Ours, in our data folder, one per game folder: the files seen at the last
// look that no mod put there, and the changes the player chose to leave, as
// they stood then. Not in the game folder, so that looking writes nothing there.
QString seen_file(const QString &game_folder)
{
    // Cleaning the path first makes "/games/fnv/" and "/games/fnv" share one record. Links are not
    // resolved, so a folder reached through a link has its own. The name uses the first 16 hex
    // digits, which are 8 bytes of the hash.
    const QByteArray key = QCryptographicHash::hash(QDir::cleanPath(game_folder).toUtf8(), QCryptographicHash::Sha1);
    return data_file(QStringLiteral("tool-changes/%1.json").arg(QString::fromLatin1(key.toHex().left(16))));
}
// A choice under way, until it is done.
const QString kJournalFile = QStringLiteral(".ozmarel/tool-take.json");
// Written into both the seen record and the journal. load_seen treats any other number as no
// record at all, so raising it makes the next look a first look.
constexpr int kFormat = 1;

// Two ways to keep a file out of the list of changes: known silences a path no mod placed,
// whatever its contents, while left silences a placed path just as long as it stays in the
// recorded state.
struct Seen {
    QSet<QString> known;
    QHash<QString, QJsonObject> left; // path -> {"inode","size","modified"} or {"deleted": true}
};

// Numbers are stored as text because a JSON number is a double, exact up to about 9.0e15, while a
// present-day time in nanoseconds is about 1.7e18. changes_in compares these objects for equality,
// so the same state must give the same object.
QJsonObject entry_json(const TreeEntry &entry)
{
    // Anything other than a plain file counts as deleted, including a path whose folder is gone.
    if (entry.kind != TreeEntry::File)
        return {{QStringLiteral("deleted"), true}};
    return {{QStringLiteral("inode"), QString::number(entry.inode)},
            {QStringLiteral("size"), QString::number(entry.size)},
            {QStringLiteral("modified"), QString::number(entry.modified_ns)}};
}

// An empty optional means that there is no usable record, which take_snapshot turns into
// first_look. That differs from a record with empty lists, which says that the folder was looked
// at and nothing was noted.
Result<std::optional<Seen>> load_seen(GameTree &tree)
{
    const QString path = seen_file(tree.root());
    if (!QFileInfo::exists(path))
        return std::optional<Seen>();
    const QJsonObject file = read_json_object(path);
    // A missing or non-numeric format reads as 0 and ends here too.
    if (file.value(QStringLiteral("format")).toInt() != kFormat)
        return std::optional<Seen>();
    Seen seen;
    for (const QJsonValue &path : file.value(QStringLiteral("known")).toArray())
        seen.known.insert(path.toString());
    const QJsonObject left = file.value(QStringLiteral("left")).toObject();
    for (auto path = left.begin(); path != left.end(); ++path)
        seen.left.insert(path.key(), path.value().toObject());
    return std::optional<Seen>(seen);
}

// Replaces the whole record, so seen must hold everything that was loaded as well as what is new.
Status save_seen(GameTree &tree, const Seen &seen)
{
    QStringList known(seen.known.begin(), seen.known.end());
    // A QSet has no fixed order; sorting gives the same text for the same set.
    known.sort();
    QJsonObject left;
    for (auto path = seen.left.cbegin(); path != seen.left.cend(); ++path)
        left.insert(path.key(), path.value());
    const QJsonObject file{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("known"), QJsonArray::fromStringList(known)},
                           {QStringLiteral("left"), left}};
    const QString path = seen_file(tree.root());
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Failure{QStringLiteral("Cannot make the folder %1").arg(QFileInfo(path).path())};
    // The call returns 0 when it succeeds and an errno value otherwise.
    if (const int code = replace_whole_file(path, QJsonDocument(file).toJson()))
        return Failure{QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)))};
    return success();
}

// The files a change can be in: every file of Data, at any depth, and the
// files at the game folder's top (not its folders: ours, the game's own).
Status walk(GameTree &tree, const QString &folder, bool deep, QStringList &files)
{
    const auto names = tree.list(folder);
    if (!names)
        return names.failure();
    // At the top deep is false, so of the folders just Data is entered, in any case of letters;
    // below it deep is true. Data/Textures/a.dds and FalloutNV.exe are listed, while Tools/x.txt
    // is not. Temporary file names are left out, as they would show up as new files.
    for (const auto &[name, kind] : names.value()) {
        const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
        if (kind == TreeEntry::File && !is_temporary_file_name(name))
            files << path;
        else if (kind == TreeEntry::Folder
                 && (deep || (folder.isEmpty() && name.compare(QLatin1String("Data"), Qt::CaseInsensitive) == 0)))
            if (const Status walked = walk(tree, path, true, files); !walked)
                return walked;
    }
    return success();
}

// Paths are relative to the game folder with "/" between parts, the same form the lookups in
// placed and known use.
Result<QStringList> present_files(GameTree &tree)
{
    QStringList files;
    if (const Status walked = walk(tree, QString(), false, files); !walked)
        return walked.failure();
    return files;
}

// Everything find_changes reads, read once.
struct Snapshot {
    // Owned here and shared by the functions that take the snapshot, which reach it as
    // *snapshot.tree.
    std::unique_ptr<GameTree> tree;
    std::vector<Manifest> manifests;
    PlacedFiles placed;
    Seen seen;
    // While this is true, seen is empty and changes_in would report every present file that no mod
    // accounts for as new; remember_present has to run first.
    bool first_look = false;
    QStringList present;

    // Null when the id has no manifest, as for files from before any mod; changes_in then leaves
    // the owner's name empty.
    const Manifest *manifest(const QString &id) const
    {
        for (const Manifest &manifest : manifests)
            if (manifest.id == id)
                return &manifest;
        return nullptr;
    }
};

// Reads and writes nothing back. One failing read fails the whole snapshot, since a comparison
// with a part missing would report changes that did not happen.
Result<Snapshot> take_snapshot(const QString &game_folder)
{
    if (game_folder.isEmpty())
        return Failure{QStringLiteral("No FNV path set!")};
    Snapshot snapshot;
    snapshot.tree = std::make_unique<GameTree>(game_folder);
    auto manifests = load_manifests(*snapshot.tree);
    if (!manifests)
        return manifests.failure();
    snapshot.manifests = std::move(manifests.value());
    auto placed = load_placed(*snapshot.tree);
    if (!placed)
        return placed.failure();
    snapshot.placed = std::move(placed.value());
    auto seen = load_seen(*snapshot.tree);
    if (!seen)
        return seen.failure();
    // Must be taken before the record is moved out, and tells "no record" from "a record with
    // nothing in it".
    snapshot.first_look = !seen->has_value();
    if (seen->has_value())
        snapshot.seen = std::move(*seen.value());
    auto present = present_files(*snapshot.tree);
    if (!present)
        return present.failure();
    snapshot.present = std::move(present.value());
    return snapshot;
}

// The files no mod put there stand as known: the first look at a game folder.
Status remember_present(Snapshot &snapshot)
{
    // A file that a manifest lists belongs to a mod even if the placed record does not have it, so
    // it must not become known.
    QSet<QString> in_manifests;
    for (const Manifest &manifest : snapshot.manifests)
        for (const ManifestFile &file : manifest.files)
            in_manifests.insert(file.path);
    for (const QString &path : qAsConst(snapshot.present))
        if (!snapshot.placed.contains(path) && !in_manifests.contains(path))
            snapshot.seen.known.insert(path);
    snapshot.first_look = false;
    return save_seen(*snapshot.tree, snapshot.seen);
}

// Tells the kinds of change apart by the file's identity. A tool that appends to the file keeps
// its inode, which gives Changed; one that renames a new file over it brings another inode, which
// gives Replaced. The difference matters because the kept file may be a link to the same inode:
// after Changed it holds the edit too, after Replaced it still has the old bytes.
std::optional<ChangeKind> placed_change(const PlacedFile &placed, const TreeEntry &now, const QString &path,
                                        GameTree &tree)
{
    // A folder above it gone (or made a link) takes the file with it.
    if (now.kind == TreeEntry::Nothing || now.kind == TreeEntry::Unreachable)
        return ChangeKind::Deleted;
    // A folder standing at the path is not reported as a change.
    if (now.kind != TreeEntry::File || still_placed(placed, now, path, tree))
        return std::nullopt;
    if (now.device == placed.device && now.inode == placed.inode)
        return ChangeKind::Changed;
    return ChangeKind::Replaced;
}

// Two passes: placed files against what stands there now, then present files that no record
// accounts for. Files in known are not compared, so an edit to one of them is not listed.
Result<std::vector<FileChange>> changes_in(Snapshot &snapshot)
{
    std::vector<FileChange> changes;
    GameTree &tree = *snapshot.tree;
    // In path order, so that the tree opens each folder once, not once per file.
    QStringList paths = snapshot.placed.keys();
    paths.sort();
    for (const QString &path : qAsConst(paths)) {
        const PlacedFile &placed = snapshot.placed[path];
        const auto now = tree.look(path);
        if (!now)
            return now.failure();
        const auto left = snapshot.seen.left.constFind(path);
        // The player left this file in exactly this state. Any later difference in inode, size or
        // time makes the objects unequal, and the file is listed again.
        if (left != snapshot.seen.left.constEnd() && *left == entry_json(now.value()))
            continue;
        const auto kind = placed_change(placed, now.value(), path, tree);
        if (!kind)
            continue;
        const Manifest *owner = snapshot.manifest(placed.id);
        changes.push_back({*kind, path, placed.id, owner ? owner->name() : QString()});
    }
    QSet<QString> in_manifests;
    for (const Manifest &manifest : snapshot.manifests)
        for (const ManifestFile &file : manifest.files)
            in_manifests.insert(file.path);
    // Three records can account for a file: placed by us, known from before, or listed in a
    // manifest. A path in none of them is new.
    for (const QString &path : qAsConst(snapshot.present))
        if (!snapshot.placed.contains(path) && !snapshot.seen.known.contains(path) && !in_manifests.contains(path))
            changes.push_back({ChangeKind::New, path, QString(), QString()});
    // The two passes are each in their own order; sorting merges them into one list by path.
    std::sort(changes.begin(), changes.end(), [](const FileChange &a, const FileChange &b) { return a.path < b.path; });
    return changes;
}

QString count_text(int count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

// Reads size and checksum again so that the manifest describes the bytes the mod now keeps. It
// changes the manifest in memory and leaves saving to the caller. A path the manifest does not
// list leaves it as it was.
Status update_manifest_file(GameTree &tree, Manifest &manifest, const QString &path)
{
    for (ManifestFile &file : manifest.files) {
        if (file.path != path)
            continue;
        const auto entry = tree.look(path);
        if (!entry)
            return entry.failure();
        const auto crc = tree.crc32_of(path);
        if (!crc)
            return crc.failure();
        file.size = entry->size;
        file.crc32 = crc.value();
    }
    return success();
}

// The mod's kept file becomes the one in the game folder: linked over it, then
// recorded as placed. Done again from the start it ends the same way, which is
// what lets a journal finish it after a kill.
Status keep_in_owners(Snapshot &snapshot, const QStringList &paths)
{
    GameTree &tree = *snapshot.tree;
    GameTree kept(tree.root());
    QSet<QString> touched;
    for (const QString &path : paths) {
        // The journal names paths and no owners, so the owner is looked up here; a path without
        // one has no mod to keep it and is passed over.
        const auto placed = snapshot.placed.find(path);
        if (placed == snapshot.placed.end() || placed->id.isEmpty())
            continue;
        const auto now = tree.look(path);
        if (!now)
            return now.failure();
        // Gone since the choice was made, which can happen when a journal is finished later; the
        // other paths still go through.
        if (now->kind != TreeEntry::File)
            continue;
        const auto source = kept.look(kept_path(placed->id, path));
        if (!source)
            return source.failure();
        // When both names already lead to the same inode there is nothing to link. That is so
        // after an edit in place, and also when a killed run had linked the file before its
        // records were saved.
        if (source->kind != TreeEntry::File || source->inode != now->inode || source->device != now->device) {
            const auto linked = kept.place_file(tree, path, kept_path(placed->id, path));
            if (!linked)
                return linked.failure();
        }
        *placed = {placed->id, now->device, now->inode, now->size, now->modified_ns};
        // The placed record now matches the file, so a note that its change was left would be out
        // of date.
        snapshot.seen.left.remove(path);
        touched.insert(placed->id);
        for (Manifest &manifest : snapshot.manifests)
            if (manifest.id == placed->id)
                if (const Status updated = update_manifest_file(tree, manifest, path); !updated)
                    return updated;
    }
    // Saved after all the links, and just for the mods touched. A kill between these saves leaves
    // the journal in place, and the repeated run rebuilds the same records from the files.
    for (const Manifest &manifest : snapshot.manifests)
        if (touched.contains(manifest.id))
            if (const Status saved = save_manifest(tree, manifest); !saved)
                return saved;
    if (const Status saved = save_placed(tree, snapshot.placed); !saved)
        return saved;
    return save_seen(tree, snapshot.seen);
}

// Has to succeed before the first change it describes; a kill after that change would otherwise
// leave nothing to finish it from.
Status write_journal(GameTree &tree, const QJsonObject &journal)
{
    QJsonObject whole = journal;
    whole.insert(QStringLiteral("format"), kFormat);
    return tree.write_atomically(kJournalFile, QJsonDocument(whole).toJson());
}

// Keeps what the placed record said about these paths. One without an entry is left out, and that
// absence later tells take_back_new_mod to erase the entry instead of restoring it. Large numbers
// go in as text, to stay exact.
QJsonObject placed_json(const PlacedFiles &placed, const QStringList &paths)
{
    QJsonObject entries;
    for (const QString &path : paths) {
        const auto entry = placed.constFind(path);
        if (entry == placed.constEnd())
            continue;
        entries.insert(path, QJsonObject{{QStringLiteral("id"), entry->id},
                                         {QStringLiteral("device"), QString::number(entry->device)},
                                         {QStringLiteral("inode"), QString::number(entry->inode)},
                                         {QStringLiteral("size"), QString::number(entry->size)},
                                         {QStringLiteral("modified"), QString::number(entry->modified_ns)},
                                         {QStringLiteral("changed"), entry->changed}});
    }
    return entries;
}

// The reverse of placed_json: the keys and the text form of the numbers must match it. Fields that
// are missing or not numeric come out as empty, 0 or false.
PlacedFile placed_from(const QJsonObject &entry)
{
    PlacedFile placed;
    placed.id = entry.value(QStringLiteral("id")).toString();
    placed.device = entry.value(QStringLiteral("device")).toString().toULongLong();
    placed.inode = entry.value(QStringLiteral("inode")).toString().toULongLong();
    placed.size = entry.value(QStringLiteral("size")).toString().toLongLong();
    placed.modified_ns = entry.value(QStringLiteral("modified")).toString().toLongLong();
    placed.changed = entry.value(QStringLiteral("changed")).toBool();
    return placed;
}

// Empties the folder from the deepest level up, because a folder can be removed only once nothing
// is in it. The first failure stops it, with the rest left in place.
Status remove_tree_files(GameTree &tree, const QString &folder)
{
    const auto names = tree.list(folder);
    if (!names)
        return names.failure();
    for (const auto &[name, kind] : names.value()) {
        const QString path = folder + QLatin1Char('/') + name;
        const Status removed = kind == TreeEntry::Folder ? remove_tree_files(tree, path) : tree.remove_file(path);
        if (!removed)
            return removed;
    }
    // Tests whether the call worked, not whether the folder was removed.
    const auto gone = tree.remove_folder_if_empty(folder);
    return gone ? success() : Status(gone.failure());
}

// Takes back a new mod whose record never reached the list: its kept files,
// its manifest, its place in the profiles, and what the placed record said
// before. The files in the game folder were never touched.
Status take_back_new_mod(GameTree &tree, const QString &id, const QJsonObject &before)
{
    // The steps below look for the id, so running them again after a kill finds less to do and
    // ends in the same state.
    auto placed = load_placed(tree);
    if (!placed)
        return placed.failure();
    // Say Data/a.esp belonged to another mod and Data/b.esp was new. The entry for a.esp is in
    // before and goes back to its old owner; b.esp has none and its entry is erased. The iterator
    // moves on by itself or through erase, since erasing makes the old one invalid.
    for (auto path = placed->begin(); path != placed->end();) {
        if (path->id != id) {
            ++path;
            continue;
        }
        if (before.contains(path.key())) {
            *path = placed_from(before.value(path.key()).toObject());
            ++path;
        } else {
            path = placed->erase(path);
        }
    }
    if (const Status saved = save_placed(tree, placed.value()); !saved)
        return saved;
    auto profiles = load_profiles(tree);
    if (!profiles)
        return profiles.failure();
    for (ModProfile &profile : profiles->profiles)
        profile.mods.erase(std::remove_if(profile.mods.begin(), profile.mods.end(),
                                          [&](const ProfileMod &mod) { return mod.id == id; }),
                           profile.mods.end());
    if (const Status saved = save_profiles(tree, profiles.value()); !saved)
        return saved;
    // Looked at first because the interruption may have come before any file was kept, when this
    // folder does not exist yet.
    if (const auto kept = tree.look(kept_folder(id)); kept && kept->kind == TreeEntry::Folder)
        if (const Status removed = remove_tree_files(tree, kept_folder(id)); !removed)
            return removed;
    return remove_manifest(tree, id);
}

// The order makes it recoverable: reading sizes and checksums changes nothing, then the journal is
// written, then the manifest and the kept files, then the mod list through save. Once the list
// holds the record the mod counts as finished; before that it can be taken back whole.
Result<QString> put_into_new_mod(Snapshot &snapshot, std::vector<ModRecord> &records, const QStringList &paths,
                                 const QString &name, const std::function<Status()> &save)
{
    GameTree &tree = *snapshot.tree;
    const ModRecord record = ModRecord::make(name, QString(), installation_date());
    Manifest manifest;
    manifest.id = new_installation_id();
    // One above the last manifest's number, so a last sequence of 7 gives 8; the first mod gets 1.
    // This relies on load_manifests giving them in rising order.
    manifest.sequence = snapshot.manifests.empty() ? 1 : snapshot.manifests.back().sequence + 1;
    // The link between manifest and mod list; finish_interrupted_take compares this key with the
    // records to learn whether the list was saved.
    manifest.record = RecordKey::of(record);
    for (const QString &path : paths) {
        const auto entry = tree.look(path);
        if (!entry)
            return entry.failure();
        const auto crc = tree.crc32_of(path);
        if (!crc)
            return crc.failure();
        manifest.files.push_back({path, entry->size, crc.value(), false});
    }
    // The old placed entries have to be noted now, while the snapshot still holds them as they
    // were before the new mod.
    const QJsonObject journal{{QStringLiteral("choice"), QStringLiteral("new mod")},
                              {QStringLiteral("id"), manifest.id},
                              {QStringLiteral("placed before"), placed_json(snapshot.placed, paths)}};
    if (const Status written = write_journal(tree, journal); !written)
        return written.failure();
    if (const Status saved = save_manifest(tree, manifest); !saved)
        return saved.failure();
    if (const auto kept = keep_installed_files(tree.root(), manifest.id); !kept)
        return kept.failure();
    // save takes no argument, so the record must be in the caller's list before the call, and it
    // comes off again when saving fails.
    records.push_back(record);
    if (const Status saved = save(); !saved) {
        records.pop_back();
        // The journal goes only if taking back worked. Otherwise it stays, and the next
        // finish_interrupted_take tries again. The caller gets the error from save either way.
        if (const Status back = take_back_new_mod(tree, manifest.id, journal.value(QStringLiteral("placed before")).toObject()); back)
            (void)tree.remove_file(kJournalFile);
        return saved.failure();
    }
    // These files belong to a mod from now on, so neither list may go on hiding what happens to
    // them.
    for (const QString &path : paths) {
        snapshot.seen.known.remove(path);
        snapshot.seen.left.remove(path);
    }
    if (const Status saved = save_seen(tree, snapshot.seen); !saved)
        return saved.failure();
    // Last, since the journal is what marks the work as unfinished.
    if (const Status removed = tree.remove_file(kJournalFile); !removed)
        return removed.failure();
    return QStringLiteral("Status: Put into the new mod %1: %2").arg(name, count_text(paths.size()));
}

// Writes just the seen record, and the game folder stays as it is. A new file becomes known for
// good, while a change to a placed file is silenced in its present state alone.
Status leave_in_game_folder(Snapshot &snapshot, const std::vector<FileChange> &changes)
{
    for (const FileChange &change : changes) {
        if (change.kind == ChangeKind::New) {
            snapshot.seen.known.insert(change.path);
            continue;
        }
        // Looked at again here because a FileChange does not carry the inode, size and time that
        // the note needs.
        const auto now = snapshot.tree->look(change.path);
        if (!now)
            return now.failure();
        snapshot.seen.left.insert(change.path, entry_json(now.value()));
    }
    return save_seen(*snapshot.tree, snapshot.seen);
}

// Where the file a change undoes comes back from: the mod's kept file, or for
// the file from before any mod the backup of the first installation that replaced it.
QString undo_source(const Snapshot &snapshot, const FileChange &change)
{
    if (!change.owner_id.isEmpty())
        return kept_path(change.owner_id, change.path);
    for (const Manifest &manifest : snapshot.manifests)
        for (const ManifestFile &file : manifest.files)
            if (file.path == change.path && file.replaced)
                return backup_path(manifest.id, change.path);
    return QString();
}

// Climbs from the file's folder towards the top. For Data/Textures/new/a.dds it tries
// Data/Textures/new, then Data/Textures, and stops at Data. A file at the top of the game folder
// has no slash and nothing is tried. path is a copy, so the cutting does not reach the caller.
Status remove_emptied_folders(GameTree &tree, QString path)
{
    for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'))) {
        path.truncate(slash);
        if (!path.contains(QLatin1Char('/')))
            break; // Data itself stays
        const auto gone = tree.remove_folder_if_empty(path);
        if (!gone)
            return gone.failure();
        // A folder that still holds something keeps all those above it from being empty too.
        if (!gone.value())
            break;
    }
    return success();
}

// New files are deleted, and the others are put back from their source and recorded as placed.
Result<QString> undo(Snapshot &snapshot, const std::vector<FileChange> &changes, const TakeHooks &hooks)
{
    GameTree &tree = *snapshot.tree;
    QStringList deleted;
    for (const FileChange &change : changes)
        if (change.kind == ChangeKind::New)
            deleted << change.path;
    // Asked once for all new files and before anything is touched, so a refusal leaves the folder
    // as it was. Without new files, or without a hook, nothing is asked.
    if (!deleted.isEmpty() && hooks.confirm_delete && !hooks.confirm_delete(deleted))
        return cancelled_by_user();
    GameTree sources(tree.root());
    for (const FileChange &change : changes) {
        if (change.kind == ChangeKind::New) {
            if (const Status removed = tree.remove_file(change.path); !removed)
                return removed.failure();
            if (const Status removed = remove_emptied_folders(tree, change.path); !removed)
                return removed.failure();
            continue;
        }
        const QString source = undo_source(snapshot, change);
        const auto put = tree.place_file(sources, source, change.path);
        if (!put)
            return put.failure();
        const auto now = tree.look(change.path);
        if (!now)
            return now.failure();
        // The file put back has its own inode and time. Without recording them, the next look
        // would take it for another change.
        snapshot.placed[change.path] = {change.owner_id, now->device, now->inode, now->size, now->modified_ns};
        snapshot.seen.left.remove(change.path);
    }
    if (const Status saved = save_placed(tree, snapshot.placed); !saved)
        return saved.failure();
    if (const Status saved = save_seen(tree, snapshot.seen); !saved)
        return saved.failure();
    return QStringLiteral("Status: Undone: %1").arg(count_text(int(changes.size())));
}

// Compares the folder afresh instead of relying on the list the caller showed, which may be old by
// now. One path that has no change, or does not allow the choice, refuses the whole request before
// anything is written.
Result<std::vector<FileChange>> chosen_changes(Snapshot &snapshot, const QStringList &paths, TakeChoice choice)
{
    const auto all = changes_in(snapshot);
    if (!all)
        return all.failure();
    std::vector<FileChange> chosen;
    for (const QString &path : paths) {
        const auto change = std::find_if(all->begin(), all->end(), [&](const FileChange &each) { return each.path == path; });
        if (change == all->end())
            return Failure{QStringLiteral("%1 has not changed since it was placed").arg(path)};
        if (const Status can = can_take(*change, choice); !can)
            return can.failure();
        chosen.push_back(*change);
    }
    return chosen;
}

} // namespace

QString change_line(const FileChange &change)
{
    // Indexed by the number of the ChangeKind, so the order of these words must follow the order
    // of that enum. A replaced file of a mod reads as "replaced Data/Rewritten.esp (Mod name)".
    static const char *const words[] = {"new", "changed", "replaced", "deleted"};
    QString line = QLatin1String(words[int(change.kind)]) + QLatin1Char(' ') + change.path;
    if (!change.owner.isEmpty())
        line += QStringLiteral(" (%1)").arg(change.owner);
    return line;
}

namespace {

// A game folder where nothing of ours stands has had nothing placed: it is
// looked at first when a tool runs there, not before, so that merely looking
// writes nothing into it.
Result<std::vector<FileChange>> changes_looking(const QString &game_folder, bool before_a_run)
{
    auto snapshot = take_snapshot(game_folder);
    if (!snapshot)
        return snapshot.failure();
    // Without a seen record there is nothing to tell old files from new ones, so what is present
    // now becomes the starting point.
    if (snapshot->first_look) {
        const auto ours = snapshot->tree->look(QStringLiteral(".ozmarel"));
        if (!ours)
            return ours.failure();
        if (ours->kind != TreeEntry::Folder && !before_a_run)
            return std::vector<FileChange>();
        // From here on the files without an owner are known, so a first look can list changes to
        // placed files but no new ones.
        if (const Status remembered = remember_present(snapshot.value()); !remembered)
            return remembered.failure();
    }
    return changes_in(snapshot.value());
}

} // namespace

// May write the seen record, when it is the first look and our folder already stands in the game
// folder.
Result<std::vector<FileChange>> find_changes(const QString &game_folder)
{
    return changes_looking(game_folder, false);
}

// Call it before the tool starts. The changes found are dropped; what counts is the record of
// files present, without which the tool's own new files would become known at a later first look
// and not be listed. A failure is passed on.
Status prepare_tool_run(const QString &game_folder)
{
    return changes_looking(game_folder, true);
}

QString first_run_note()
{
    return QStringLiteral("The game's prefix does not exist yet: Proton makes it on this first run, which takes a while");
}

// Suggests keeping a rewrite just for plugins that a mod owns. New and deleted files, files
// without an owner and everything that is not a plugin stay as they are until the player decides
// otherwise.
TakeChoice default_choice(const FileChange &change)
{
    const bool rewritten = change.kind == ChangeKind::Changed || change.kind == ChangeKind::Replaced;
    if (rewritten && !change.owner_id.isEmpty() && is_data_plugin(change.path))
        return TakeChoice::IntoOwner;
    return TakeChoice::Leave;
}

// The rules of which choice fits which change, without touching the disk. chosen_changes applies
// them to each path, so the functions that do the work can rely on them: keeping needs an owner
// and a file, a new mod needs a file, and undoing needs an older copy or a new file to delete.
Status can_take(const FileChange &change, TakeChoice choice)
{
    switch (choice) {
    case TakeChoice::IntoOwner:
        if (change.owner_id.isEmpty())
            return Failure{QStringLiteral("%1 belongs to no mod that could keep it").arg(change.path)};
        if (change.kind == ChangeKind::Deleted)
            return Failure{QStringLiteral("%1 is gone: there is no new file for %2 to keep").arg(change.path, change.owner)};
        return success();
    case TakeChoice::NewMod:
        if (change.kind == ChangeKind::Deleted)
            return Failure{QStringLiteral("%1 is gone: there is nothing to put into a mod").arg(change.path)};
        return success();
    case TakeChoice::Undo:
        if (change.kind == ChangeKind::Changed)
            return Failure{QStringLiteral("%1 was edited in place, so the kept file of %2 holds the same edit: "
                                          "there is no older copy to put back")
                               .arg(change.path, change.owner)};
        // What is left here is Replaced or Deleted, and both leave the owner's kept file with its
        // old contents.
        if (change.kind != ChangeKind::New && change.owner_id.isEmpty())
            return Failure{QStringLiteral("%1 has no older copy to put back").arg(change.path)};
        return success();
    case TakeChoice::Leave:
        return success();
    }
    return success();
}

Result<QString> take_changes(const QString &game_folder, std::vector<ModRecord> &records, const QStringList &paths,
                             TakeChoice choice, const QString &new_mod, const std::function<Status()> &save,
                             const TakeHooks &hooks)
{
    // Has to come before the snapshot: finishing changes the manifests and the placed record, and
    // a second choice would write its journal over the first.
    if (const auto finished = finish_interrupted_take(game_folder, records, save); !finished)
        return finished.failure();
    auto snapshot = take_snapshot(game_folder);
    if (!snapshot)
        return snapshot.failure();
    if (choice == TakeChoice::NewMod && new_mod.trimmed().isEmpty())
        return Failure{QStringLiteral("The new mod needs a name")};
    // Nothing has been written for this choice up to here, so a refusal needs no cleaning up.
    const auto chosen = chosen_changes(snapshot.value(), paths, choice);
    if (!chosen)
        return chosen.failure();
    const int count = int(chosen->size());
    switch (choice) {
    case TakeChoice::IntoOwner: {
        // Paths are enough, because keep_in_owners looks up owners and files again when it is
        // repeated.
        const QJsonObject journal{{QStringLiteral("choice"), QStringLiteral("into owner")},
                                  {QStringLiteral("paths"), QJsonArray::fromStringList(paths)}};
        GameTree &tree = *snapshot->tree;
        if (const Status written = write_journal(tree, journal); !written)
            return written.failure();
        if (const Status kept = keep_in_owners(snapshot.value(), paths); !kept)
            return kept.failure();
        // Done after keep_in_owners has saved its records. A failure above returns with the
        // journal in place, so the next call finishes the work.
        if (const Status removed = tree.remove_file(kJournalFile); !removed)
            return removed.failure();
        return QStringLiteral("Status: Kept in the mods that owned them: %1").arg(count_text(count));
    }
    case TakeChoice::NewMod:
        return put_into_new_mod(snapshot.value(), records, paths, new_mod.trimmed(), save);
    case TakeChoice::Leave:
        if (const Status left = leave_in_game_folder(snapshot.value(), chosen.value()); !left)
            return left.failure();
        return QStringLiteral("Status: Left in the game folder: %1").arg(count_text(count));
    case TakeChoice::Undo:
        return undo(snapshot.value(), chosen.value(), hooks);
    }
    return QString();
}

// Settles a choice that was cut short. The text says what was done and is empty when nothing was
// pending. records must be the list as it was last saved, since it decides whether a new mod is
// finished or taken back.
Result<QString> finish_interrupted_take(const QString &game_folder, std::vector<ModRecord> &records,
                                        const std::function<Status()> &save)
{
    (void)save;
    if (game_folder.isEmpty())
        return QString();
    GameTree tree(game_folder);
    const auto entry = tree.look(kJournalFile);
    if (!entry)
        return entry.failure();
    if (entry->kind != TreeEntry::File)
        return QString();
    const auto bytes = tree.read(kJournalFile);
    if (!bytes)
        return bytes.failure();
    const QJsonObject journal = QJsonDocument::fromJson(bytes.value()).object();
    const QString choice = journal.value(QStringLiteral("choice")).toString();
    QString done;
    if (choice == QLatin1String("into owner")) {
        // A fresh snapshot shows how far the earlier run came; links already made are recognised
        // there and not made again.
        auto snapshot = take_snapshot(game_folder);
        if (!snapshot)
            return snapshot.failure();
        QStringList paths;
        for (const QJsonValue &path : journal.value(QStringLiteral("paths")).toArray())
            paths << path.toString();
        if (const Status kept = keep_in_owners(snapshot.value(), paths); !kept)
            return kept.failure();
        done = QStringLiteral("Finished keeping %1 in the mods that owned them").arg(count_text(paths.size()));
    } else if (choice == QLatin1String("new mod")) {
        const QString id = journal.value(QStringLiteral("id")).toString();
        const auto manifests = load_manifests(tree);
        if (!manifests)
            return manifests.failure();
        const auto manifest = std::find_if(manifests->begin(), manifests->end(), [&](const Manifest &each) { return each.id == id; });
        // Both halves must exist: the manifest by its id, and a record in the list with that
        // manifest's key. Then save had gone through, and what remains is to remove the journal.
        const bool listed = manifest != manifests->end()
                         && std::any_of(records.begin(), records.end(),
                                        [&](const ModRecord &record) { return RecordKey::of(record) == manifest->record; });
        if (listed) {
            done = QStringLiteral("Finished the new mod %1").arg(manifest->name());
        } else if (!id.isEmpty()) {
            // The list never got the record, so the mod is withdrawn. This also covers a kill
            // before its manifest was written.
            if (const Status back = take_back_new_mod(tree, id, journal.value(QStringLiteral("placed before")).toObject()); !back)
                return back.failure();
            done = QStringLiteral("Took back a new mod that was not finished; its files stay in the game folder");
        }
    }
    // Reached as well for a journal with an unknown choice or without an id; it is then dropped
    // and the text stays empty. Failures above return earlier and keep it for another try.
    if (const Status removed = tree.remove_file(kJournalFile); !removed)
        return removed.failure();
    return done;
}

} // namespace ozmarel
