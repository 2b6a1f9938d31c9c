#include "tools_commands.h"

#include "command_output.h"
#include "tools/proton.h"
#include "tools/tool_changes.h"
#include "tools/tool_list.h"
#include "tools/tool_run.h"

#include <QDir>
#include <QEventLoop>

using namespace ozmarel;

namespace {

int usage(QTextStream &out)
{
    out << "usage: ozmarel-bench proton | tools | run TOOL [ARGS...] | changes\n"
           "       ozmarel-bench changes take PATH... (--into-owner | --new-mod NAME | --leave | --undo)\n";
    out.flush();
    return 2;
}

int proton(const QString &game_folder, QTextStream &out)
{
    const auto setup = find_proton(QDir::homePath(), game_folder);
    if (!setup) {
        out << "proton: none (" << setup.error() << ")\n";
        out.flush();
        return 1;
    }
    out << "proton: " << setup->build.name << ' ' << setup->build.folder << '\n';
    out << "prefix: " << setup->prefix << '\n';
    out.flush();
    return 0;
}

int tools(const QString &game_folder, QTextStream &out)
{
    for (const Tool &tool : tool_list(game_folder))
        out << tool.name << ": " << tool.path << '\n';
    out.flush();
    return 0;
}

void print_changes(const std::vector<FileChange> &changes, QTextStream &out)
{
    for (const FileChange &change : changes)
        out << change_line(change) << '\n';
    out.flush();
}

// Runs the tool as the window's Run does, waiting for it in an event loop.
int run(Profile &profile, QStringList args, QTextStream &out)
{
    if (args.isEmpty())
        return usage(out);
    const QString game_folder = profile.game_folder.value_or(QString());
    if (const auto finished = finish_interrupted_take(game_folder, profile.mods, [&] { return profile.save(); }); !finished)
        return failed(out, finished.error());
    const std::vector<Tool> tools = tool_list(game_folder);
    const QString name = args.takeFirst();
    const Tool *tool = find_tool(tools, name);
    if (!tool)
        return failed(out, QStringLiteral("There is no tool named %1").arg(name));
    const auto setup = find_proton(QDir::homePath(), game_folder);
    if (!setup)
        return failed(out, QStringLiteral("No Proton to run %1 with: %2").arg(tool->name, setup.error()));
    const auto reachable = reachable_in_prefix(*tool);
    if (!reachable)
        return failed(out, reachable.error());
    if (!setup->prefix_exists)
        QTextStream(stderr) << first_run_note() << Qt::endl;
    if (const Status ready = prepare_tool_run(game_folder); !ready)
        return failed(out, ready.error());
    ToolRun run;
    QEventLoop loop;
    int exit_code = 0;
    QString failure;
    QObject::connect(&run, &ToolRun::finished, &loop, [&](int code, bool) {
        exit_code = code;
        loop.quit();
    });
    QObject::connect(&run, &ToolRun::failed, &loop, [&](const QString &why) {
        failure = why;
        loop.quit();
    });
    if (!run.start(tool_launch(setup.value(), reachable.value(), game_folder, args), tool_log_path(tool->name)))
        return failed(out, run.error());
    loop.exec();
    if (!failure.isEmpty())
        return failed(out, failure);
    out << "exit: " << exit_code << '\n';
    const auto changes = find_changes(game_folder);
    if (!changes)
        return failed(out, changes.error());
    print_changes(changes.value(), out);
    return 0;
}

std::optional<TakeChoice> take_choice(QStringList &args, QString *new_mod)
{
    const QStringList flags{QStringLiteral("--into-owner"), QStringLiteral("--new-mod"), QStringLiteral("--leave"),
                            QStringLiteral("--undo")};
    std::optional<TakeChoice> choice;
    for (int at = 0; at < args.size();) {
        const int flag = flags.indexOf(args[at]);
        if (flag < 0) {
            ++at;
            continue;
        }
        if (choice)
            return std::nullopt;
        choice = TakeChoice(flag);
        args.removeAt(at);
        if (*choice == TakeChoice::NewMod) {
            if (at >= args.size())
                return std::nullopt;
            *new_mod = args.takeAt(at);
        }
    }
    return choice;
}

int changes(Profile &profile, QStringList args, QTextStream &out)
{
    const QString game_folder = profile.game_folder.value_or(QString());
    if (game_folder.isEmpty())
        return failed(out, QStringLiteral("No FNV path set!"));
    if (args.isEmpty()) {
        // What a kill cut short ends first, as at the window's start.
        const auto finished = finish_interrupted_take(game_folder, profile.mods, [&] { return profile.save(); });
        if (!finished)
            return failed(out, finished.error());
        if (!finished->isEmpty())
            QTextStream(stderr) << finished.value() << Qt::endl;
        const auto found = find_changes(game_folder);
        if (!found)
            return failed(out, found.error());
        print_changes(found.value(), out);
        return 0;
    }
    if (args.takeFirst() != QLatin1String("take"))
        return usage(out);
    QString new_mod;
    const auto choice = take_choice(args, &new_mod);
    if (!choice || args.isEmpty())
        return usage(out);
    TakeHooks hooks;
    hooks.confirm_delete = [](const QStringList &) { return true; };
    const auto taken = take_changes(game_folder, profile.mods, args, *choice, new_mod,
                                    [&] { return profile.save(); }, hooks);
    if (!taken)
        return failed(out, taken.error());
    out << taken.value() << '\n';
    out.flush();
    return 0;
}

} // namespace

bool is_tools_command(const QString &command)
{
    return command == QLatin1String("proton") || command == QLatin1String("tools") || command == QLatin1String("run")
        || command == QLatin1String("changes");
}

int run_tools_command(const QString &command, const QStringList &args, Profile &profile, QTextStream &out)
{
    const QString game_folder = profile.game_folder.value_or(QString());
    if (command == QLatin1String("proton"))
        return args.isEmpty() ? proton(game_folder, out) : usage(out);
    if (command == QLatin1String("tools"))
        return args.isEmpty() ? tools(game_folder, out) : usage(out);
    if (command == QLatin1String("run"))
        return run(profile, args, out);
    return changes(profile, args, out);
}
