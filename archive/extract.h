#pragma once

#include "archive/archive_reader.h"
#include "core/progress.h"
#include "core/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ozmarel {

// member_started is called as each member starts, with its name; lets the
// caller keep the window painted during a long extraction. progress hears the
// bytes written of all the archive's members and may stop the extraction: the
// member being written is then removed, those before it stay.
// before_replace hears the absolute path of a file that stood there before the
// extraction, once the member about to replace it is whole, just before it is
// renamed over it; a failure stops the extraction and leaves that file alone.
struct ExtractHooks {
    std::function<void(const QString &member_name)> member_started;
    ProgressHooks progress;
    std::function<Status(const QString &path)> before_replace;
};

// Where an entry lands: its path components under the target folder, or
// nothing to leave it out. An empty list names no place at all, which fails
// for a file.
using EntryPlacement = std::function<std::optional<QStringList>(const ArchiveEntry &entry)>;

// What an extraction did. Paths are relative to the target folder, "/" between
// components, in the order they were first written or made.
struct ExtractionReport {
    QStringList files_written;
    QStringList files_replaced;   // stood there before the extraction; among files_written
    QStringList folders_created;
    QStringList entries_skipped;  // hard links and devices, by their names in the archive
};

// Extracts every member of the archive at archive_path into target, one at a
// time in the archive's order, each where placement puts it (by default:
// member_path_components of its name). Folders above a file, target included,
// are created only when a member needs them. Before the first write, every name
// must fit the file system and the declared sizes the free space of target's
// disk; otherwise nothing is written. On a later failure the members written
// before the failing one stay; the failing one leaves nothing behind.
Result<ExtractionReport> extract_archive(const QString &archive_path, const QString &target,
                                         const ExtractHooks &hooks = {}, const EntryPlacement &placement = {});

// The path components a member name maps to under the Data folder: split at "/",
// with empty, "." and ".." components dropped. A backslash is part of a name.
QStringList member_path_components(const QString &member_name);

} // namespace ozmarel
