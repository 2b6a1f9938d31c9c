#pragma once

#include "archive/archive_reader.h"
#include "core/progress.h"
#include "core/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ozmarel {

struct ExtractionReport;

// member_started is called as each member starts, with its name; lets the
// caller keep the window painted during a long extraction. progress hears the
// bytes written of all the archive's members and may stop the extraction: the
// member being written is then removed, those before it stay.
// before_replace hears the absolute path of a file that stood there before the
// extraction, once the member about to replace it is whole, just before it is
// renamed over it, on the thread that writes the files; a failure stops the
// extraction and leaves that file alone.
// stopped hears, when the extraction fails or is cancelled after it began,
// what it did before: the files handed over to be written (the last of them
// may not have landed, nor replaced what stood there) and the folders it made.
// The folders it made that stand empty are removed after it returns.
// planned hears, once the plan is made and before the first file or folder is
// written, the path of every file the extraction will write, as it will be
// reported and in the spelling it will be written under; a failure stops the
// extraction before it writes anything.
struct ExtractHooks {
    std::function<void(const QString &member_name)> member_started;
    ProgressHooks progress;
    std::function<Status(const QString &path)> before_replace;
    std::function<void(const ExtractionReport &done)> stopped;
    std::function<Status(const QStringList &files)> planned;
};

// A folder an extraction writes into. Paths under it are reported with prefix
// in front ("Data/textures/x.dds"), or as they are when prefix is empty.
struct ExtractionTarget {
    QString folder;
    QString prefix;
};

// One place an entry lands: path components under one of the targets. Empty
// components name no place at all, which fails for a file.
struct EntryPlace {
    int target = 0;
    QStringList components;
};

// Where an entry lands: nowhere (left out), one place, or several (a file an
// installer copies to more than one destination).
using EntryPlacement = std::function<QList<EntryPlace>(const ArchiveEntry &entry)>;

// What an extraction did. Paths carry their target's prefix, "/" between
// components, in the order they were first written or made.
struct ExtractionReport {
    QStringList files_written;
    // In step with files_written: the CRC-32 of the file as written, where the
    // archive records it (the bytes were checked against it).
    QList<std::optional<quint32>> crcs_written;
    QStringList files_replaced;   // stood there before the extraction; among files_written
    QStringList folders_created;
    QStringList entries_skipped;  // hard links and devices, by their names in the archive
};

// Extracts every member of the archive, one at a time in the
// archive's order, each where placement puts it. Each path component takes
// the spelling of a file or folder that already stands there under another
// case (the game matches names without regard to case), so one folder never
// splits in two. Folders above a file, a target included, are created only
// when a member needs them. Before the first write, every name must fit the
// file system and the declared sizes the free space of the first target's
// disk; otherwise nothing is written. On a later failure the members written
// before the failing one stay; the failing one leaves nothing behind, and no
// folder made by the extraction is left empty.
// The archive's listing makes the plan; the extraction is one more pass.
Result<ExtractionReport> extract_archive(ListedArchive &archive, const QList<ExtractionTarget> &targets,
                                         const EntryPlacement &placement, const ExtractHooks &hooks = {});

// The same into one folder, every member where its name puts it
// (member_path_components), reported without a prefix.
Result<ExtractionReport> extract_archive(const QString &archive_path, const QString &target,
                                         const ExtractHooks &hooks = {});

// The path components a member name maps to under the Data folder: split at "/",
// with empty, "." and ".." components dropped. A backslash is part of a name.
QStringList member_path_components(const QString &member_name);

} // namespace ozmarel
