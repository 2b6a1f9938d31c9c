#pragma once

#include "core/progress.h"
#include "archive/member_reader.h"

#include <QByteArray>

#include <functional>

namespace ozmarel {

// Writes a member's bytes to a temporary file beside target and renames it over
// target only once the reader has given every byte and the CRC-32 matched. On
// any failure the temporary file is removed and target is left as it was.
// buffer is the scratch space the bytes pass through; its size sets the reads.
// written counts the archive's bytes written so far (of total) for progress,
// which is told after every buffer and may stop the write.
struct WriteProgress {
    const ProgressHooks &hooks;
    qint64 &written;
    qint64 total;
};
// before_rename, when given, runs once the bytes are whole, just before the rename.
Status write_member_file(MemberReader &reader, quint64 declared_size, const QString &target,
                         QByteArray &buffer, const QString &member_name, const WriteProgress &progress,
                         const std::function<Status()> &before_rename = {});

} // namespace ozmarel
