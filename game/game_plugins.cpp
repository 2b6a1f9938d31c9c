#include "game/game_plugins.h"

#include "core/case_match.h"
#include "game/load_order_save.h"

namespace ozmarel {

QString data_folder_of(const QString &game_folder)
{
    return case_matched_path(game_folder, QStringLiteral("Data"));
}

Result<GamePlugins> open_game_plugins(const QString &game_folder)
{
    GamePlugins plugins;
    plugins.data_folder = data_folder_of(game_folder);
    PluginsFile listed;
    if (auto location = find_plugins_location(game_folder)) {
        auto read = read_plugins_file(location->plugins_file());
        if (!read)
            return read.failure();
        listed = std::move(read.value());
        plugins.location = std::move(location.value());
    } else {
        plugins.not_found = why_not_found(game_folder);
    }
    plugins.order = read_load_order(plugins.data_folder, listed);
    return plugins;
}

Status save_game_plugins(GamePlugins &plugins)
{
    if (!plugins.location)
        return Failure{not_found_description(plugins.not_found)};
    return save_load_order(plugins.order, plugins.data_folder, *plugins.location);
}

} // namespace ozmarel
