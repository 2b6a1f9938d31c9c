#include "install/record_installation.h"

#include "install/backup.h"
#include "install/game_tree.h"
#include "install/manifest.h"

#include <QDir>

#include <algorithm>
#include <numeric>

namespace ozmarel {

namespace {

// "Data/" for an extraction into the Data folder, "" for one into the game folder.
Result<QString> prefix_of(const QString &game_folder, const QString &extraction_target)
{
    if (QDir::cleanPath(game_folder) == QDir::cleanPath(extraction_target))
        return QString();
    const auto inside = path_inside(game_folder, extraction_target);
    if (!inside)
        return Failure{QStringLiteral("Cannot list the files of an installation into %1: it lies outside the "
                                      "game folder %2")
                           .arg(extraction_target, game_folder)};
    return *inside + QLatin1Char('/');
}

// Earlier installations of an equal record beyond those the list still holds
// lost their record to a removal from the list: they are detached, so the new
// one is not taken for theirs.
Status detach_orphans(GameTree &tree, std::vector<Manifest> &manifests, const RecordKey &key,
                      const std::vector<ModRecord> &mod_list)
{
    const auto equal = std::count_if(mod_list.begin(), mod_list.end(),
                                     [&](const ModRecord &other) { return RecordKey::of(other) == key; });
    std::ptrdiff_t linked = 0;
    for (Manifest &manifest : manifests) {
        if (manifest.detached || !(manifest.record == key))
            continue;
        if (linked++ < equal)
            continue;
        manifest.detached = true;
        const Status saved = save_manifest(tree, manifest);
        if (!saved)
            return saved;
    }
    return success();
}

} // namespace

Status record_installation(const QString &game_folder, const QString &extraction_target,
                           const ModRecord &record, const std::vector<ModRecord> &mod_list,
                           const ExtractionReport &report, const InstallBackups &backups,
                           const InstalledFrom &from)
{
    const auto prefix = prefix_of(game_folder, extraction_target);
    if (!prefix)
        return prefix.failure();
    GameTree tree(game_folder);
    auto manifests = load_manifests(tree);
    if (!manifests)
        return manifests.failure();

    Manifest manifest;
    manifest.id = backups.id();
    manifest.record = RecordKey::of(record);
    manifest.archive_md5 = from.archive_md5;
    manifest.origin = from.origin;
    manifest.fomod_choices = from.fomod_choices;
    manifest.sequence = manifests->empty() ? 1 : manifests->back().sequence + 1;
    manifest.files.resize(std::size_t(report.files_written.size()));
    // The files are looked at folder by folder, so each folder is opened once.
    std::vector<int> by_path(manifest.files.size());
    std::iota(by_path.begin(), by_path.end(), 0);
    std::sort(by_path.begin(), by_path.end(),
              [&](int a, int b) { return report.files_written[a] < report.files_written[b]; });
    for (const int index : by_path) {
        ManifestFile &file = manifest.files[std::size_t(index)];
        file.path = prefix.value() + report.files_written[index];
        file.replaced = backups.holds(file.path);
        const auto entry = tree.look(file.path);
        if (!entry)
            return entry.failure();
        if (entry->kind != TreeEntry::File) {
            // Written through a link inside the game folder: an uninstallation,
            // which follows no link, will find it changed and keep it.
            file.size = kUnknownSize;
            continue;
        }
        const std::optional<quint32> checked = index < report.crcs_written.size() ? report.crcs_written[index] : std::nullopt;
        const auto crc = checked ? Result<quint32>(*checked) : tree.crc32_of(file.path);
        if (!crc)
            return crc.failure();
        file.size = entry->size;
        file.crc32 = crc.value();
    }
    for (const QString &folder : report.folders_created)
        manifest.folders << prefix.value() + folder;

    const Status detached = detach_orphans(tree, manifests.value(), manifest.record, mod_list);
    if (!detached)
        return detached;
    return save_manifest(tree, manifest);
}

} // namespace ozmarel
