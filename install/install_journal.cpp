/*
 * Keeps a record on disk of what one installation is about to change, so that it can be taken back
 * or completed even after the process was killed halfway. The begin step has to run before
 * anything is installed: it notes what stands at each target path, gives the program's own records
 * a second name and writes journal.json after that. From then on roll_back undoes the work from
 * what that file says, or end drops the journal. Journals left behind are settled later: one whose
 * id is linked to a mod record is finished, another is rolled back by the same code as roll_back.
 */
#include "install/install_journal.h"

#include "core/temporary_file.h"
#include "game/load_order.h"
#include "game/plugin_activation.h"
#include "game/plugins_location.h"
#include "install/game_tree.h"
#include "install/manifest.h"
#include "install/uninstall.h"

#include <QFile>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace ozmarel {

using nlohmann::ordered_json;

namespace {

// Written into each journal and compared for equality when one is read. After a change of this
// number, journals already on disk are refused, and settling stops with a failure at the first of
// them.
constexpr int kInstallJournalFormat = 1;
// Relative to the game folder, as GameTree wants its paths. Each installation has its own folder
// below this one, named by its id.
const QString kInstallJournals = QStringLiteral(".ozmarel/installing");
const QString kPlacedRecord = QStringLiteral(".ozmarel/placed.json");
const QString kProfilesRecord = QStringLiteral(".ozmarel/profiles.json");

QString journal_folder(const QString &id)
{
    return kInstallJournals + QLatin1Char('/') + id;
}

QString journal_file(const QString &id)
{
    return journal_folder(id) + QStringLiteral("/journal.json");
}

// Where the journal keeps the old bytes of one of the program's files.
QString snapshot_of(const QString &id, const QString &file)
{
    // Only the last component is kept, so ".ozmarel/placed.json" becomes "placed.json" in the
    // journal's folder. Files kept this way must therefore differ in their last component, from
    // each other and from journal.json.
    return journal_folder(id) + QLatin1Char('/') + file.section(QLatin1Char('/'), -1);
}

QString parent_folder(const QString &path)
{
    // A path without a slash gives an empty text, which is what ends the upward walk in
    // look_at_places.
    return path.section(QLatin1Char('/'), 0, -2);
}

// A file outside the game folder (the prefix's plugins.txt) as it stood.
struct OutsideFile {
    QString path;
    std::optional<QByteArray> bytes; // nothing: it did not exist
};

// Everything the journal holds.
struct Journal {
    QString id;
    QString name;
    QString replaces; // the installation it takes the place of, if any
    QStringList new_files; // nothing stood there
    // Includes links, devices and folders, not just regular files: whatever look reports other
    // than Nothing or Unreachable.
    QStringList old_files; // something stood there
    QStringList new_folders;
    QStringList order_before;
    QStringList plugins; // the plugins it writes into Data, by name
    // Whether begin made a snapshot of the record. When false, a rollback deletes the record
    // instead of putting an old one back; the same goes for had_profiles.
    bool had_placed = false;
    bool had_profiles = false;
    std::vector<OutsideFile> outside;
    // Times are in nanoseconds, as TreeEntry::modified_ns gives them. Only regular files are
    // listed, never links.
    std::vector<std::pair<QString, qint64>> plugin_times; // each plugin in Data before, by name
};

ordered_json texts(const QStringList &list)
{
    return texts_json(list);
}

// Old file contents are stored as Base64 because a JSON text must be valid UTF-8 and a file's
// bytes need not be. A null stands for a file that did not exist, which differs from an empty
// file, stored as an empty text. The keys must match those journal_from reads.
QByteArray journal_bytes(const Journal &journal)
{
    ordered_json outside = ordered_json::array();
    for (const OutsideFile &file : journal.outside)
        outside.push_back({{"path", file.path.toStdString()},
                           {"bytes", file.bytes ? ordered_json(file.bytes->toBase64().toStdString()) : ordered_json()}});
    ordered_json times = ordered_json::array();
    // Each pair becomes a two-element array, [name, time], not an object; journal_from reads it
    // back by position.
    for (const auto &[name, modified] : journal.plugin_times)
        times.push_back({name.toStdString(), modified});
    const ordered_json json = {
        {"format", kInstallJournalFormat},
        {"id", journal.id.toStdString()},
        {"name", journal.name.toStdString()},
        {"replaces", journal.replaces.toStdString()},
        {"placed", journal.had_placed},
        {"profiles", journal.had_profiles},
        {"new files", texts(journal.new_files)},
        {"old files", texts(journal.old_files)},
        {"new folders", texts(journal.new_folders)},
        {"order before", texts(journal.order_before)},
        {"plugins", texts(journal.plugins)},
        {"plugins files", std::move(outside)},
        {"plugin times", std::move(times)},
    };
    return json_text(json);
}

Result<Journal> journal_from(const QByteArray &bytes, const QString &shown_path)
{
    // Parsing, at() and get() throw on malformed text, a missing key or a wrong type. All of these
    // derive from std::exception, so one handler turns them into a Failure and no half-read
    // journal gets out.
    try {
        const auto json = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        // Checked before the other keys, so that a journal with another layout is reported as such
        // and not as damaged.
        if (json.at("format").get<int>() != kInstallJournalFormat)
            return Failure{QStringLiteral("The journal %1 is of another version").arg(shown_path)};
        Journal journal;
        journal.id = QString::fromStdString(json.at("id").get<std::string>());
        journal.name = QString::fromStdString(json.at("name").get<std::string>());
        // The one key that may be missing: value() then gives an empty text, which finish_journal
        // takes as replacing nothing.
        journal.replaces = QString::fromStdString(json.value("replaces", std::string()));
        journal.had_placed = json.at("placed").get<bool>();
        journal.had_profiles = json.at("profiles").get<bool>();
        journal.new_files = texts_from(json.at("new files"));
        journal.old_files = texts_from(json.at("old files"));
        journal.new_folders = texts_from(json.at("new folders"));
        journal.order_before = texts_from(json.at("order before"));
        journal.plugins = texts_from(json.at("plugins"));
        for (const auto &file : json.at("plugins files")) {
            OutsideFile outside{QString::fromStdString(file.at("path").get<std::string>()), std::nullopt};
            if (!file.at("bytes").is_null())
                outside.bytes = QByteArray::fromBase64(QByteArray::fromStdString(file.at("bytes").get<std::string>()));
            journal.outside.push_back(outside);
        }
        for (const auto &time : json.at("plugin times"))
            journal.plugin_times.emplace_back(QString::fromStdString(time.at(0).get<std::string>()),
                                              time.at(1).get<qint64>());
        // The id becomes part of paths that are deleted with everything below them, so an id with
        // an empty, "." or ".." component is refused before the journal is used.
        if (!is_tree_path(journal.id))
            return Failure{QStringLiteral("The journal %1 is damaged (its id)").arg(shown_path)};
        return journal;
    } catch (const std::exception &error) {
        return Failure{QStringLiteral("The journal %1 is damaged (%2)").arg(shown_path, QString::fromUtf8(error.what()))};
    }
}

// The plugins an installation writes straight into Data.
QStringList plugins_among(const QStringList &files)
{
    QStringList plugins;
    for (const QString &path : files) {
        const QStringList parts = path.split(QLatin1Char('/'));
        // Exactly two components are wanted: "Data/a.esp" has them, while "Data/sub/a.esp" has
        // three and is passed over. The comparison with "Data" is case-sensitive.
        if (parts.size() == 2 && parts[0] == QLatin1String("Data") && is_plugin_name(parts[1]))
            plugins << parts[1];
    }
    return plugins;
}

// Sorts what stands at each file's path, and finds the folders above them
// that do not stand yet, deepest first.
Status look_at_places(GameTree &tree, const QStringList &files, Journal &journal)
{
    QHash<QString, bool> folder_stands;
    for (const QString &path : files) {
        const auto entry = tree.look(path);
        if (!entry)
            return entry.failure();
        // Unreachable counts as nothing there: when "Data/new" is missing, "Data/new/a.nif" goes
        // to new_files. Each path lands in exactly one of the two lists, and rollback treats them
        // differently: new files are deleted, old ones are moved back from the backup.
        const bool stood = entry->kind != TreeEntry::Nothing && entry->kind != TreeEntry::Unreachable;
        (stood ? journal.old_files : journal.new_files) << path;
        // Walks upward, for "Data/a/b.nif" to "Data/a" and then "Data". It can stop at a folder
        // already seen, because the walk that first met that folder went on to the ones above it.
        for (QString folder = parent_folder(path); !folder.isEmpty() && !folder_stands.contains(folder);
             folder = parent_folder(folder)) {
            const auto there = tree.look(folder);
            if (!there)
                return there.failure();
            folder_stands.insert(folder, there->kind == TreeEntry::Folder);
            if (there->kind == TreeEntry::Nothing)
                journal.new_folders << folder;
        }
    }
    std::sort(journal.new_folders.begin(), journal.new_folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return success();
}

// The prefix's plugins files and the plugins' times, as they stand.
Status look_at_plugins(GameTree &tree, const QString &game_folder, Journal &journal)
{
    // Without a known location the outside list stays empty, and a rollback then touches no file
    // outside the game folder.
    if (const auto location = find_plugins_location(game_folder)) {
        for (const QString &path : {location->plugins_file(), location->load_order_file()}) {
            OutsideFile file{path, std::nullopt};
            QFile reading(path);
            // A file that exists but cannot be opened must stop the installation. Recorded without
            // bytes it would pass for one that did not exist, and a rollback would delete it.
            if (reading.open(QIODevice::ReadOnly))
                file.bytes = reading.readAll();
            else if (reading.exists())
                return Failure{QStringLiteral("Cannot read %1: %2").arg(path, reading.errorString())};
            journal.outside.push_back(file);
        }
    }
    const auto names = tree.list(QStringLiteral("Data"));
    if (!names)
        return names.failure();
    for (const auto &[name, kind] : names.value()) {
        if (kind != TreeEntry::File || !is_plugin_name(name))
            continue;
        const auto entry = tree.look(QStringLiteral("Data/") + name);
        if (entry && entry->kind == TreeEntry::File)
            journal.plugin_times.emplace_back(name, entry->modified_ns);
    }
    return success();
}

// A second name of one of the program's files, when it stands.
Result<bool> keep_snapshot(GameTree &tree, const QString &id, const QString &file)
{
    // False means no regular file stood there, which is not a failure; the caller stores the
    // answer in had_placed or had_profiles.
    const auto entry = tree.look(file);
    if (!entry)
        return entry.failure();
    if (entry->kind != TreeEntry::File)
        return false;
    // The second name is a hard link, so no bytes are copied. It keeps the old content only while
    // the record is replaced by renaming a new file over it, as write_atomically does; writing
    // into the existing file would change the snapshot too.
    if (const Status linked = tree.link(file, snapshot_of(id, file)); !linked)
        return linked.failure();
    return true;
}

Status restore_snapshot(GameTree &tree, const QString &id, const QString &file, bool had)
{
    // The record was created by the installation, so undoing means deleting it. Finding it gone
    // already is fine, which lets this step be repeated.
    if (!had)
        return tree.remove_file(file);
    const auto snapshot = tree.look(snapshot_of(id, file));
    if (!snapshot)
        return snapshot.failure();
    // The move below uses up the snapshot, so a second run after a kill finds nothing here and
    // must leave the restored record alone.
    if (snapshot->kind == TreeEntry::Nothing)
        return success(); // put back already
    return tree.move(snapshot_of(id, file), file, true);
}

// Removes the temporary files of ours in folder: left by writes that were cut short.
void sweep_temporary_files(GameTree &tree, const QString &folder)
{
    const auto names = tree.list(folder);
    if (!names)
        return;
    // For the top of the game folder the name stands alone, since "/name" would begin with an
    // empty component, which GameTree refuses.
    for (const auto &[name, kind] : names.value())
        if (kind != TreeEntry::Folder && is_temporary_file_name(name))
            (void)tree.remove_file(folder.isEmpty() ? name : folder + QLatin1Char('/') + name);
}

// Removes folder and the folders below it that hold nothing but folders; a
// file anywhere below keeps its folders standing.
bool remove_empty_folders(GameTree &tree, const QString &folder)
{
    // A folder that cannot be listed counts as not removed, so false does not prove that files are
    // left in it; roll_back_journal looks again for that reason.
    const auto names = tree.list(folder);
    if (!names)
        return false;
    bool empty = true;
    // The recursive call stands before "&& empty" on purpose: once empty is false, the other order
    // would skip the remaining subfolders and leave their empty folders standing.
    for (const auto &[name, kind] : names.value())
        empty = kind == TreeEntry::Folder && remove_empty_folders(tree, folder + QLatin1Char('/') + name) && empty;
    if (!empty)
        return false;
    const auto gone = tree.remove_folder_if_empty(folder);
    return gone && gone.value();
}

// The program's own folders an installation may have made, once they hold nothing.
void tidy_program_folders(GameTree &tree)
{
    sweep_temporary_files(tree, QStringLiteral(".ozmarel"));
    sweep_temporary_files(tree, manifests_folder());
    // The results are ignored: a folder that still holds a file simply stays, and the next tidying
    // tries again.
    for (const char *folder : {"installing", "backup", "installs", "mods"})
        (void)remove_empty_folders(tree, QStringLiteral(".ozmarel/") + QLatin1String(folder));
    (void)tree.remove_folder_if_empty(QStringLiteral(".ozmarel"));
}

Status put_back_outside(const OutsideFile &file)
{
    const QByteArray path = QFile::encodeName(file.path);
    if (!file.bytes) {
        // A missing file is the wanted state, so ENOENT counts as success and the step can be
        // repeated.
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            return Failure{QStringLiteral("Cannot delete %1: %2").arg(file.path, QString::fromLocal8Bit(std::strerror(errno)))};
        return success();
    }
    QFile now(file.path);
    // A file that already holds the old bytes is not rewritten, which also leaves its modification
    // time alone. If it cannot be read, the comparison fails and the write is tried.
    if (now.open(QIODevice::ReadOnly) && now.readAll() == *file.bytes)
        return success();
    if (const int code = replace_file_at(AT_FDCWD, path, *file.bytes))
        return Failure{QStringLiteral("Cannot write %1: %2").arg(file.path, QString::fromLocal8Bit(std::strerror(code)))};
    return success();
}

// Takes back everything the journal's installation did, step by step so that
// doing it again after a kill changes nothing more.
Status roll_back_journal(GameTree &tree, const Journal &journal)
{
    QString first_failure;
    // A failed step does not stop the later ones, so as much as possible is put back. Only the
    // first failure is kept for the message, but it is enough to keep the journal.
    const auto note = [&first_failure](const Status &step) {
        if (!step && first_failure.isEmpty())
            first_failure = step.error();
    };
    // The manifest goes first because row_of needs it to see an installation as recorded. If the
    // rollback is killed after this, the next settling finds no row for the id and rolls back
    // again instead of finishing.
    note(remove_manifest(tree, journal.id));
    note(tree.remove_all(kept_folder(journal.id)));
    note(restore_snapshot(tree, journal.id, kPlacedRecord, journal.had_placed));
    note(restore_snapshot(tree, journal.id, kProfilesRecord, journal.had_profiles));
    QSet<QString> folders;
    for (const QString &path : journal.new_files) {
        const auto entry = tree.look(path);
        // A folder standing at the path is left alone; only a file, a link or another special
        // entry is deleted.
        if (entry && (entry->kind == TreeEntry::File || entry->kind == TreeEntry::Other))
            note(tree.remove_file(path));
        folders.insert(parent_folder(path));
    }
    for (const QString &path : journal.old_files) {
        const auto kept = tree.look(backup_path(journal.id, path));
        // No backup means that the file has not been moved away or that an earlier run already put
        // it back. In both cases what stands at the path must stay.
        if (kept && kept->kind != TreeEntry::Nothing && kept->kind != TreeEntry::Unreachable)
            note(tree.move(backup_path(journal.id, path), path, true));
        folders.insert(parent_folder(path));
    }
    for (const QString &folder : folders)
        sweep_temporary_files(tree, folder);
    // A folder that has since gained other files is not empty and stays, and that is no failure.
    for (const QString &folder : journal.new_folders)
        (void)tree.remove_folder_if_empty(folder);
    const auto backup_left = [&] {
        const auto there = tree.look(backup_folder(journal.id));
        return there && there->kind != TreeEntry::Nothing && there->kind != TreeEntry::Unreachable;
    };
    // A missing backup folder also makes remove_empty_folders return false, so the second look
    // tells "nothing to remove" from "files still in there". Only the latter is a failure, and it
    // names the place where the user's old files are.
    if (!remove_empty_folders(tree, backup_folder(journal.id)) && backup_left())
        note(Failure{QStringLiteral("Files the installation replaced are still in %1")
                         .arg(tree.absolute(backup_folder(journal.id)))});
    for (const OutsideFile &file : journal.outside)
        note(put_back_outside(file));
    // Comes after the old files are back, because the time is compared with what stands at the
    // path now. Setting it only where it differs makes a repeated run change nothing.
    for (const auto &[name, modified] : journal.plugin_times) {
        const auto entry = tree.look(QStringLiteral("Data/") + name);
        if (entry && entry->kind == TreeEntry::File && entry->modified_ns != modified)
            note(tree.set_modified(QStringLiteral("Data/") + name, modified));
    }
    // Returns before the journal is deleted: the journal and any snapshot not yet put back are
    // what another attempt needs.
    if (!first_failure.isEmpty())
        return Failure{QStringLiteral("The installation of %1 could not all be taken back: %2")
                           .arg(journal.name, first_failure)};
    note(tree.remove_all(journal_folder(journal.id)));
    tidy_program_folders(tree);
    return first_failure.isEmpty() ? success() : Status(Failure{first_failure});
}

// The line of the record linked to the installation id, if any.
Result<std::optional<std::size_t>> row_of(GameTree &tree, const QString &id, const std::vector<ModRecord> &records)
{
    const auto manifests = load_manifests(tree);
    if (!manifests)
        return manifests.failure();
    // Each element of links belongs to the record at the same position and holds an index into the
    // manifests, or nothing for a record without one. The result has three outcomes: a failure, no
    // row, or the row's index.
    const auto links = link_records(records, manifests.value());
    for (std::size_t row = 0; row < links.size(); ++row)
        if (links[row] && manifests.value()[*links[row]].id == id)
            return std::optional<std::size_t>(row);
    return std::optional<std::size_t>();
}

// Finishes a recorded installation: the version it replaces goes, as the
// replacement would have taken it out; what failed is told.
QString finish_journal(const QString &game_folder, GameTree &tree, const Journal &journal,
                       std::vector<ModRecord> &records, const std::function<Status()> &save)
{
    QString note;
    if (!journal.replaces.isEmpty()) {
        const auto old_row = row_of(tree, journal.replaces, records);
        // The empty Failure only fills the variable when there is no row to plan for; the
        // condition below keeps it from being read.
        const auto plan = old_row && old_row.value() ? plan_uninstall(game_folder, records, *old_row.value())
                                                     : Result<UninstallPlan>(Failure{});
        if (old_row && old_row.value()) {
            // A failed plan is passed on as a failed removal, so both kinds of error reach the
            // note the same way. The new version stays installed in either case.
            const auto removed = plan ? perform_uninstall(game_folder, plan.value(), records, save)
                                      : Result<UninstallOutcome>(plan.failure());
            if (!removed)
                note = QStringLiteral("its old version could not be taken out: ") + removed.error();
        }
    }
    // Only the activation of its plugins may be missing besides: it is made again.
    if (!journal.plugins.isEmpty())
        (void)activate_new_plugins(game_folder, journal.plugins, journal.order_before);
    return note;
}

} // namespace

InstallJournal::InstallJournal(QString game_folder, QString id, QString mod_name)
    : game_(std::move(game_folder)), id_(std::move(id)), name_(std::move(mod_name))
{
}

// Nothing is undone or ended here: an installation left without roll_back or end keeps its journal
// on disk, where settle_interrupted_installations picks it up.
InstallJournal::~InstallJournal() = default;

Status InstallJournal::begin(const QStringList &files, const QStringList &order_before)
{
    GameTree tree(game_);
    Journal journal;
    journal.id = id_;
    journal.name = name_;
    journal.replaces = replaces_;
    journal.order_before = order_before;
    journal.plugins = plugins_among(files);
    // The places must be looked at before the journal's own folder is made and before any file is
    // installed, or the installation's own work would be recorded as having stood there.
    Status made = look_at_places(tree, files, journal);
    if (made)
        made = look_at_plugins(tree, game_, journal);
    if (made)
        made = tree.make_folders(journal_folder(id_));
    if (made) {
        const auto placed = keep_snapshot(tree, id_, kPlacedRecord);
        // When the first snapshot failed, its failure is reused and the second is not tried.
        const auto profiles = placed ? keep_snapshot(tree, id_, kProfilesRecord) : placed;
        if (!placed || !profiles)
            made = Failure{placed ? profiles.error() : placed.error()};
        journal.had_placed = placed && placed.value();
        journal.had_profiles = profiles && profiles.value();
    }
    // Written after the snapshots, so a journal.json on disk means that the snapshots it speaks of
    // were made. The two flags must be set by now, since they are part of its bytes.
    if (made)
        made = tree.write_atomically(journal_file(id_), journal_bytes(journal));
    // Goes from the inside out: the journal's folder holds the file's entry, the folder above
    // holds the journal folder's entry, and so on. Without this a power cut could lose the journal
    // while later changes to the game files survive.
    for (const QString &folder : {journal_folder(id_), kInstallJournals, QStringLiteral(".ozmarel")})
        if (made)
            made = tree.sync_folder(folder);
    // Nothing has been installed yet, so dropping the journal folder is enough to undo a failed
    // start.
    if (!made) {
        (void)tree.remove_all(journal_folder(id_));
        tidy_program_folders(tree);
        return Failure{QStringLiteral("Cannot keep the journal of the installation: ") + made.error()};
    }
    begun_ = true;
    return success();
}

Status InstallJournal::roll_back()
{
    if (!begun_)
        return success();
    GameTree tree(game_);
    // The journal is read back from disk rather than kept in memory, so this path is the same as
    // the one taken after a kill.
    const auto bytes = tree.read(journal_file(id_));
    if (!bytes)
        return bytes.failure();
    const auto journal = journal_from(bytes.value(), tree.absolute(journal_file(id_)));
    if (!journal)
        return journal.failure();
    const Status undone = roll_back_journal(tree, journal.value());
    // After a failure begun_ stays true and the journal stays on disk, so roll_back can be called
    // again.
    if (undone)
        begun_ = false;
    return undone;
}

Status InstallJournal::end()
{
    if (!begun_)
        return success();
    GameTree tree(game_);
    // From here on the installation can no longer be rolled back, so the caller must have recorded
    // it first.
    const Status removed = tree.remove_all(journal_folder(id_));
    if (removed)
        begun_ = false;
    tidy_program_folders(tree);
    return removed;
}

Result<std::vector<SettledInstallation>> settle_interrupted_installations(const QString &game_folder,
                                                                        std::vector<ModRecord> &records,
                                                                        const std::function<Status()> &save)
{
    GameTree tree(game_folder);
    const auto ids = tree.list(kInstallJournals);
    if (!ids)
        return ids.failure();
    std::vector<SettledInstallation> settled;
    for (const auto &[id, kind] : ids.value()) {
        // Journals are folders; a stray file or link here is deleted, and for a link only the link
        // itself.
        if (kind != TreeEntry::Folder) {
            (void)tree.remove_file(kInstallJournals + QLatin1Char('/') + id);
            continue;
        }
        const auto there = tree.look(journal_file(id));
        if (!there)
            return there.failure();
        if (there->kind == TreeEntry::Nothing) {
            // Cut short before its journal was whole: nothing else had changed.
            if (const Status removed = tree.remove_all(journal_folder(id)); !removed)
                return removed.failure();
            continue;
        }
        const auto bytes = tree.read(journal_file(id));
        if (!bytes)
            return bytes.failure();
        const auto journal = journal_from(bytes.value(), tree.absolute(journal_file(id)));
        if (!journal)
            return journal.failure();
        // Looked up afresh for each journal, because finishing an earlier one may have changed the
        // records and the manifests. The answer decides the direction: a linked record means
        // finish, none means roll back.
        const auto row = row_of(tree, journal->id, records);
        if (!row)
            return row.failure();
        const bool done = row->has_value();
        QString note;
        if (done) {
            // A failure to take out the old version ends up only in the note. The journal is
            // removed all the same, so that removal is not tried again from here.
            note = finish_journal(game_folder, tree, journal.value(), records, save);
            if (const Status removed = tree.remove_all(journal_folder(id)); !removed)
                return removed.failure();
        } else if (const Status undone = roll_back_journal(tree, journal.value()); !undone) {
            // Stops the whole settling: this journal and those after it wait for the next call,
            // and what was already settled is not reported.
            return undone.failure();
        }
        settled.push_back({journal->name, done, note});
    }
    tidy_program_folders(tree);
    return settled;
}

// The note is filled only for finished installations, giving for example "Finished an interrupted
// installation of X; its old version could not be taken out: ...".
QString settled_text(const SettledInstallation &settled)
{
    return (settled.finished ? QStringLiteral("Finished an interrupted installation of ")
                             : QStringLiteral("Rolled back an interrupted installation of "))
           + settled.name + (settled.note.isEmpty() ? QString() : QStringLiteral("; ") + settled.note);
}

} // namespace ozmarel
