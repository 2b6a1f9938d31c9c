#include "install/update_mod.h"

#include "install/game_tree.h"
#include "install/install_steps.h"
#include "install/manifest.h"
#include "install/replace.h"
#include "install/update_check.h"

namespace ozmarel {

namespace {

InstallReport failed_update(const QString &name, InstallReport report)
{
    report.headline = QStringLiteral("Failed to update %1: ").arg(name);
    return report;
}

InstallReport failed_update(const QString &name, const Failure &failure, const InstallHooks &hooks)
{
    if (hooks.status)
        hooks.status(status_text(failure)); // a cancel as a cancel
    return failed_update(name, InstallReport{failure});
}

// The failure of an update of a line the list does not have.
std::optional<InstallReport> no_mod_on(const std::vector<ModRecord> &mod_list, std::size_t row,
                                       const InstallHooks &hooks)
{
    if (row < mod_list.size())
        return std::nullopt;
    return failed_update(QStringLiteral("the mod"),
                         Failure{QStringLiteral("There is no mod on line %1 of the list").arg(row + 1)}, hooks);
}

} // namespace

QString version_of(const std::optional<NexusOrigin> &origin)
{
    if (origin && !origin->file_version.isEmpty())
        return origin->file_version;
    if (origin && !origin->mod_version.isEmpty())
        return origin->mod_version;
    return QStringLiteral("an unknown version");
}

InstallReport update_installed_mod(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                                   const QString &archive_path, const InstalledFrom &from,
                                   const std::function<Status()> &save, const InstallHooks &hooks)
{
    if (auto missing = no_mod_on(mod_list, row, hooks))
        return std::move(*missing);
    const QString name = mod_list[row].name();
    const auto old = manifest_of_row(game_folder, mod_list, row);
    if (!old)
        return failed_update(name, old.failure(), hooks);
    const QString old_version = version_of(old.value() ? old.value()->origin : std::nullopt);

    InstallReport updated = replace_in_place(game_folder, mod_list, row, {name, archive_path, from}, save, hooks);
    if (!updated.installed())
        return failed_update(name, std::move(updated));
    updated.headline = QStringLiteral("Updated %1 from %2 to %3").arg(name, old_version, version_of(from.origin));
    if (hooks.status)
        hooks.status(QStringLiteral("Status: ") + updated.headline);
    return updated;
}

std::optional<std::size_t> row_updated_by(const QString &game_folder, const std::vector<ModRecord> &mod_list,
                                          const NexusOrigin &downloaded)
{
    GameTree tree(game_folder);
    const auto manifests = load_manifests(tree);
    if (!manifests)
        return std::nullopt;
    const auto links = link_records(mod_list, manifests.value());
    const std::vector<ModUpdate> found = kept_updates(game_folder, mod_list);
    std::optional<std::size_t> chosen;
    for (std::size_t row = 0; row < mod_list.size(); ++row) {
        if (!links[row])
            continue;
        const auto &origin = manifests.value()[*links[row]].origin;
        if (!origin || origin->game != downloaded.game || origin->mod_id != downloaded.mod_id
            || origin->file_id == downloaded.file_id)
            continue;
        if (found[row].state == UpdateState::UpdateAvailable && found[row].file_id == downloaded.file_id)
            return row;
        chosen = row;
    }
    return chosen;
}

InstallReport update_from_nexus(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                                const NexusConfig &config, const ModUpdate &update,
                                const std::function<Status()> &save, const InstallHooks &hooks)
{
    if (auto missing = no_mod_on(mod_list, row, hooks))
        return std::move(*missing);
    const QString name = mod_list[row].name();
    if (update.state != UpdateState::UpdateAvailable || update.file_id.isEmpty())
        return failed_update(name, Failure{QStringLiteral("Nexus Mods names no newer file for %1").arg(name)}, hooks);
    const auto download =
        download_nexus_file(config, update.mod_id, update.file_id, game_folder, hooks.status, hooks.extract.progress);
    if (!download)
        return failed_update(name, forgetting_refused_key(download.failure(), hooks), hooks);
    return update_installed_mod(game_folder, mod_list, row, download->archive_path,
                                {QByteArray(), download->origin, std::nullopt}, save, hooks);
}

} // namespace ozmarel
