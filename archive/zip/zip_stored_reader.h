#pragma once

#include "archive/zip/zip_member_reader.h"

namespace ozmarel {

// Opens a stored (method 0) member: its raw bytes are its contents, read
// straight into the caller's buffer, and the CRC-32 is checked here with
// ISA-L rather than by libzip with zlib.
Result<std::unique_ptr<MemberReader>> open_stored_member_reader(zip_t *archive, zip_uint64_t index,
                                                                const zip_stat_t &stat,
                                                                const QString &member_name);

} // namespace ozmarel
