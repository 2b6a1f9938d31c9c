#include "install/replace.h"

#include "install/archive_md5.h"
#include "install/backup.h"
#include "install/fomod/fomod_archive.h"
#include "install/install_steps.h"
#include "install/install_journal.h"
#include "install/mod_switch.h"
#include "install/manifest.h"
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

// The old version's FOMOD choices are this very mod's: they are offered
// rather than those remembered for any mod of the installer's name, and
// without anyone to ask they are taken as far as the installer still has them.
InstallHooks offering_kept_choices(const InstallHooks &hooks, const std::optional<fomod::Choices> &kept)
{
    if (!kept)
        return hooks;
    InstallHooks offering = hooks;
    if (hooks.choose_fomod) {
        offering.choose_fomod = [choose = hooks.choose_fomod, choices = *kept](
                                    const fomod::FomodInstaller &installer, const fomod::ConditionContext &context,
                                    const fomod::EntryReader &read, const fomod::Choices &) {
            return choose(installer, context, read, choices);
        };
        return offering;
    }
    offering.choose_fomod = [choices = *kept](const fomod::FomodInstaller &installer,
                                              const fomod::ConditionContext &context, const fomod::EntryReader &,
                                              const fomod::Choices &) {
        const auto picks = fomod::picks_from_remembered(installer.config, choices);
        return Result<fomod::Choices>(
            fomod::choices_of(installer.config, fomod::walk_installer(installer.config, picks, context)));
    };
    return offering;
}

} // namespace

InstallReport replace_in_place(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                               const NewVersion &version, const std::function<Status()> &save,
                               const InstallHooks &given_hooks)
{
    QStringList notes;
    const auto fail = [&](const Failure &failure) {
        if (given_hooks.status)
            given_hooks.status(status_text(failure)); // a cancel as a cancel
        return InstallReport{failure, {}, notes};
    };
    if (row >= mod_list.size())
        return fail({QStringLiteral("There is no mod on line %1 of the list").arg(row + 1)});
    // Whatever keeps the old version from being uninstalled keeps it from being replaced.
    if (const auto possible = plan_uninstall(game_folder, mod_list, row); !possible)
        return fail(possible.failure());
    const auto old = manifest_of_row(game_folder, mod_list, row);
    if (!old)
        return fail(old.failure());
    const InstallHooks hooks =
        offering_kept_choices(given_hooks, old.value() ? old.value()->fomod_choices : std::nullopt);

    if (hooks.status)
        hooks.status(QStringLiteral("Status: Installing mod..."));
    InstallBackups backups(game_folder);
    InstallJournal journal(game_folder, backups.id(), version.mod_name);
    if (old.value())
        journal.replaces(old.value()->id);
    const auto extracted = extract_mod(game_folder, version.archive_path, backups, hooks, notes, journal);
    if (!extracted)
        return fail(extracted.failure());
    // Hashed once extracted, as an installation's archive is.
    std::optional<ArchiveHasher> hasher;
    if (version.from.archive_md5.isEmpty())
        hasher.emplace(version.archive_path);
    const ModRecord record = ModRecord::make(version.mod_name, version.archive_path, installation_date());
    InstalledFrom from = version.from;
    if (hasher) {
        // A hash still running ends after the installation, and is kept apart.
        from.archive_md5 = hasher->md5_now_or_kept_for(backups.id());
    }
    from.fomod_choices = extracted->fomod_choices;
    if (const Status recorded =
            record_installation(game_folder, game_folder, record, mod_list, extracted->report, backups, from);
        !recorded) {
        // Without its manifest the new version could never be taken out again.
        roll_back(journal, notes);
        return fail(recorded.failure());
    }
    const QStringList keep_note = keep_files_apart(game_folder, backups.id(), notes);
    // The new version takes the old one's place and state in every profile.
    bool was_on = true;
    if (old.value() && old.value()->kept) {
        const auto placed = take_place_of(game_folder, old.value()->id, backups.id());
        if (!placed)
            notes << placed.error();
        was_on = !placed || placed.value();
    }

    // From here the new version stands whole, on the line below the old one
    // (the later of two equal records is the later installation's).
    mod_list.insert(mod_list.begin() + std::ptrdiff_t(row) + 1, record);
    const Status saved = save();
    if (!saved) {
        mod_list.erase(mod_list.begin() + std::ptrdiff_t(row) + 1);
        roll_back(journal, notes);
        return fail(saved.failure());
    }
    if (hooks.list_changed)
        hooks.list_changed();
    // The new version stands: what fails from here leaves it installed, and a
    // kill from here on is finished by the next start.
    const auto plan = plan_uninstall(game_folder, mod_list, row);
    if (!plan) {
        (void)journal.end();
        return fail(plan.failure());
    }
    const auto removed = perform_uninstall(game_folder, plan.value(), mod_list, save);
    if (hooks.list_changed)
        hooks.list_changed();
    if (!removed) {
        (void)journal.end();
        return fail(removed.failure());
    }
    if (!was_on) {
        // The old version was off: the new one is switched off in its turn.
        const auto off = set_mod_enabled(game_folder, mod_list, row, false);
        if (!off)
            notes << off.error();
        if (hooks.list_changed)
            hooks.list_changed();
    }

    InstallReport replaced{success(), version.mod_name, notes};
    replaced.replaced = true;
    if (const QStringList kept = changed_files_kept(plan.value(), removed.value()); !kept.isEmpty())
        replaced.details << QStringLiteral("Left in place from the old version, as Uninstall would: %1")
                                .arg(kept.join(QStringLiteral(", ")));
    replaced.details << finish_installation(game_folder, extracted.value()) << keep_note;
    if (const Status ended = journal.end(); !ended)
        replaced.notes << ended.error();
    return replaced;
}

InstallReport replace_installed_mod(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                                    const QString &mod_name, const QString &archive_path,
                                    const std::function<Status()> &save, const InstallHooks &hooks,
                                    const InstalledFrom &from)
{
    InstallReport replaced = replace_in_place(game_folder, mod_list, row, {mod_name, archive_path, from}, save, hooks);
    if (!replaced.installed())
        return replaced;
    if (hooks.status)
        hooks.status(QStringLiteral("Status: Installed ") + mod_name + QLatin1Char('!'));
    replaced.details.prepend(QStringLiteral("The old version's files were taken out, and %1 keeps its place in the list.")
                                 .arg(mod_name));
    return replaced;
}

} // namespace ozmarel
