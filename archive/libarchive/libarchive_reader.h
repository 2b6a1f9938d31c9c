#pragma once

#include "archive/archive_reader.h"

namespace ozmarel {

enum class LibarchiveFormat {
    SevenZip,
    Rar4,
    Rar5,
};

// Opens path, whose first bytes are format's signature, with libarchive's
// reader for that format alone. A RAR archive given by its first volume is read
// with the volumes beside it (see read_rar_archive). Entries come as
// ArchiveReader promises: names with "\" turned into "/", symbolic links as
// files holding the link's target text, hard links and devices skipped. An
// encrypted archive or entry fails at the latest when next_entry() reaches it,
// so a listing finds it before anything is written.
Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(const QString &path, LibarchiveFormat format);

// "PATH is encrypted; Ozmarel cannot install encrypted archives".
Failure encrypted_archive(const QString &path);

} // namespace ozmarel
