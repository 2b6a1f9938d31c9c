#include "bench/mods_commands.h"

#include "bench/command_output.h"
#include "install/mod_switch.h"
#include "install/profile_ini.h"
#include "install/profile_saves.h"
#include "install/switch_setup.h"

#include <optional>

using namespace ozmarel;

namespace {

const QString kStatus = QStringLiteral("Status: ");

int usage()
{
    QTextStream(stderr) << "usage: ozmarel-bench mods\n"
                           "       ozmarel-bench enable ROW | disable ROW\n"
                           "       ozmarel-bench move ROW POSITION\n"
                           "       ozmarel-bench profile list | new NAME [--empty] | switch NAME | delete NAME"
                           " | rename OLD NEW | ini on|off | saves on|off\n";
    return 2;
}

std::optional<std::size_t> number(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok ? std::optional<std::size_t>(value) : std::nullopt;
}

// Prints the status text of a failure, or of success followed by what it left alone.
int told(QTextStream &out, const Status &status, const QString &done, const QString &note = {})
{
    if (!status)
        return failed(out, status.error());
    out << kStatus << done << Qt::endl;
    if (!note.isEmpty())
        out << note << Qt::endl;
    return 0;
}

int told(QTextStream &out, const Result<SwitchOutcome> &outcome, const QString &done)
{
    if (outcome && !outcome->finished.isEmpty())
        out << kStatus << outcome->finished << Qt::endl;
    return told(out, Status(outcome), done + (outcome ? outcome->name : QString()),
                outcome ? kept_files_note(outcome.value()) : QString());
}

int list_mods(const Profile &profile, QTextStream &out)
{
    const QString game = profile.game_folder.value_or(QString());
    const auto profiles = list_profiles(game);
    if (!profiles)
        return told(out, Status(profiles.failure()), {});
    out << "profile: " << profiles->current << '\n';
    const auto states = mod_switch_states(profile.game_folder, profile.mods);
    // The headers are for reading only: a game folder whose records of ours
    // cannot all be read still lists its mods, without them.
    auto separators = separator_places(game, profile.mods);
    if (!separators)
        separators = SeparatorPlaces{std::vector<QStringList>(profile.mods.size()), {}};
    for (std::size_t row = 0; row < profile.mods.size(); ++row) {
        for (const QString &name : separators->before_row[row])
            out << "# " << name << '\n';
        out << (states[row].enabled ? "* " : "  ") << profile.mods[row].name() << '\n';
    }
    for (const QString &name : separators->at_end)
        out << "# " << name << '\n';
    out.flush();
    return 0;
}

int profile_command(QStringList args, Profile &profile, QTextStream &out)
{
    const QString game = *profile.game_folder;
    const auto save = [&] { return profile.save(); };
    const QString verb = args.isEmpty() ? QString() : args.takeFirst();
    if (verb == QLatin1String("list") && args.isEmpty()) {
        const auto profiles = list_profiles(game);
        if (!profiles)
            return told(out, Status(profiles.failure()), {});
        for (const QString &name : profiles->names)
            out << (name == profiles->current ? "* " : "  ") << name << '\n';
        out.flush();
        return 0;
    }
    if (verb == QLatin1String("new") && (args.size() == 1 || (args.size() == 2 && args[1] == QLatin1String("--empty"))))
        return told(out, new_profile(game, profile.mods, args[0], args.size() == 2),
                    QStringLiteral("Created profile ") + args[0]);
    if (verb == QLatin1String("switch") && args.size() == 1)
        return told(out, switch_profile(game, profile.mods, args[0], save), QStringLiteral("Switched to profile "));
    if (verb == QLatin1String("delete") && args.size() == 1)
        return told(out, delete_profile(game, args[0]), QStringLiteral("Deleted profile ") + args[0]);
    if (verb == QLatin1String("ini") && args.size() == 1 && (args[0] == QLatin1String("on") || args[0] == QLatin1String("off"))) {
        const bool keep = args[0] == QLatin1String("on");
        const auto names = list_profiles(game);
        const QString name = names ? names->current : QString();
        return told(out, set_keeps_ini(game, keep),
                    own_ini_done(name, keep));
    }
    if (verb == QLatin1String("saves") && args.size() == 1 && (args[0] == QLatin1String("on") || args[0] == QLatin1String("off"))) {
        const bool own = args[0] == QLatin1String("on");
        const auto names = list_profiles(game);
        return told(out, set_own_saves(game, own), own_saves_done(names ? names->current : QString(), own));
    }
    if (verb == QLatin1String("rename") && args.size() == 2)
        return told(out, rename_profile(game, args[0], args[1]),
                    QStringLiteral("Renamed profile %1 to %2").arg(args[0], args[1]));
    return usage();
}

} // namespace

bool is_mods_command(const QString &command)
{
    static const QStringList commands{QStringLiteral("mods"), QStringLiteral("enable"), QStringLiteral("disable"),
                                      QStringLiteral("move"), QStringLiteral("profile")};
    return commands.contains(command);
}

int run_mods_command(const QString &command, const QStringList &args, Profile &profile, QTextStream &out)
{
    const bool row_verb = command == QLatin1String("enable") || command == QLatin1String("disable");
    if ((command == QLatin1String("mods") && !args.isEmpty()) || (row_verb && (args.size() != 1 || !number(args[0])))
        || (command == QLatin1String("move") && (args.size() != 2 || !number(args[0]) || !number(args[1]))))
        return usage();
    if (!profile.has_game_folder())
        return failed(out, QStringLiteral("No FNV path set!"));
    const QString game = *profile.game_folder;
    const auto save = [&] { return profile.save(); };
    const auto finished = finish_interrupted_switch(game, profile.mods, save);
    if (!finished)
        return told(out, Status(finished.failure()), {});
    if (!finished->isEmpty())
        out << kStatus << finished.value() << Qt::endl;
    if (command == QLatin1String("mods"))
        return list_mods(profile, out);
    if (command == QLatin1String("profile"))
        return profile_command(args, profile, out);
    if (row_verb) {
        const bool enable = command == QLatin1String("enable");
        return told(out, set_mod_enabled(game, profile.mods, *number(args[0]), enable),
                    enable ? QStringLiteral("Enabled ") : QStringLiteral("Disabled "));
    }
    return told(out, move_mod(game, profile.mods, *number(args[0]), *number(args[1]), save), QStringLiteral("Moved "));
}
