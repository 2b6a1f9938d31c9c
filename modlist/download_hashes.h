#pragma once

#include "core/result.h"

#include <QHash>
#include <QMultiHash>
#include <QString>

#include <optional>

namespace ozmarel {

// Finds a list's archives among the files of the downloads folder, by size
// first, then by hash. The hashes are kept in a file of ours by path, size and
// modification time, so a folder of gigabytes is hashed once, not at every plan.
class DownloadHashes {
public:
    DownloadHashes(QString folder, QString cache_file);

    // The path of a file of the folder with this size and hash, or an empty string.
    QString find(qint64 size, quint64 hash);

    // The hash of any file (a game file the list takes), from the cache when
    // its size and time are the same; nothing when it cannot be read.
    std::optional<quint64> hash_of_file(const QString &path);

    // Writes the hashes learned back into the cache file, when there are new ones.
    Status save();

    // How many files were read to hash them (the rest came from the cache).
    int files_hashed() const { return files_hashed_; }

    // Where the window and the bench keep the hashes.
    static QString default_cache_file();

private:
    struct Known {
        qint64 size = 0;
        qint64 modified = 0;
        quint64 hash = 0;
    };
    void list_folder();
    std::optional<quint64> hash_of(const QString &path, qint64 size, qint64 modified);

    QString folder_;
    QString cache_file_;
    bool listed_ = false;
    bool changed_ = false;
    int files_hashed_ = 0;
    QMultiHash<qint64, QString> by_size_;
    QHash<QString, qint64> modified_;
    QHash<QString, Known> cache_;
};

} // namespace ozmarel
