/*
 * Finds files by size and hash while reading as few of them as it can. The constructor loads the
 * hashes known from earlier runs; find lists the folder on its first call, narrows by size and
 * asks hash_of, which reads a file only when the cache has no entry with the same size and time.
 * hash_of_file uses the same cache for any path. New hashes reach the disk only through save, so
 * it must be called before the object goes.
 */
#include "modlist/download_hashes.h"

#include "core/data_files.h"
#include "core/temporary_file.h"
#include "modlist/list_hash.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace ozmarel {

namespace {

constexpr int kCacheFormat = 1;

// Files of the folder that are never a finished archive: partial downloads,
// the .meta files beside them, our own temporary files.
bool is_archive_candidate(const QFileInfo &file)
{
    const QString name = file.fileName();
    return !name.endsWith(QLatin1String(".part")) && !name.endsWith(QLatin1String(".meta"))
           && !is_temporary_file_name(name) && !name.startsWith(QLatin1Char('.'));
}

} // namespace

DownloadHashes::DownloadHashes(QString folder, QString cache_file)
    : folder_(std::move(folder)), cache_file_(std::move(cache_file))
{
    const QJsonObject root = read_json_object(cache_file_);
    // An absent "format" reads as 0, so such a cache, like one of another format, is passed over
    // and every hash is learned anew.
    if (root.value(QStringLiteral("format")).toInt() != kCacheFormat)
        return;
    const QJsonObject files = root.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const auto hash = parse_list_hash(entry.value(QStringLiteral("hash")).toString());
        if (!hash)
            continue;
        cache_.insert(it.key(), Known{qint64(entry.value(QStringLiteral("size")).toDouble()),
                                      qint64(entry.value(QStringLiteral("modified")).toDouble()), *hash});
    }
}

QString DownloadHashes::default_cache_file()
{
    return data_file(QStringLiteral("modlist-hashes.json"));
}

void DownloadHashes::list_folder()
{
    // The folder is listed once per object: a file that arrives later is not found by this one.
    listed_ = true;
    const QFileInfoList files = QDir(folder_).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &file : files) {
        if (!is_archive_candidate(file))
            continue;
        by_size_.insert(file.size(), file.absoluteFilePath());
        modified_.insert(file.absoluteFilePath(), file.lastModified().toMSecsSinceEpoch());
    }
}

// The cached hash counts only when size and modification time both match; otherwise the file is
// read and its entry replaced.
std::optional<quint64> DownloadHashes::hash_of(const QString &path, qint64 size, qint64 modified)
{
    const auto known = cache_.constFind(path);
    if (known != cache_.constEnd() && known->size == size && known->modified == modified)
        return known->hash;
    const auto hash = list_hash_of_file(path);
    ++files_hashed_;
    // Failures are not cached, so the next call tries the file again.
    if (!hash)
        return std::nullopt; // unreadable: not the archive
    cache_.insert(path, Known{size, modified, hash.value()});
    changed_ = true;
    return hash.value();
}

std::optional<quint64> DownloadHashes::hash_of_file(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // The absolute path is the key here as in list_folder, so a file reached both ways shares one
    // entry.
    return hash_of(info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch());
}

QString DownloadHashes::find(qint64 size, quint64 hash)
{
    if (!listed_)
        list_folder();
    // Equal keys stand together in a QMultiHash, so the walk ends at the first other size. With
    // files of 100, 100 and 250 bytes, a search for 100 looks at two at most. hash_of changes
    // cache_ but not by_size_, which keeps the iterator valid.
    for (auto it = by_size_.constFind(size); it != by_size_.constEnd() && it.key() == size; ++it) {
        const auto found = hash_of(it.value(), size, modified_.value(it.value()));
        if (found && *found == hash)
            return it.value();
    }
    return {};
}

Status DownloadHashes::save()
{
    if (!changed_)
        return success();
    QJsonObject files;
    for (auto it = cache_.constBegin(); it != cache_.constEnd(); ++it) {
        if (!QFileInfo::exists(it.key()))
            continue; // a file gone from the folder is forgotten
        // A double holds whole numbers exactly up to 2^53, enough for sizes and milliseconds; the
        // hash needs all 64 bits and is written as text.
        files.insert(it.key(), QJsonObject{{QStringLiteral("size"), double(it->size)},
                                           {QStringLiteral("modified"), double(it->modified)},
                                           {QStringLiteral("hash"), list_hash_text(it->hash)}});
    }
    const QJsonObject root{{QStringLiteral("format"), kCacheFormat}, {QStringLiteral("files"), files}};
    QDir().mkpath(QFileInfo(cache_file_).absolutePath());
    // A result other than 0 is an error code. changed_ then stays set, so a later save tries
    // again.
    if (const int code = replace_whole_file(cache_file_, QJsonDocument(root).toJson(QJsonDocument::Compact)))
        return Failure{QStringLiteral("Cannot write %1: %2").arg(cache_file_, QString::fromLocal8Bit(strerror(code)))};
    changed_ = false;
    return success();
}

} // namespace ozmarel
