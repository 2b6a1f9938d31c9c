#pragma once

#include "archive/zip/zip_member_reader.h"

namespace ozmarel {

// Opens an LZMA (method 14) member: libzip gives its raw bytes, liblzma decodes
// them and the CRC-32 is checked here.
// raw: the member's bytes as stored (open_raw_member).
Result<std::unique_ptr<MemberReader>> open_lzma_member_reader(ZipFile raw, const zip_stat_t &stat,
                                                              const QString &member_name);

} // namespace ozmarel
