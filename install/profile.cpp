#include "install/profile.h"

#include "game/game_folder.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace ozmarel {

Profile::Profile(QString settings_path) : settings_path_(std::move(settings_path)) {}

Profile::FileIdentity Profile::identity_now() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(settings_path_).constData(), &info) != 0)
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool Profile::changed_on_disk() const
{
    return seen_ && !(identity_now() == *seen_);
}

Result<bool> Profile::reload_if_changed()
{
    if (!changed_on_disk())
        return false;
    const std::vector<ModRecord> had = mods;
    const std::optional<QString> had_folder = game_folder;
    const Status loaded = load();
    if (!loaded)
        return loaded.failure();
    // Written again with the same list (another program's save that changed
    // nothing, a copy put back) is no change.
    return !(had_folder == game_folder && had.size() == mods.size()
             && std::equal(had.begin(), had.end(), mods.begin(),
                           [](const ModRecord &a, const ModRecord &b) { return a.json() == b.json(); }));
}

Profile Profile::reading_ahead(QString settings_path)
{
    Profile profile(std::move(settings_path));
    profile.seen_ = profile.identity_now();
    profile.read_ahead_ = std::async(std::launch::async, [path = profile.settings_path_] { return load_settings(path); });
    return profile;
}

Status Profile::load()
{
    if (!read_ahead_.valid())
        seen_ = identity_now(); // before the read: a save in between is seen as a change
    auto loaded = read_ahead_.valid() ? read_ahead_.get() : load_settings(settings_path_);
    if (!loaded)
        return loaded.failure();
    mods = std::move(loaded->mods);
    game_folder = std::move(loaded->fnv_path);
    return success();
}

Status Profile::save() const
{
    const Status saved = save_settings(settings_path_, mods, game_folder);
    if (saved)
        seen_ = identity_now();
    return saved;
}

bool Profile::detect_game_folder()
{
    const auto found = ozmarel::detect_game_folder(QDir::homePath());
    if (found)
        game_folder = *found;
    return found.has_value();
}

} // namespace ozmarel
