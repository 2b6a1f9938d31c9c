#pragma once

#include "settings/result.h"

#include <QString>

#include <zip.h>

#include <memory>

struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Gives one archive member's decompressed bytes a buffer at a time.
class MemberReader {
public:
    virtual ~MemberReader() = default;

    // Fills at most capacity bytes: how many it filled, 0 once every byte has
    // been given and the CRC-32 matched, or a Failure naming the member.
    virtual Result<qint64> read(char *buffer, qint64 capacity) = 0;
};

// Opens member index of archive for reading, after checking that it is neither
// encrypted nor packed with a method this program cannot decode.
Result<std::unique_ptr<MemberReader>> open_member_reader(zip_t *archive, zip_uint64_t index,
                                                         const zip_stat_t &stat,
                                                         const QString &member_name);

// A failure for an error libzip reported while reading member_name.
Failure member_read_failure(const QString &member_name, zip_error_t *error);

// "Member 'NAME'" as every member failure starts.
QString member_label(const QString &member_name);

// The name as a description shows it: a hostile archive's name of thousands of
// characters is cut in the middle so the status line stays readable.
QString shown_member_name(const QString &member_name);
