#pragma once

#include "settings/mod_record.h"
#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace ozmarel {

// Everything the settings file holds.
struct Settings {
    std::vector<ModRecord> mods;
    std::optional<QString> fnv_path; // no value is written as null
};

// "~/.config/ozmarel.json" for the user whose HOME this process runs under.
QString config_file_path();

// The file's text exactly as it is written: two-space indent, pure ASCII.
QByteArray settings_to_bytes(const std::vector<ModRecord> &mods, const std::optional<QString> &fnv_path);

// Parses a settings file's text. "mods" and "fnv_path" may be missing; a value of
// the wrong kind makes the whole file unusable, so nothing is half-loaded.
Result<Settings> settings_from_bytes(const QByteArray &bytes);

// Reads the file at path. Nothing at path gives empty settings. When something
// is there but cannot be used, it is first copied beside itself as
// "<name>.bad" so that no record is lost when the next save replaces it.
Result<Settings> load_settings(const QString &path);

// Writes the whole file, creating its folder. The file is replaced in one rename,
// so a failed or interrupted save leaves the previous file whole.
Status save_settings(const QString &path, const std::vector<ModRecord> &mods,
                     const std::optional<QString> &fnv_path);

} // namespace ozmarel
