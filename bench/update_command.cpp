#include "update_command.h"

#include "command_output.h"
#include "credentials/api_key.h"
#include "install/profile.h"
#include "install/update_check.h"
#include "install/update_mod.h"
#include "nexus/nexus_queries.h"

#include <QTextStream>

namespace ozmarel {

namespace {

// What the last check found when it found a newer file; else what the service tells now.
Result<ModUpdate> newer_file(const Profile &profile, std::size_t row, const NexusConfig &config)
{
    const ModUpdate kept = kept_updates(*profile.game_folder, profile.mods)[row];
    if (kept.state == UpdateState::UpdateAvailable)
        return kept;
    NexusQueries queries(config);
    return check_mod(*profile.game_folder, profile.mods, row, queries);
}

QString no_update(const QString &name, const ModUpdate &update)
{
    if (update.state == UpdateState::UpToDate)
        return QStringLiteral("%1 is up to date: Nexus Mods has no newer file").arg(name);
    if (update.state == UpdateState::NotFoundOnNexus)
        return QStringLiteral("%1 is not found on Nexus Mods: the mod was removed or hidden there").arg(name);
    return QStringLiteral("%1 is not from Nexus Mods%2, so it cannot be updated from there")
        .arg(name, update.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(update.reason));
}

} // namespace

int run_update_command(Profile &profile, const QStringList &args, QTextStream &out)
{
    bool number = false;
    const uint row = args.size() == 1 ? args[0].toUInt(&number) : 0;
    if (!number)
        return 2;
    if (!profile.has_game_folder())
        return failed(out, QStringLiteral("No FNV path set!"));
    if (row >= profile.mods.size())
        return failed(out, QStringLiteral("There is no mod on row %1: the list has %2, counted from 0")
                               .arg(row)
                               .arg(profile.mods.size()));
    const auto config = nexus_config_from_environment(environment_api_key);
    if (!config)
        return failed(out, config.error());
    const auto update = newer_file(profile, row, config.value());
    if (!update)
        return failed(out, update.error());
    if (update->state != UpdateState::UpdateAvailable)
        return failed(out, no_update(profile.mods[row].name(), update.value()));
    InstallHooks hooks;
    hooks.status = [&out](const QString &text) { out << text << Qt::endl; };
    const auto result = update_from_nexus(*profile.game_folder, profile.mods, row, config.value(), update.value(),
                                          [&] { return profile.save(); }, hooks);
    return result.installed() ? 0 : 1;
}

} // namespace ozmarel
