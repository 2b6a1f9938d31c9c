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
    int category_id = 0; // 1 main, 2 update, 3 optional, 4 old, 5 miscellaneous, 6 deleted, 7 archived
    bool primary = false;
    qint64 uploaded = 0; // seconds since the epoch
    QString name;        // the file's title on the mod's files page
    QString version;     // the file's own version
    QString mod_version; // the mod's version when it was uploaded
    qint64 size = -1;    // "size_in_bytes"; -1 when the answer does not tell
};

// The uploader's word that new_file_id replaces old_file_id.
struct FileUpdate {
    QString old_file_id;
    QString new_file_id;
    qint64 uploaded = 0; // of the new file
};

// A whole file-list answer.
struct ModFileList {
    std::vector<ModFile> files;
    std::vector<FileUpdate> updates; // "file_updates"; empty when the answer has none
};

// The "files" of a file-list answer. Entries without a numeric "file_id" cannot
// be asked for and are left out.
Result<std::vector<ModFile>> parse_mod_files(const QByteArray &body, const QByteArray &charset);
Result<ModFileList> parse_mod_file_list(const QByteArray &body, const QByteArray &charset);

bool is_main_file(const ModFile &file);
// Uploaded later than other; between uploads of the same second, the later file ID.
bool is_newer_file(const ModFile &file, const ModFile &other);

// The main file marked primary, else the newest main file; nothing when the mod
// has no main file.
std::optional<ModFile> choose_main_file(const std::vector<ModFile> &files);

std::optional<ModFile> find_file(const std::vector<ModFile> &files, const QString &file_id);

// The "URI" of the first entry of a download-link answer.
Result<QString> parse_download_link(const QByteArray &body, const QByteArray &charset);

} // namespace ozmarel
