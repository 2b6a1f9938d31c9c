#pragma once

#include "archive/zip/zip_member_reader.h"

namespace ozmarel {

// Opens a deflate (method 8) member: libzip gives its raw bytes, zlib inflates
// them and the CRC-32 is checked here. libzip would inflate too, but feeds zlib
// 8 KiB at a time, and each of those calls copies its output once more into
// zlib's window; large input buffers make that copy rare.
Result<std::unique_ptr<MemberReader>> open_deflate_member_reader(zip_t *archive, zip_uint64_t index,
                                                                 const zip_stat_t &stat,
                                                                 const QString &member_name);

} // namespace ozmarel
