#include "game_commands.h"

#include "core/result.h"
#include "game/archive_invalidation.h"
#include "game/game_report.h"

using namespace ozmarel;

int run_game_command(const QString &game_folder, const QStringList &args, QTextStream &out)
{
    if (!args.isEmpty()) {
        out << "usage: ozmarel-bench game\n";
        out.flush();
        return 2;
    }
    for (const QString &line : game_summary(read_game_report(game_folder)))
        out << line << '\n';
    out.flush();
    return 0;
}

int run_invalidation_command(const QString &game_folder, const QStringList &args, QTextStream &out)
{
    const bool on = args == QStringList{QStringLiteral("on")};
    if (!on && args != QStringList{QStringLiteral("off")}) {
        out << "usage: ozmarel-bench invalidation on|off\n";
        out.flush();
        return 2;
    }
    const Status done = on ? Status(turn_invalidation_on(game_folder)) : turn_invalidation_off(game_folder);
    if (done)
        out << (on ? "Status: Archive invalidation on" : "Status: Archive invalidation off") << '\n';
    else
        out << error_status_prefix() << done.error() << '\n';
    out.flush();
    return done ? 0 : 1;
}
