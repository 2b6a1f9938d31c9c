#pragma once

#include "archive/zip/zip_member_reader.h"

namespace ozmarel {

// Opens a deflate (method 8) member: libzip gives its raw bytes, ISA-L
// inflates them and the CRC-32 is checked here. libzip would inflate too, with
// zlib, several times slower, fed 8 KiB at a time.
// raw: the member's bytes as stored (open_raw_member).
Result<std::unique_ptr<MemberReader>> open_deflate_member_reader(ZipFile raw, const zip_stat_t &stat,
                                                                 const QString &member_name);

} // namespace ozmarel
