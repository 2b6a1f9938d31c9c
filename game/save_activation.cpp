/*
 * Runs the saves command and turns a save's plugin list into the game's active plugin set.
 * run_saves_command checks its arguments, finds the saves folder, opens the game's plugins and
 * reads the saves, then either prints them or hands them to activate_named_save. That one picks a
 * save and calls activate_save_plugins, which works on copies and writes them out before it
 * replaces the caller's GamePlugins. Failures after the argument check end in saves_failed_with.
 */
#include "game/save_activation.h"

#include "game/plugins_command.h"
#include "game/save_list.h"

#include <QFileInfo>

namespace ozmarel {

namespace {

// Returns the exit code 1 itself, so a caller can report and leave in one return statement.
int saves_failed_with(QTextStream &out, const QString &description)
{
    out << error_status_prefix() << description << '\n';
    out.flush();
    return 1;
}

void print_saves(const std::vector<SaveEntry> &saves, const LoadOrder &order, QTextStream &out)
{
    for (const SaveEntry &save : saves) {
        out << save.file_name << ": " << save_summary(save) << '\n';
        // An unreadable save has no plugin list to compare; its summary line already carries the
        // reason.
        if (!save.header)
            continue;
        const auto states = save_plugin_states(save.header->plugins, order);
        const QStringList missing = names_in_state(states, SavePluginState::Missing);
        const QStringList inactive = names_in_state(states, SavePluginState::Inactive);
        if (!missing.isEmpty())
            out << "  missing: " << missing.join(QStringLiteral(", ")) << '\n';
        if (!inactive.isEmpty())
            out << "  inactive: " << inactive.join(QStringLiteral(", ")) << '\n';
    }
    out.flush();
}

// The save of the saves folder the player names, by its file name (in any case).
const SaveEntry *named_save(const std::vector<SaveEntry> &saves, const QString &name)
{
    const QString file_name = QFileInfo(name).fileName();
    for (const SaveEntry &save : saves)
        if (save.file_name == file_name)
            return &save;
    // Reached only when no name matches exactly, so of "A.fos" and "a.fos" the one spelt as asked
    // wins. Otherwise the first match counts, which is the newest in a list from list_saves.
    for (const SaveEntry &save : saves)
        if (save.file_name.compare(file_name, Qt::CaseInsensitive) == 0)
            return &save;
    return nullptr;
}

int activate_named_save(GamePlugins &plugins, const std::vector<SaveEntry> &saves, const QString &name, QTextStream &out,
             QTextStream &notes)
{
    // Declared out here because save may point to it until the function ends.
    SaveEntry elsewhere;
    const SaveEntry *save = named_save(saves, name);
    // The slash is required so that a bare name is never looked up in the current directory.
    if (!save && name.contains(QLatin1Char('/')) && QFileInfo(name).isFile()) {
        // A save named by its path, wherever it is.
        elsewhere.file_name = QFileInfo(name).fileName();
        auto header = read_save_file(name);
        if (header)
            elsewhere.header = std::move(header.value());
        else
            elsewhere.unreadable = header.error();
        save = &elsewhere;
    }
    if (!save)
        return saves_failed_with(out, QStringLiteral("There is no save named %1").arg(name));
    if (!save->header)
        return saves_failed_with(out, QStringLiteral("%1 is unreadable (%2)").arg(save->file_name, save->unreadable));
    const auto outcome = activate_save_plugins(plugins, save->header->plugins);
    if (!outcome)
        return saves_failed_with(out, outcome.error());
    for (const QString &note : outcome->notes())
        notes << note << '\n';
    notes.flush();
    print_load_order(plugins, out);
    return 0;
}

} // namespace

Result<ImportOutcome> activate_save_plugins(GamePlugins &plugins, const QStringList &save_plugins)
{
    // Without a location there is nowhere to write the order, so this fails before anything is
    // copied.
    if (!plugins.location)
        return Failure{not_found_description(plugins.not_found)};
    LoadOrder order = plugins.order;
    auto outcome = apply_load_order_list(order, LoadOrderList{save_plugins, {}}, true);
    // A failed or unchanged outcome returns here, with nothing written and plugins as it was.
    if (!outcome || !outcome->changed)
        return outcome;
    GamePlugins changed = plugins;
    changed.order = std::move(order);
    if (const Status saved = save_game_plugins(changed); !saved)
        return saved.failure();
    // Replaced only after the save succeeded, so a failed write leaves the caller's order as it
    // was.
    plugins = std::move(changed);
    return outcome;
}

int run_saves_command(const QString &game_folder, const QStringList &args, QTextStream &out, QTextStream &notes)
{
    const bool listing = args.isEmpty();
    if (!listing && !(args.size() == 2 && args[0] == QLatin1String("activate"))) {
        out << "usage: ozmarel-bench saves [activate FILE]\n";
        out.flush();
        return 2;
    }
    if (game_folder.isEmpty())
        return saves_failed_with(out, QStringLiteral("No FNV path set!"));
    const auto folder = find_saves_folder(game_folder);
    if (!folder)
        return saves_failed_with(out, QStringLiteral("The saves folder was not found, because ") + folder.error());
    auto plugins = open_game_plugins(game_folder);
    if (!plugins)
        return saves_failed_with(out, plugins.error());
    const auto saves = list_saves(folder.value());
    if (listing) {
        print_saves(saves, plugins->order, out);
        return 0;
    }
    // args[1] exists: anything but an empty list or two arguments was turned away above.
    return activate_named_save(plugins.value(), saves, args[1], out, notes);
}

} // namespace ozmarel
