/*
 * Answers which files an archive in Data holds, reading the archive itself only when its size or
 * modification time differs from those kept. The constructor loads the kept lists, files_of()
 * answers from them or refreshes one, and save() drops the lists of archives that are gone and
 * writes the rest. Entries in kept_ carry a mark for having been asked for, and changed_ records
 * whether the file on disk is out of date; nothing is written until save() is called.
 */
#include "install/archive_lists.h"

#include "game/bsa_reader.h"
#include "install/game_tree.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace ozmarel {

namespace {

using nlohmann::ordered_json;

constexpr int kListsFormat = 1;

QString archive_path(const QString &archive)
{
    return QStringLiteral("Data/") + archive;
}

// The lines of bytes, without their ends, found with memchr: the lists of a
// whole game's archives run to hundreds of thousands of lines.
std::vector<std::pair<const char *, int>> lines_of(const QByteArray &bytes)
{
    // Each pair points into bytes and copies nothing, so bytes must outlive the result. A last
    // line without a newline counts too, while a closing newline adds no empty line: "a\nb" and
    // "a\nb\n" both give two lines.
    std::vector<std::pair<const char *, int>> lines;
    const char *at = bytes.constData();
    const char *end = at + bytes.size();
    while (at < end) {
        const char *line_end = static_cast<const char *>(std::memchr(at, '\n', std::size_t(end - at)));
        if (!line_end)
            line_end = end;
        lines.emplace_back(at, int(line_end - at));
        at = line_end + 1;
    }
    return lines;
}

} // namespace

QString ArchiveLists::path()
{
    return QStringLiteral(".ozmarel/archive-lists");
}

ArchiveLists::ArchiveLists(GameTree &tree) : tree_(tree)
{
    read_kept();
}

void ArchiveLists::read_kept()
{
    const auto bytes = tree_.read(path());
    if (!bytes)
        return;
    const auto lines = lines_of(bytes.value());
    try {
        if (lines.empty() || ordered_json::parse(lines[0].first, lines[0].first + lines[0].second).value("format", 0) != kListsFormat)
            return; // another format: read every archive again
        // Filled apart and moved into kept_ only once the whole file has been read, so a file cut
        // short leaves no half of its lists behind.
        QHash<QString, Kept> kept;
        for (std::size_t at = 1; at < lines.size();) {
            const ordered_json head = ordered_json::parse(lines[at].first, lines[at].first + lines[at].second);
            const std::size_t count = head.at("files").get<std::size_t>();
            if (count > lines.size() - at - 1)
                return; // cut short: as if nothing was kept
            Kept entry;
            entry.size = head.at("size").get<qint64>();
            entry.modified_ns = head.at("modified_ns").get<qint64>();
            entry.files.reserve(int(count));
            for (std::size_t i = 1; i <= count; ++i)
                entry.files << QString::fromUtf8(lines[at + i].first, lines[at + i].second);
            kept.insert(QString::fromStdString(head.at("archive").get<std::string>()), std::move(entry));
            at += count + 1;
        }
        kept_ = std::move(kept);
    } catch (const nlohmann::json::exception &) {
        kept_.clear(); // damaged: every archive is read again, and the file written anew
    }
}

Result<QStringList> ArchiveLists::files_of(const QString &archive)
{
    const auto entry = tree_.look(archive_path(archive));
    if (!entry)
        return entry.failure();
    if (entry->kind != TreeEntry::File)
        return Failure{QStringLiteral("%1 is not a file in Data").arg(archive)};
    // An archive not seen before gets a new entry here, whose size of -1 matches no real file, so
    // it falls through to the reading below. The mark lets save() keep the entry without looking
    // at the archive again.
    Kept &kept = kept_[archive];
    kept.asked = true;
    if (kept.size == entry->size && kept.modified_ns == entry->modified_ns)
        return kept.files;
    const auto names = read_bsa_names_file(tree_.absolute(archive_path(archive)));
    if (!names) {
        // Drops the entry made or found above, so that no stale or empty list is saved for this
        // archive. The reference kept is dead from here on.
        kept_.remove(archive);
        changed_ = true;
        return names.failure();
    }
    kept.size = entry->size;
    kept.modified_ns = entry->modified_ns;
    kept.files = names->files;
    changed_ = true;
    return kept.files;
}

Status ArchiveLists::save()
{
    // Archives asked for were already found in Data by files_of(), so only the others are looked
    // up. One that is gone, or is no longer a file, loses its list.
    for (auto it = kept_.begin(); it != kept_.end();) {
        const auto entry = it->asked ? Result<TreeEntry>(TreeEntry{TreeEntry::File}) : tree_.look(archive_path(it.key()));
        if (entry && entry->kind == TreeEntry::File) {
            ++it;
            continue;
        }
        it = kept_.erase(it);
        changed_ = true;
    }
    if (!changed_)
        return success();
    QByteArray text = QByteArray(ordered_json{{"format", kListsFormat}}.dump().c_str()) + '\n';
    for (auto it = kept_.cbegin(); it != kept_.cend(); ++it) {
        // A name a line cannot hold (no archive the game reads has one) is not kept.
        if (std::any_of(it->files.cbegin(), it->files.cend(),
                        [](const QString &name) { return name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')); }))
            continue;
        const ordered_json head{{"archive", it.key().toStdString()},
                                {"size", it->size},
                                {"modified_ns", it->modified_ns},
                                {"files", it->files.size()}};
        // Bytes that are not valid UTF-8 are replaced here, where dump() would otherwise throw.
        text += QByteArray::fromStdString(head.dump(-1, ' ', false, ordered_json::error_handler_t::replace)) + '\n';
        for (const QString &name : it->files)
            text += name.toUtf8() + '\n';
    }
    const Status written = tree_.write_atomically(path(), text);
    // After a failed write the mark stays, so another save() tries again.
    if (written)
        changed_ = false;
    return written;
}

} // namespace ozmarel
