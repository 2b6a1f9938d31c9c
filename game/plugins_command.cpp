#include "game/plugins_command.h"

#include "game/load_order_command.h"
#include "game/load_order_rules.h"

namespace ozmarel {

namespace {

QString list_clause(const QString &label, const QStringList &names)
{
    if (names.isEmpty())
        return {};
    return QStringLiteral(" (%1: %2)").arg(label, names.join(QStringLiteral(", ")));
}

QString plugin_line(const Plugin &plugin, const MasterProblems &problems)
{
    QString line = plugin.active ? QStringLiteral("* ") : QStringLiteral("  ");
    line += plugin.name;
    if (plugin.master && plugin.readable())
        line += QStringLiteral(" (master)");
    // Exactly these clauses: scripts read the listing. The tab shows the rest.
    line += list_clause(QStringLiteral("missing masters"), problems.missing);
    return line;
}

int usage(QTextStream &out)
{
    out << "usage: ozmarel-bench plugins [--activate NAME | --deactivate NAME | --move NAME POSITION | --sort |\n"
           "                              --rule NAME --after OTHER | --unrule NAME --after OTHER |\n"
           "                              --import FILE | --export FILE]\n";
    out.flush();
    return 2;
}

int failed(QTextStream &out, const QString &description)
{
    out << description << '\n';
    out.flush();
    return 1;
}

Status change(GamePlugins &plugins, const QStringList &args)
{
    LoadOrder &order = plugins.order;
    const int index = order.index_of(args[1]);
    if (index < 0)
        return Failure{QStringLiteral("There is no plugin named %1 in %2").arg(args[1], plugins.data_folder)};
    Status changed = success();
    if (args[0] == QLatin1String("--move")) {
        bool number = false;
        const int position = args[2].toInt(&number);
        if (!number || position < 0)
            return Failure{QStringLiteral("The position must be a whole number from 0, not %1").arg(args[2])};
        changed = move_plugin(order, index, position);
    } else {
        changed = set_active(order, index, args[0] == QLatin1String("--activate"));
    }
    if (!changed)
        return changed;
    return save_game_plugins(plugins);
}

} // namespace

void print_load_order(const GamePlugins &plugins, QTextStream &out)
{
    out << "plugins file: " << (plugins.location ? plugins.location->plugins_file() : QStringLiteral("not found"))
        << '\n';
    const auto problems = plugins.order.all_master_problems();
    for (size_t i = 0; i < plugins.order.plugins.size(); ++i)
        out << plugin_line(plugins.order.plugins[i], problems[i]) << '\n';
    out.flush();
}

int run_plugins_command(const QString &game_folder, const QStringList &args, QTextStream &out,
                        QTextStream *notes)
{
    if (is_load_order_command(args))
        return run_load_order_command(game_folder, args, out, notes);
    const bool listing = args.isEmpty();
    const bool naming = args.size() == 2 && (args[0] == QLatin1String("--activate") || args[0] == QLatin1String("--deactivate"));
    const bool moving = args.size() == 3 && args[0] == QLatin1String("--move");
    if (!listing && !naming && !moving)
        return usage(out);
    auto plugins = open_game_plugins(game_folder);
    if (!plugins)
        return failed(out, plugins.error());
    if (listing) {
        print_load_order(plugins.value(), out);
        return 0;
    }
    const Status changed = change(plugins.value(), args);
    return changed ? 0 : failed(out, changed.error());
}

} // namespace ozmarel
