#include "install/profile.h"

#include "game/game_folder.h"
#include "settings/settings_file.h"

#include <QDir>

namespace ozmarel {

Profile::Profile(QString settings_path) : settings_path_(std::move(settings_path)) {}

Status Profile::load()
{
    auto loaded = load_settings(settings_path_);
    if (!loaded)
        return loaded.failure();
    mods = std::move(loaded->mods);
    game_folder = std::move(loaded->fnv_path);
    return success();
}

Status Profile::save() const
{
    return save_settings(settings_path_, mods, game_folder);
}

bool Profile::detect_game_folder()
{
    const auto found = ozmarel::detect_game_folder(QDir::homePath());
    if (found)
        game_folder = *found;
    return found.has_value();
}

} // namespace ozmarel
