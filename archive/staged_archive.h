#pragma once

#include "archive/archive_reader.h"

#include <QSet>
#include <QString>

#include <memory>

namespace ozmarel {

// The members a pass over an archive that can only be read forward landed in
// a folder of the extraction's own, each in a file named by its place in the
// listing, so that the next pass moves them into place instead of decoding
// them again. Those still there when it goes are removed, and the folder too,
// with the folder above it when that then stands empty.
class StagedMembers {
public:
    explicit StagedMembers(QString folder) : folder_(std::move(folder)) {}
    ~StagedMembers();
    StagedMembers(const StagedMembers &) = delete;
    StagedMembers &operator=(const StagedMembers &) = delete;

    const QString &folder() const { return folder_; }
    QString path_of(int index) const;
    void add(int index) { staged_.insert(index); }
    bool holds(int index) const { return staged_.contains(index); }

private:
    QString folder_;
    QSet<int> staged_;
};

// A pass that lands every file entry it passes in staged (see
// ListedArchive::stage_in) and hands the entries pick chooses to take, read
// back from their files, until take wants no more. Then reader, which it read
// with, stands after the last entry passed: how many it passed is the result.
Result<int> stage_entries(ArchiveReader &reader, const QList<ArchiveEntry> &entries, StagedMembers &staged,
                          const QString &archive_path, const StagingHooks &hooks, const EntryPick &pick,
                          const EntryTake &take);

// Reads the archive's entries again: those before staged_end from their staged
// files, the rest from live, which stands after live_position entries.
std::unique_ptr<ArchiveReader> staged_reader(const QString &archive_path, const QList<ArchiveEntry> &entries,
                                             std::shared_ptr<StagedMembers> staged, int staged_end,
                                             std::unique_ptr<ArchiveReader> live, int live_position);

// The bytes of the staged file at path, of the member entry, refusing one
// larger than max_bytes.
Result<QByteArray> read_staged_entry(const QString &path, const ArchiveEntry &entry, qint64 max_bytes);

} // namespace ozmarel
