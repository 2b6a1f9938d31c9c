#pragma once

#include "archive/archive_reader.h"

namespace ozmarel {

// Opens path, already known to be a file, as a ZIP archive read by libzip:
// members in central-directory order, names as CP437 or UTF-8 (strictly),
// CRC-32 checked for every file.
Result<std::unique_ptr<ArchiveReader>> open_zip_reader(const QString &path);

} // namespace ozmarel
