/*
 * Carries out "modlist import": one function recognises the verb, the other imports the folder
 * into the given profile and prints progress, notes and what was copied. The exit code is 2 for a
 * wrong argument count, 1 for a failure and 0 when done.
 */
#include "bench/mo2_commands.h"

#include "bench/command_output.h"
#include "install/mo2_import.h"

using namespace ozmarel;

bool is_mo2_import_command(const QString &command, const QStringList &args)
{
    return command == QLatin1String("modlist") && !args.isEmpty() && args[0] == QLatin1String("import");
}

int run_mo2_import_command(const QStringList &args, Profile &profile, QTextStream &out)
{
    // args still starts with "import", so the folder is args[1].
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: ozmarel-bench modlist import FOLDER\n";
        return 2;
    }
    // Has to come before the import, which dereferences game_folder.
    if (!profile.has_game_folder())
        return failed(out, QStringLiteral("No FNV path set!"));
    Mo2ImportHooks hooks;
    hooks.progress = [&](const QString &line) { out << line << Qt::endl; };
    const auto imported =
        import_mo2_setup(*profile.game_folder, args[1], profile.mods, [&] { return profile.save(); }, hooks);
    if (!imported)
        return failed(out, imported.error());
    for (const QString &note : imported->notes)
        out << note << '\n';
    if (!imported->copied.isEmpty())
        out << "copied: " << imported->copied.join(QStringLiteral(", ")) << '\n';
    out << "Status: " << mo2_import_done(imported.value()) << Qt::endl;
    return 0;
}
