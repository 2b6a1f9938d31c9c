#pragma once

#include "core/result.h"
#include "settings/mod_record.h"

#include "settings/settings_file.h"

#include <QString>

#include <future>
#include <optional>
#include <vector>

namespace ozmarel {

// The user's installation state as the settings file keeps it: the installed
// mods and the game folder, where they are stored, and how the game folder is
// found when none is stored. The window and the command-line tool both start
// from one of these.
class Profile {
public:
    explicit Profile(QString settings_path);
    // Starts reading the settings file on a thread of its own, so that a long
    // list is read while the caller gets on with other work; the first load()
    // takes what was read.
    static Profile reading_ahead(QString settings_path);

    std::vector<ModRecord> mods;
    std::optional<QString> game_folder; // no value is written as null

    const QString &settings_path() const { return settings_path_; }
    bool has_game_folder() const { return game_folder && !game_folder->isEmpty(); }

    // Reads the settings file; nothing there is an empty profile. On a failure
    // the profile is left empty and the failure says why.
    Status load();
    Status save() const;

    // Whether the settings file changed on disk (another program saved it)
    // since this profile last read or wrote it.
    bool changed_on_disk() const;
    // Reads the settings file again when it changed_on_disk(); true when what
    // it holds differs from what this profile held.
    Result<bool> reload_if_changed();

    // Looks for the game where Steam keeps it, for this user's home; true when
    // found (and taken). Never saves.
    bool detect_game_folder();

private:
    // What identifies one version of the settings file: each save renames a
    // new file into place, so a new inode, and a time and size.
    struct FileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modified_ns = 0;
        bool operator==(const FileIdentity &other) const
        {
            return device == other.device && inode == other.inode && size == other.size
                && modified_ns == other.modified_ns;
        }
    };
    FileIdentity identity_now() const;

    QString settings_path_;
    mutable std::optional<FileIdentity> seen_; // nothing: not read nor written yet
    std::future<Result<Settings>> read_ahead_;
};

} // namespace ozmarel
