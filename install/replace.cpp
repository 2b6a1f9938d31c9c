#include "install/replace.h"

#include "install/backup.h"
#include "install/install_steps.h"
#include "install/record_installation.h"
#include "install/uninstall.h"

#include <algorithm>

namespace ozmarel {

namespace {

// The old version's files left in place as its uninstallation leaves them
// (changed since, or their backup missing), "path (why)"; not those the new
// version wrote again.
QStringList changed_files_kept(const UninstallPlan &plan, const UninstallOutcome &removed)
{
    QStringList kept = removed.kept;
    for (const UninstallStep &step : plan.steps)
        if (step.action == UninstallStep::HandOver)
            kept.erase(std::remove_if(kept.begin(), kept.end(),
                                      [&](const QString &told) { return told.startsWith(step.path + QStringLiteral(" (")); }),
                       kept.end());
    return kept;
}

} // namespace

InstallResult replace_installed_mod(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                                    const QString &mod_name, const QString &archive_path,
                                    const std::function<Status()> &save, const InstallHooks &hooks)
{
    QStringList notes;
    const auto fail = [&](const QString &description) {
        if (hooks.status)
            hooks.status(error_status_prefix() + description);
        return InstallResult{InstallOutcome::Failed, description, {}, notes};
    };
    if (row >= mod_list.size())
        return fail(QStringLiteral("There is no mod on line %1 of the list").arg(row + 1));
    // Whatever keeps the old version from being uninstalled keeps it from being replaced.
    if (const auto possible = plan_uninstall(game_folder, mod_list, row); !possible)
        return fail(possible.error());

    if (hooks.status)
        hooks.status(QStringLiteral("Status: Installing mod..."));
    InstallBackups backups(game_folder);
    const auto extracted = extract_mod(game_folder, archive_path, backups, hooks, notes, true);
    if (!extracted)
        return fail(extracted.error());
    const ModRecord record = ModRecord::make(mod_name, archive_path, installation_date());
    if (const Status recorded = record_installation(game_folder, game_folder, record, mod_list, extracted->report, backups);
        !recorded) {
        // Without its manifest the new version could never be taken out again.
        if (const Status undone = backups.undo(extracted->report); !undone)
            notes << undone.error();
        return fail(recorded.error());
    }
    const QStringList keep_note = keep_files_apart(game_folder, backups.id(), notes);

    // From here the new version stands whole, on the line below the old one
    // (the later of two equal records is the later installation's).
    mod_list.insert(mod_list.begin() + std::ptrdiff_t(row) + 1, record);
    const Status saved = save();
    if (hooks.list_changed)
        hooks.list_changed();
    if (!saved)
        return fail(saved.error());
    const auto plan = plan_uninstall(game_folder, mod_list, row);
    if (!plan)
        return fail(plan.error());
    const auto removed = perform_uninstall(game_folder, plan.value(), mod_list, save);
    if (hooks.list_changed)
        hooks.list_changed();
    if (!removed)
        return fail(removed.error());

    if (hooks.status)
        hooks.status(QStringLiteral("Status: Installed ") + mod_name + QLatin1Char('!'));
    InstallResult replaced{InstallOutcome::Installed, {}, mod_name, notes};
    replaced.replaced = true;
    replaced.details << QStringLiteral("The old version's files were taken out, and %1 keeps its place in the list.")
                            .arg(mod_name);
    if (const QStringList kept = changed_files_kept(plan.value(), removed.value()); !kept.isEmpty())
        replaced.details << QStringLiteral("Left in place from the old version, as Uninstall would: %1")
                                .arg(kept.join(QStringLiteral(", ")));
    replaced.details << finish_installation(game_folder, extracted.value()) << keep_note;
    return replaced;
}

} // namespace ozmarel
