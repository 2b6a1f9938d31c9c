/*
 * Deletes left-over temporary files from a fixed set of folders and counts them. Folders outside
 * the game folder are listed with QDir and those inside it through GameTree, and in both a file
 * goes only when is_temporary_file_name accepts its name. It is best effort: a folder that cannot
 * be listed or a file that cannot be removed merely adds nothing to the count.
 */
#include "install/temporary_sweep.h"

#include "core/data_files.h"
#include "core/temporary_file.h"
#include "game/game_ini_location.h"
#include "game/plugins_location.h"
#include "install/game_tree.h"
#include "settings/settings_file.h"

#include <QDir>
#include <QFileInfo>

namespace ozmarel {

namespace {

// A folder outside the game folder: only our names, and only files.
int sweep_outside(const QString &folder)
{
    int removed = 0;
    const QDir listing(folder);
    // The names start with a dot, so Hidden is needed to see them. The pattern only narrows the
    // listing; the name check below decides.
    for (const QString &name : listing.entryList({QStringLiteral(".ozmarel-*.part")},
                                                 QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        if (is_temporary_file_name(name) && QFile::remove(listing.filePath(name)))
            ++removed;
    return removed;
}

int sweep_inside(GameTree &tree, const QString &folder)
{
    const auto names = tree.list(folder);
    if (!names)
        return 0;
    int removed = 0;
    for (const auto &[name, kind] : names.value())
        if (kind == TreeEntry::File && is_temporary_file_name(name)
            && tree.remove_file(folder + QLatin1Char('/') + name))
            ++removed;
    return removed;
}

} // namespace

int remove_left_temporary_files(const QString &game_folder)
{
    int removed = sweep_outside(QFileInfo(config_file_path()).absolutePath());
    // The name "x" serves only to get the folder it would be in.
    removed += sweep_outside(QFileInfo(data_file(QStringLiteral("x"))).absolutePath());
    removed += sweep_outside(data_file(QStringLiteral("fomod-choices")));
    // Without a usable game folder, the count so far is still returned.
    if (game_folder.isEmpty() || !QFileInfo(game_folder).isDir())
        return removed;
    if (const auto location = find_plugins_location(game_folder))
        removed += sweep_outside(location->folder);
    if (const auto ini = find_game_ini(game_folder))
        removed += sweep_outside(QFileInfo(ini.value()).absolutePath());
    GameTree tree(game_folder);
    for (const char *folder : {"Data", ".ozmarel", ".ozmarel/installs", ".ozmarel/mods"})
        removed += sweep_inside(tree, QLatin1String(folder));
    return removed;
}

} // namespace ozmarel
