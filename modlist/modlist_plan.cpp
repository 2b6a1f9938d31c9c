/*
 * Works out where a list's archives come from, how many bytes it takes and whether it can be
 * installed. plan_modlist goes over the archives first, then the directives, then the game folder
 * and last the disks, filling one ModlistPlan that the helpers read and add to. The totals have to
 * be complete before the disks are checked. Obstacles to installing are stored as the plan's
 * refusal, so plan_lines can still show the rest, but a directive that names an unlisted archive
 * ends planning with a failure.
 */
#include "modlist/modlist_plan.h"

#include "archive/free_space.h"
#include "core/shown_text.h"
#include "modlist/list_path.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>

namespace ozmarel {

namespace {

// The words after the archive's name in its line. A copy in the downloads folder wins over the
// source, so a Nexus file already there reads "present" and not "nexus 12 34".
QString source_text(const ListArchive &archive, const PlannedArchive &planned)
{
    if (!planned.present_path.isEmpty())
        return QStringLiteral("present");
    switch (archive.source) {
    case ArchiveSourceKind::Nexus:
        return QStringLiteral("nexus %1 %2").arg(archive.mod_id).arg(archive.file_id);
    case ArchiveSourceKind::Http:
        return QStringLiteral("url %1").arg(archive.url);
    case ArchiveSourceKind::GameFile:
        return QStringLiteral("game %1").arg(archive.game_file);
    case ArchiveSourceKind::Manual:
    case ArchiveSourceKind::Unsupported:
        break;
    }
    return QStringLiteral("manual %1").arg(archive.url);
}

// The staging folder's id of a path under it ("x" of "TEMP_BSA_FILES/x/a.dds"), lower case.
QString staging_id(const QString &path)
{
    const int slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0 || path.leftRef(slash).compare(bsa_staging_folder(), Qt::CaseInsensitive) != 0)
        return {};
    const int next = path.indexOf(QLatin1Char('/'), slash + 1);
    // In "TEMP_BSA_FILES/x/a.dds" the slashes are at 14 and 16, so mid(15, 1) gives "x". Without a
    // second slash there is no id, and the path counts as not staged.
    return next < 0 ? QString() : path.mid(slash + 1, next - slash - 1).toLower();
}

// The nearest folder that exists, so a setup not made yet is measured where it will be.
QString existing_folder(QString path)
{
    // Climbs one level at a time: if /data exists and /data/setups does not, /data/setups/new
    // gives /data. The root is its own parent, and stopping there keeps the loop from running for
    // ever.
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

// The file at relative, a path with '/', under folder, in whatever case the folder spells it.
QString find_in_any_case(const QString &folder, const QString &relative)
{
    QString path = folder;
    for (const QString &part : relative.split(QLatin1Char('/'))) {
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // Where names differ only in case, the first one listed is taken. An empty part or ".."
        // matches nothing, since the listing leaves out the dot entries, and the search then gives
        // an empty string.
        const auto found = std::find_if(names.begin(), names.end(), [&](const QString &name) {
            return name.compare(part, Qt::CaseInsensitive) == 0;
        });
        if (found == names.end())
            return {};
        path += QLatin1Char('/') + *found;
    }
    return path;
}

// The game files of the list the game folder holds in the list's version; the names of those it does not.
QStringList check_game_files(const ModlistDocument &document, ModlistPlan &plan, DownloadHashes &hashes,
                             const QString &game_folder)
{
    QStringList lacking;
    if (game_folder.isEmpty())
        return lacking;
    for (PlannedArchive &planned : plan.archives) {
        const ListArchive &archive = document.archives[planned.index];
        // An archive already in the downloads folder needs no place in the game folder, so it is
        // never reported as lacking.
        if (archive.source != ArchiveSourceKind::GameFile || !planned.present_path.isEmpty())
            continue;
        const QString path = find_in_any_case(game_folder, archive.game_file);
        // The size is compared first, which spares hashing a large file that cannot match. A
        // missing file, a wrong size and a file that gives no hash all leave hash empty and count
        // as lacking.
        const auto hash = path.isEmpty() || QFileInfo(path).size() != archive.size ? std::nullopt
                                                                                   : hashes.hash_of_file(path);
        if (hash && *hash == archive.hash)
            planned.game_path = path;
        else
            lacking << archive.game_file;
    }
    return lacking;
}

// On one disk the two needs must fit together: 60 GB of downloads and 60 GB of setup would each
// fit into 100 GB free, but their sum of 120 GB does not. On two disks each is checked by itself,
// downloads first. The nearest existing folders tell which case it is, as the places themselves
// may not be made yet.
Status check_room(const ModlistPlan &plan, const ModlistDocument &document, const PlanPlaces &places)
{
    const QString shown = QStringLiteral("The list %1").arg(shown_text(document.name));
    const QString downloads = existing_folder(places.downloads_folder);
    const QString install = existing_folder(places.install_folder);
    const bool one_disk = QStorageInfo(downloads).device() == QStorageInfo(install).device();
    if (one_disk)
        return check_free_space(quint64(plan.disk_bytes()), shown, places.install_folder);
    const Status room = check_free_space(quint64(plan.download_bytes), shown, places.downloads_folder);
    if (!room)
        return room;
    return check_free_space(quint64(plan.installed_bytes), shown, places.install_folder);
}

// Adds one directive to the tally of its kind, making the tally on first sight. A file outside
// mods/ is counted but adds no mod, and a mod is noted once however many of its files are of the
// kind.
void count_unsupported(ModlistPlan &plan, const Directive &directive)
{
    auto kind = std::find_if(plan.unsupported.begin(), plan.unsupported.end(),
                             [&](const UnsupportedKind &known) { return known.kind == directive.kind_name; });
    if (kind == plan.unsupported.end()) {
        plan.unsupported.append(UnsupportedKind{directive.kind_name, 0, {}});
        // Appending may move the vector's storage, so the iterator is taken anew.
        kind = plan.unsupported.end() - 1;
    }
    ++kind->files;
    const QString mod = mod_of_path(directive.to);
    if (!mod.isEmpty() && !kind->mods.contains(mod))
        kind->mods << mod;
}

Failure unsupported_refusal(const ModlistDocument &document, const ModlistPlan &plan)
{
    QStringList parts;
    for (const UnsupportedKind &kind : plan.unsupported) {
        QString part = QStringLiteral("%1 %2 files").arg(kind.files).arg(kind.kind);
        // At most ten mods are named for a kind, which bounds the message; the file count still
        // covers all of them.
        if (!kind.mods.isEmpty())
            part += QStringLiteral(" (in %1)").arg(kind.mods.mid(0, 10).join(QStringLiteral(", ")));
        parts << part;
    }
    return Failure{QStringLiteral("The list %1 needs what Ozmarel cannot build: %2")
                       .arg(shown_text(document.name), shown_text(parts.join(QStringLiteral("; "))))};
}

} // namespace

// The 5 is the length of "mods/": in "mods/A/x.esp" the next slash is at 6, so mid(5, 1) gives
// "A". A file right under mods/, such as "mods/x.txt", belongs to no mod. The name keeps the
// path's own case.
QString mod_of_path(const QString &path)
{
    if (!path.startsWith(QLatin1String("mods/"), Qt::CaseInsensitive))
        return {};
    const int end = path.indexOf(QLatin1Char('/'), 5);
    return end < 0 ? QString() : path.mid(5, end - 5);
}

Result<ModlistPlan> plan_modlist(const ModlistDocument &document, DownloadHashes &downloads,
                                 const PlanPlaces &places)
{
    ModlistPlan plan;
    QSet<quint64> hashes;
    for (int i = 0; i < document.archives.size(); ++i) {
        const ListArchive &archive = document.archives[i];
        hashes.insert(archive.hash);
        PlannedArchive planned{i, downloads.find(archive.size, archive.hash)};
        // Game files are looked for in the game folder, so they add nothing to download. Archives
        // the player fetches by hand do count.
        if (planned.present_path.isEmpty() && archive.source != ArchiveSourceKind::GameFile)
            plan.download_bytes = qint64(add_capped(quint64(plan.download_bytes), quint64(archive.size)));
        plan.archives.append(planned);
    }
    QHash<QString, qint64> staged; // the bytes staged for each BSA
    std::optional<Failure> bad_bsa;
    for (const Directive &directive : document.directives) {
        // Its size and archive are not looked at, since one unsupported file is enough to refuse
        // the plan.
        if (directive.kind == DirectiveKind::Unsupported) {
            count_unsupported(plan, directive);
            continue;
        }
        // The hashes of all archives were gathered above, so a match does not depend on their
        // order.
        if ((directive.kind == DirectiveKind::FromArchive || directive.kind == DirectiveKind::PatchedFromArchive)
            && !hashes.contains(directive.archive))
            return Failure{QStringLiteral("The list %1 is damaged: %2 comes from an archive it does not list")
                               .arg(shown_text(document.name), shown_text(directive.to))};
        // The first such BSA is kept for the message, and the loop goes on so that the totals take
        // in the rest of the list. A version of 0 is shown as unknown.
        if (directive.kind == DirectiveKind::CreateBSA && directive.bsa.version != kBuiltBsaVersion && !bad_bsa)
            bad_bsa = Failure{QStringLiteral("The list %1 asks for %2 as a BSA of %3, which Ozmarel does not build "
                                             "(New Vegas reads version 104)")
                                  .arg(shown_text(document.name), shown_text(directive.to),
                                       directive.bsa.version ? QStringLiteral("version %1").arg(directive.bsa.version)
                                                             : QStringLiteral("an unknown version"))};
        // Staged files go into a BSA, so their bytes are held by id here and reach the total
        // through the CreateBSA that names the id.
        const QString id = staging_id(directive.to);
        if (!id.isEmpty())
            staged[id] += directive.size;
        else
            plan.installed_bytes = qint64(add_capped(quint64(plan.installed_bytes), quint64(directive.size)));
    }
    // A second pass, because a CreateBSA may come before the files staged for it. An id without
    // staged files adds 0. Both ids are in lower case, so "Ab" and "AB" meet.
    for (const Directive &directive : document.directives)
        if (directive.kind == DirectiveKind::CreateBSA)
            plan.installed_bytes += staged.value(directive.temp_id.toLower());
    const QStringList lacking = check_game_files(document, plan, downloads, places.game_folder);
    // One reason is kept, in this order: kinds that cannot be built, game files, BSA version,
    // room. The disks are asked last, and only for a list that passes the rest.
    if (!plan.unsupported.isEmpty())
        plan.refusal = unsupported_refusal(document, plan);
    else if (!lacking.isEmpty())
        plan.refusal = Failure{QStringLiteral("The list %1 takes the game's own %2, which the game folder lacks or "
                                              "holds in another version (a missing DLC or a changed game)")
                                   .arg(shown_text(document.name), shown_text(lacking.join(QStringLiteral(", "))))};
    else if (bad_bsa)
        plan.refusal = bad_bsa;
    else if (const Status room = check_room(plan, document, places); !room)
        plan.refusal = room.failure();
    return plan;
}

// document must be the one the plan was made from, as the planned archives hold indexes into it.
QStringList plan_lines(const ModlistDocument &document, const ModlistPlan &plan)
{
    QStringList lines;
    lines.reserve(plan.archives.size() + plan.unsupported.size() + 1);
    for (const PlannedArchive &planned : plan.archives) {
        const ListArchive &archive = document.archives[planned.index];
        // The two-string arg fills both places in one pass, so a "%2" in an archive's name stays
        // as it is.
        lines << shown_text(QStringLiteral("archive %1: %2").arg(archive.name, source_text(archive, planned)));
    }
    for (const UnsupportedKind &kind : plan.unsupported)
        lines << shown_text(QStringLiteral("unsupported %1: %2 files").arg(kind.kind).arg(kind.files));
    lines << QStringLiteral("needs: %1 archives, %2 bytes to download, %3 bytes on disk")
                 .arg(plan.archives.size())
                 .arg(plan.download_bytes)
                 .arg(plan.disk_bytes());
    return lines;
}

} // namespace ozmarel
