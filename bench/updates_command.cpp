#include "updates_command.h"

#include "command_output.h"
#include "credentials/api_key.h"
#include "install/profile.h"
#include "install/update_check.h"
#include "nexus/nexus_queries.h"

#include <QDateTime>
#include <QTextStream>

namespace ozmarel {

int run_updates_command(Profile &profile, const QStringList &args, QTextStream &out)
{
    if (!args.isEmpty())
        return 2;
    if (!profile.has_game_folder())
        return failed(out, QStringLiteral("No FNV path set!"));
    const auto config = nexus_config_from_environment(environment_api_key);
    if (!config)
        return failed(out, config.error());
    NexusQueries queries(config.value());
    const auto check =
        check_for_updates(*profile.game_folder, profile.mods, queries, QDateTime::currentSecsSinceEpoch());
    if (!check)
        return failed(out, check.error());
    for (std::size_t row = 0; row < profile.mods.size(); ++row)
        out << profile.mods[row].name() << ": " << update_text(check->mods[row]) << '\n';
    out << "requests: " << check->requests << Qt::endl;
    return 0;
}

} // namespace ozmarel
