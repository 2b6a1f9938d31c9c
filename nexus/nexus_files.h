#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace ozmarel {

// One entry of a mod's file list on Nexus Mods.
struct ModFile {
    QString file_id;   // digits
    QString file_name; // the archive's name as uploaded; may be empty
    QString category;  // "MAIN" for main files
    bool primary = false;
    qint64 uploaded = 0; // seconds since the epoch
};

// The "files" of a file-list answer. Entries without a numeric "file_id" cannot
// be asked for and are left out.
Result<std::vector<ModFile>> parse_mod_files(const QByteArray &body, const QByteArray &charset);

// The main file marked primary, else the newest main file; nothing when the mod
// has no main file.
std::optional<ModFile> choose_main_file(const std::vector<ModFile> &files);

std::optional<ModFile> find_file(const std::vector<ModFile> &files, const QString &file_id);

// The "URI" of the first entry of a download-link answer.
Result<QString> parse_download_link(const QByteArray &body, const QByteArray &charset);

} // namespace ozmarel
