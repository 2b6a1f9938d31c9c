#include "game/load_order_command.h"

#include "game/load_order_actions.h"
#include "game/load_order_files.h"
#include "game/plugins_command.h"

namespace ozmarel {

namespace {

bool is(const QString &arg, const char *option) { return arg == QLatin1String(option); }

int failed(QTextStream &out, const QString &description)
{
    out << error_status_prefix() << description << '\n';
    out.flush();
    return 1;
}

void note(QTextStream *notes, const QStringList &lines)
{
    if (!notes)
        return;
    for (const QString &line : lines)
        *notes << line << '\n';
    notes->flush();
}

// The rule the arguments name, in the spelling Data gives the plugins it has.
LoadAfterRule rule_named(const LoadOrder &order, const QStringList &args)
{
    const auto spelled = [&](const QString &name) {
        const int at = order.index_of(name);
        return at < 0 ? name : order.plugins[size_t(at)].name;
    };
    return {spelled(args[1]), spelled(args[3])};
}

// What the option changes; the notes it has for the player, or why it failed.
Result<QStringList> change(GamePlugins &plugins, const QString &game_folder, const QStringList &args)
{
    const QString &option = args[0];
    if (is(option, "--sort")) {
        const auto sorted = sort_game_plugins(plugins, game_folder);
        return sorted ? sorted->notes() : Result<QStringList>(sorted.failure());
    }
    if (is(option, "--import")) {
        const auto imported = import_load_order(plugins, args[1]);
        return imported ? imported->notes() : Result<QStringList>(imported.failure());
    }
    Status changed = success();
    if (is(option, "--export"))
        changed = export_load_order(plugins.order, args[1]);
    else if (is(option, "--rule"))
        changed = add_load_after_rule(game_folder, plugins.order, rule_named(plugins.order, args));
    else
        changed = remove_load_after_rule(game_folder, rule_named(plugins.order, args));
    return changed ? Result<QStringList>(QStringList()) : Result<QStringList>(changed.failure());
}

} // namespace

bool is_load_order_command(const QStringList &args)
{
    if (args.size() == 1)
        return is(args[0], "--sort");
    if (args.size() == 2)
        return is(args[0], "--import") || is(args[0], "--export");
    return args.size() == 4 && (is(args[0], "--rule") || is(args[0], "--unrule")) && is(args[2], "--after");
}

int run_load_order_command(const QString &game_folder, const QStringList &args, QTextStream &out,
                           QTextStream *notes)
{
    auto plugins = open_game_plugins(game_folder);
    if (!plugins)
        return failed(out, plugins.error());
    const auto changed = change(plugins.value(), game_folder, args);
    if (!changed)
        return failed(out, changed.error());
    note(notes, changed.value());
    if (is(args[0], "--export"))
        return 0;
    // Read again, so the listing is exactly what the plugins command prints from now on.
    const auto after = open_game_plugins(game_folder);
    if (!after)
        return failed(out, after.error());
    print_load_order(after.value(), out);
    return 0;
}

} // namespace ozmarel
