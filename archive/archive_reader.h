#pragma once

#include "archive/member_reader.h"
#include "core/progress.h"
#include "core/result.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ozmarel {

enum class EntryKind {
    File,
    Folder,
    Skipped, // a hard link or a device: never created, only told about
};

// One entry of an archive as a back end hands it out. Names use "/" between
// components, whatever separator the format stores.
struct ArchiveEntry {
    QString name;
    EntryKind kind = EntryKind::File;
    quint64 size = 0; // the declared uncompressed size of a file
    // The CRC-32 the archive records, where the member's reader checks its
    // bytes against it.
    std::optional<quint32> crc;
};

// Reads an archive front to back, one entry at a time: solid 7z and RAR
// archives can only be decoded as a stream, so no back end offers more.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;

    // The next entry, or nothing once every entry was given.
    virtual Result<std::optional<ArchiveEntry>> next_entry() = 0;

    // The bytes of the entry next_entry() gave last; good until the next call
    // of next_entry(). Fails for an entry that is encrypted or packed in a way
    // no decoder here reads.
    virtual Result<std::unique_ptr<MemberReader>> open_entry() = 0;

    // Starts again before the first entry, where the back end can do so without
    // opening the archive anew (a ZIP directory read once serves two passes).
    virtual bool rewind() { return false; }
};

// Opens the archive at path with the back end its content calls for.
Result<std::unique_ptr<ArchiveReader>> open_archive_reader(const QString &path);

// How many archives this process opened so far: lets a test see how often one
// installation reads its archive.
quint64 archive_opens();

using EntryPick = std::function<std::optional<qint64>(const ArchiveEntry &entry)>;
using EntryTake = std::function<bool(const ArchiveEntry &entry, QByteArray bytes)>;

// Where a pass that lands the members it passes puts them, and what it tells
// on its way: as the extraction does (ExtractHooks), and it may be stopped the
// same way.
struct StagingHooks {
    // Makes the folder to land them in, empty, a folder of the installation's
    // own on the file system of the targets, and gives its absolute path.
    std::function<Result<QString>()> make_folder;
    std::function<void(const QString &member_name)> member_started;
    ProgressHooks progress;
};

class StagedMembers;

// An archive listed once, for the passes one installation makes over it: the
// listing serves every plan, and each pass takes the reader from the start.
class ListedArchive {
public:
    // Opens the archive at path and lists every entry in its order, without
    // reading any data.
    static Result<ListedArchive> list(const QString &path);

    const QString &path() const { return path_; }
    const QList<ArchiveEntry> &entries() const { return entries_; }

    // A reader before the first entry, good until the next call: the one used
    // last, started again where its back end can (ZIP), else the archive
    // opened anew (a 7z or RAR archive can only be read forward).
    Result<ArchiveReader *> start_pass();

    // For an archive that can only be read forward, solid 7z and RAR archives
    // among them (a ZIP starts again where it likes, and is left alone): the
    // next read_picked() lands every file entry it passes in the folder
    // hooks.make_folder makes. The pass after it then takes those from their
    // files, moved into place (MemberReader::staged_file), and the rest from
    // where read_picked() stopped, so that the archive is decoded once. What
    // is left in the folder goes with the last copy of this.
    void stage_in(const StagingHooks &hooks);

    // read_picked_entries() over a pass from the start. When told to stage and
    // the staging fails on the way (a damaged member, a full disk), it is
    // given up and the pass made again as without it; a cancel through the
    // hooks ends it with a cancelled_by_user() failure.
    Status read_picked(const EntryPick &pick, const EntryTake &take);

    // Whether the entry at index of entries() waits in a staged file: the
    // room its file takes is taken already.
    bool staged(int index) const;

    // The bytes of the first file entry named name, refusing one larger than
    // max_bytes: from its staged file when it has one, else read from the
    // archive anew (read_archive_entry).
    std::function<Result<QByteArray>(const QString &name, qint64 max_bytes)> entry_reader() const;

private:
    QString path_;
    QList<ArchiveEntry> entries_;
    std::unique_ptr<ArchiveReader> reader_;
    StagingHooks staging_hooks_;
    std::shared_ptr<StagedMembers> staged_;
    int staged_end_ = 0; // the entries before it were passed by the staging pass
};

// Every entry of the archive at path, in its order, without reading any data.
Result<QList<ArchiveEntry>> list_archive_entries(const QString &path);

// Reads chosen file entries into memory in one pass from the archive's start.
// pick hears each file entry and answers the most bytes to read of it, or
// nothing to pass it by; take receives what was read and tells whether the
// pass still wants anything, so that it ends as soon as it may. A failure to
// read one entry (larger than allowed, damaged) ends the pass with it.
Status read_picked_entries(ArchiveReader &reader, const EntryPick &pick, const EntryTake &take);

// The bytes of the file entry named name, refusing one larger than max_bytes
// (what names it for people).
Result<QByteArray> read_archive_entry(const QString &path, const QString &name, qint64 max_bytes);

} // namespace ozmarel
