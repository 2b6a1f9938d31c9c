#pragma once

#include "archive/archive_reader.h"

namespace ozmarel {

// Opens path, already known to be a file, as a ZIP archive read by libzip:
// members in central-directory order, CRC-32 checked for every file. A name
// is UTF-8 when flagged so; otherwise the UTF-8 of its Unicode Path extra field
// (0x7075) when that field's CRC-32 matches the stored name, else UTF-8 when it
// is valid UTF-8, else code page 437.
Result<std::unique_ptr<ArchiveReader>> open_zip_reader(const QString &path);

} // namespace ozmarel
