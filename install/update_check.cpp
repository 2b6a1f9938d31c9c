/*
 * Compares the installed mods with what Nexus Mods lists for them and keeps the findings in the
 * game folder, so that they can be shown later without a request. A full check passes one Checking
 * through four steps that must run in order: identify the archives by MD5, ask which mods changed,
 * fetch the file lists of those, save the findings. Links, origins and findings share the row
 * numbers of the records, while saved findings are keyed by manifest id. The functions for a
 * single row reuse the same identification and comparison code.
 */
#include "install/update_check.h"

#include "install/archive_md5.h"
#include "install/game_tree.h"
#include "install/manifest.h"
#include "nexus/nexus_files.h"
#include "nexus/nexus_queries.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>

namespace ozmarel {

namespace {

// In seconds, so the last_check and now given to update_period must be in seconds too.
constexpr qint64 kDay = 24 * 60 * 60;
// The shortest month: a check longer ago than this is not covered by "1m".
constexpr qint64 kMonth = 28 * kDay;

ModUpdate not_from_nexus(const QString &reason)
{
    ModUpdate update;
    update.state = UpdateState::NotFromNexus;
    update.reason = reason;
    return update;
}

// A record without a "file" entry, or with one that is not a string, gives an empty path, which
// md5_of treats like a missing archive.
QString archive_of(const ModRecord &record)
{
    const auto json = record.json();
    const auto file = json.find("file");
    return file != json.end() && file->is_string() ? QString::fromStdString(file->get<std::string>()) : QString();
}

// The archive's MD5 as kept with the mod, else as kept when the archive was
// hashed after its installation, else read now while the archive is there.
Result<QByteArray> md5_of(Manifest &manifest, const ModRecord &record)
{
    if (!manifest.archive_md5.isEmpty())
        return manifest.archive_md5;
    // Copied into the manifest as well, so that identify sees the difference and saves it.
    if (const QByteArray kept = kept_archive_md5(manifest.id); !kept.isEmpty()) {
        manifest.archive_md5 = kept;
        return kept;
    }
    const QString archive = archive_of(record);
    if (archive.isEmpty() || !QFileInfo(archive).isFile())
        return Failure{QStringLiteral("its archive is gone, so it cannot be identified")};
    const QByteArray md5 = file_md5(archive);
    // An empty result stands for a failed read and must not be sent to the service as an MD5.
    if (md5.isEmpty())
        return Failure{QStringLiteral("its archive %1 cannot be read, so it cannot be identified").arg(archive)};
    manifest.archive_md5 = md5;
    return md5;
}

// The same archive can be uploaded under several mods, and the first upload is taken as its
// source. found must not be empty, since the result of min_element is dereferenced unchecked.
// Equal times are settled by mod id compared as a number: 900 comes before 1000, which as text
// would be the other way round.
NexusOrigin earliest_upload(std::vector<NexusOrigin> found)
{
    return *std::min_element(found.begin(), found.end(), [](const NexusOrigin &a, const NexusOrigin &b) {
        if (a.uploaded != b.uploaded)
            return a.uploaded < b.uploaded;
        return a.mod_id.toLongLong() < b.mod_id.toLongLong();
    });
}

// Asks the service for the manifest's archive and keeps what it found, the MD5 too.
Result<Identification> identify(GameTree &tree, Manifest &manifest, const ModRecord &record, NexusQueries &queries)
{
    // Copied before md5_of runs, because that call may fill in the manifest's MD5.
    const QByteArray kept_md5 = manifest.archive_md5;
    const auto md5 = md5_of(manifest, record);
    // A mod without a usable MD5 is an answer with a reason, not a failure, so a check of the
    // whole list goes on. A failed query below does end it.
    if (!md5)
        return Identification{std::nullopt, md5.error()};
    const auto found = queries.files_with_md5(md5.value());
    if (!found)
        return found.failure();
    Identification identification;
    if (found->empty())
        identification.reason = QStringLiteral("Nexus Mods has no file with the MD5 of its archive");
    else
        manifest.origin = earliest_upload(found.value());
    // A new MD5 is saved even when the service knows no such file, so the archive need not be
    // hashed again next time.
    if (manifest.origin || manifest.archive_md5 != kept_md5)
        if (const Status saved = save_manifest(tree, manifest); !saved)
            return saved.failure();
    identification.origin = manifest.origin;
    return identification;
}

// Either the category id or the category name is enough.
bool superseded(const ModFile &file)
{
    static const QStringList names{QStringLiteral("OLD_VERSION"), QStringLiteral("DELETED"), QStringLiteral("ARCHIVED")};
    return file.category_id == 4 || file.category_id == 6 || file.category_id == 7 || names.contains(file.category);
}

// Where the uploader's "this replaces that" leads from installed; of several
// files that replace one, the latest upload.
QString end_of_updates(const ModFileList &list, const QString &installed)
{
    // With updates 10 to 11, 10 to 12 (uploaded later) and 12 to 13, an installed 10 leads to 13.
    // Ids already visited are passed over, so a circle such as 10 to 11 to 10 stops at 11, and the
    // loop always ends.
    QString current = installed;
    QSet<QString> seen{installed};
    for (;;) {
        const FileUpdate *next = nullptr;
        for (const FileUpdate &update : list.updates)
            if (update.old_file_id == current && !seen.contains(update.new_file_id)
                && (!next || update.uploaded > next->uploaded))
                next = &update;
        if (!next)
            return current;
        current = next->new_file_id;
        seen.insert(current);
    }
}

// The comparison with uploaded is strict, so the file the time was taken from is not offered as
// its own successor.
std::optional<ModFile> newest_main_after(const ModFileList &list, qint64 uploaded)
{
    std::optional<ModFile> newest;
    for (const ModFile &file : list.files)
        if (is_main_file(file) && file.uploaded > uploaded && (!newest || is_newer_file(file, *newest)))
            newest = file;
    return newest;
}

ModUpdate finding_for(const ModFileList &list, const NexusOrigin &origin)
{
    ModUpdate found;
    found.state = UpdateState::UpToDate;
    found.mod_id = origin.mod_id;
    // Lets a later check, and kept_updates, tell whether this finding is still about the file that
    // is installed.
    found.checked_file_id = origin.file_id;
    if (origin.file_id.isEmpty())
        return found;
    const QString end = end_of_updates(list, origin.file_id);
    const auto end_file = find_file(list.files, end);
    // If 10 is installed and leads to a listed 12, then 12 is the update. If 12 is itself
    // superseded, a main file uploaded after it wins, and without one 12 remains. If the chain
    // ends at a file that is listed and not superseded, other main files are not considered,
    // however new they are.
    std::optional<ModFile> newer;
    if (end != origin.file_id && end_file)
        newer = end_file;
    // An old, deleted or archived file, or one no longer listed, gives way to a newer main file.
    if (!end_file || superseded(*end_file))
        if (auto main = newest_main_after(list, std::max(origin.uploaded, end_file ? end_file->uploaded : 0)))
            newer = main;
    if (!newer)
        return found;
    found.state = UpdateState::UpdateAvailable;
    found.file_id = newer->file_id;
    found.file_title = newer->name.isEmpty() ? newer->file_name : newer->name;
    found.file_version = newer->version;
    return found;
}

// For a query that succeeded but brought no file list; a failed query is returned as a failure
// instead.
ModUpdate gone_from_nexus(const NexusOrigin &origin)
{
    ModUpdate update;
    update.state = UpdateState::NotFoundOnNexus;
    update.mod_id = origin.mod_id;
    update.checked_file_id = origin.file_id;
    return update;
}

// One check's way through the list.
struct Checking {
    // check_for_updates initialises this struct by position, so a field added or moved here must
    // be matched there.
    std::vector<ModRecord> const &records;
    std::vector<Manifest> manifests;
    // For each record, the index of its manifest in manifests, or nothing when its installation
    // was not recorded.
    std::vector<std::optional<std::size_t>> links;
    UpdatesKept kept;
    UpdateCheck check;
    std::vector<std::optional<NexusOrigin>> origins;
    QSet<QString> named; // mods whose files are asked for
    bool needs_changes = false; // some mod's finding from the last check may be kept
};

// Afterwards each row has its final "not from Nexus" finding, or belongs to a mod in named, or
// holds the last check's finding, which stands unless the mod turns out to have changed.
Status identify_all(GameTree &tree, Checking &checking, NexusQueries &queries)
{
    for (std::size_t row = 0; row < checking.records.size(); ++row) {
        if (!checking.links[row]) {
            checking.check.mods[row] = not_from_nexus(QStringLiteral("its installation was not recorded"));
            continue;
        }
        Manifest &manifest = checking.manifests[*checking.links[row]];
        if (!manifest.origin) {
            const auto identified = identify(tree, manifest, checking.records[row], queries);
            if (!identified)
                return identified.failure();
            if (!manifest.origin) {
                checking.check.mods[row] = not_from_nexus(identified->reason);
                continue;
            }
            checking.named.insert(manifest.origin->mod_id);
        }
        checking.origins[row] = manifest.origin;
        const auto kept = checking.kept.mods.find(manifest.id);
        // A kept finding counts only if it was made for the same file and came from the mod's
        // page; otherwise the file list has to be fetched.
        if (kept == checking.kept.mods.end() || kept->second.checked_file_id != manifest.origin->file_id
            || kept->second.state == UpdateState::NotChecked || kept->second.state == UpdateState::NotFromNexus) {
            checking.named.insert(manifest.origin->mod_id);
            continue;
        }
        checking.check.mods[row] = kept->second;
        // A mod already in named will be fetched anyway, so it gives no cause to ask what changed.
        checking.needs_changes = checking.needs_changes || !checking.named.contains(manifest.origin->mod_id);
    }
    return success();
}

// Every identified mod counts as changed when the last check is too long ago.
Status ask_what_changed(Checking &checking, NexusQueries &queries, qint64 now)
{
    // Here every identified mod is already in named, so the request would tell nothing new.
    if (!checking.needs_changes)
        return success();
    const QString period = update_period(checking.kept.last_check, now);
    QSet<QString> changed;
    if (period.isEmpty()) {
        for (const auto &origin : checking.origins)
            if (origin)
                changed.insert(origin->mod_id);
    } else {
        const auto updated = queries.updated_mods(period);
        if (!updated)
            return updated.failure();
        changed = updated.value();
    }
    // Rows whose mod is not added here keep the finding that identify_all put in place.
    for (const auto &origin : checking.origins)
        if (origin && changed.contains(origin->mod_id))
            checking.named.insert(origin->mod_id);
    return success();
}

Status check_named(Checking &checking, NexusQueries &queries, const std::function<void(const QString &)> &status)
{
    // One request per mod, even when several rows come from it. An empty list, for a mod that is
    // gone, is remembered too.
    std::map<QString, std::optional<ModFileList>> lists;
    for (std::size_t row = 0; row < checking.records.size(); ++row) {
        const auto &origin = checking.origins[row];
        if (!origin || !checking.named.contains(origin->mod_id))
            continue;
        auto list = lists.find(origin->mod_id);
        if (list == lists.end()) {
            if (status)
                status(QStringLiteral("Status: Checking %1 for updates...").arg(checking.records[row].name()));
            const auto files = queries.mod_files(origin->mod_id);
            if (!files)
                return files.failure();
            list = lists.emplace(origin->mod_id, files.value()).first;
        }
        checking.check.mods[row] = list->second ? finding_for(*list->second, *origin) : gone_from_nexus(*origin);
    }
    return success();
}

// Built afresh, so findings of manifests no longer linked to a record drop out. It must run only
// after the other steps succeeded: a new last_check after a failed one would make the next check
// ask for too short a period and miss changes.
Status keep_findings(GameTree &tree, Checking &checking, qint64 now)
{
    UpdatesKept kept;
    kept.last_check = now;
    for (std::size_t row = 0; row < checking.records.size(); ++row)
        if (checking.links[row])
            kept.mods[checking.manifests[*checking.links[row]].id] = checking.check.mods[row];
    return save_updates_kept(tree, kept);
}

} // namespace

// Gives the shortest period that covers the time since the last check: 3 days are 259200 seconds,
// more than one day and at most seven, so "1w". Empty means that no period will do: never checked,
// a clock set back, or more than 28 days ago.
QString update_period(qint64 last_check, qint64 now)
{
    const qint64 since = now - last_check;
    if (last_check <= 0 || since < 0 || since > kMonth)
        return QString();
    if (since <= kDay)
        return QStringLiteral("1d");
    if (since <= 7 * kDay)
        return QStringLiteral("1w");
    return QStringLiteral("1m");
}

Result<UpdateCheck> check_for_updates(const QString &game_folder, const std::vector<ModRecord> &records,
                                      NexusQueries &queries, qint64 now,
                                      const std::function<void(const QString &)> &status)
{
    GameTree tree(game_folder);
    auto manifests = load_manifests(tree);
    if (!manifests)
        return manifests.failure();
    auto kept = load_updates_kept(tree);
    if (!kept)
        return kept.failure();
    Checking checking{records, std::move(manifests.value()), {}, std::move(kept.value()), {}, {}, {}};
    // The links are indexes into checking.manifests, so that vector must not be reordered or
    // shortened from here on.
    checking.links = link_records(records, checking.manifests);
    checking.check.mods.resize(records.size());
    checking.origins.resize(records.size());
    Status done = identify_all(tree, checking, queries);
    if (done)
        done = ask_what_changed(checking, queries, now);
    if (done)
        done = check_named(checking, queries, status);
    if (done)
        done = keep_findings(tree, checking, now);
    // The kind is passed on with the text, so the caller can still tell failures apart. Origins
    // and MD5s saved on the way stay, so a repeated check need not identify those mods again.
    if (!done)
        return Failure{done.error(), done.kind()};
    checking.check.requests = queries.requests();
    // check is a member, not a local variable, so without the move it would be copied.
    return std::move(checking.check);
}

Result<Identification> identify_mod(const QString &game_folder, const std::vector<ModRecord> &records,
                                    std::size_t row, NexusQueries &queries)
{
    GameTree tree(game_folder);
    auto manifests = load_manifests(tree);
    if (!manifests)
        return manifests.failure();
    const auto links = link_records(records, manifests.value());
    // The row is tested first, because links is indexed with it.
    if (row >= records.size() || !links[row])
        return Identification{std::nullopt, QStringLiteral("its installation was not recorded")};
    Manifest &manifest = manifests.value()[*links[row]];
    // Cleared so that the origin returned can only come from this query; the manifest's MD5 is
    // kept and used again.
    manifest.origin.reset();
    return identify(tree, manifest, records[row], queries);
}

// Works from the origin already in the manifest and does not try to identify the mod. The finding
// is only returned, not added to those kept by check_for_updates.
Result<ModUpdate> check_mod(const QString &game_folder, const std::vector<ModRecord> &records, std::size_t row,
                            NexusQueries &queries)
{
    const auto manifest = manifest_of_row(game_folder, records, row);
    if (!manifest)
        return manifest.failure();
    if (!manifest.value())
        return not_from_nexus(QStringLiteral("its installation was not recorded"));
    const auto &origin = manifest.value()->origin;
    if (!origin)
        return not_from_nexus(QStringLiteral("it is not identified"));
    const auto files = queries.mod_files(origin->mod_id);
    if (!files)
        return files.failure();
    return files.value() ? finding_for(*files.value(), *origin) : gone_from_nexus(*origin);
}

// Makes no requests and reports no errors: whatever cannot be read, linked or matched leaves its
// row with a default ModUpdate.
std::vector<ModUpdate> kept_updates(const QString &game_folder, const std::vector<ModRecord> &records)
{
    std::vector<ModUpdate> updates(records.size());
    GameTree tree(game_folder);
    // Before any check, the manifests are not read at all.
    const auto kept = load_updates_kept(tree);
    if (!kept || kept->mods.empty())
        return updates;
    const auto manifests = load_manifests(tree);
    if (!manifests)
        return updates;
    const auto links = link_records(records, manifests.value());
    for (std::size_t row = 0; row < records.size(); ++row) {
        if (!links[row])
            continue;
        const Manifest &manifest = manifests.value()[*links[row]];
        const auto found = kept->mods.find(manifest.id);
        // A finding made for another file is not shown, for example after the mod was identified
        // anew. A mod without an origin is compared by an empty id.
        const QString installed = manifest.origin ? manifest.origin->file_id : QString();
        if (found != kept->mods.end() && found->second.checked_file_id == installed)
            updates[row] = found->second;
    }
    return updates;
}

QString update_text(const ModUpdate &update)
{
    switch (update.state) {
    case UpdateState::UpToDate:
        return QStringLiteral("up to date");
    case UpdateState::UpdateAvailable:
        return QStringLiteral("update to %1 %2").arg(update.file_title, update.file_version);
    case UpdateState::NotFromNexus:
        return QStringLiteral("not from Nexus Mods");
    case UpdateState::NotFoundOnNexus:
        return QStringLiteral("not found on Nexus Mods");
    // Gives an empty text, so a mod that was not checked shows nothing.
    case UpdateState::NotChecked:
        break;
    }
    return QString();
}

} // namespace ozmarel
