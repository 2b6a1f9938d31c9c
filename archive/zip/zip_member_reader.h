#pragma once

#include "archive/member_crc.h"
#include "archive/member_reader.h"
#include "core/result.h"

#include <QString>

#include <zip.h>

#include <memory>

namespace ozmarel {

struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Opens member index of archive for reading, after checking that it is neither
// encrypted nor packed with a method this program cannot decode.
Result<std::unique_ptr<MemberReader>> open_member_reader(zip_t *archive, zip_uint64_t index,
                                                         const zip_stat_t &stat,
                                                         const QString &member_name);

// A failure for an error libzip reported while reading member_name.
Failure member_read_failure(const QString &member_name, zip_error_t *error);

} // namespace ozmarel
