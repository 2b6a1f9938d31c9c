#pragma once

#include "archive/file_writer.h"
#include "archive/member_reader.h"
#include "core/progress.h"

#include <functional>
#include <memory>

namespace ozmarel {

// Lands a member's bytes at target through writer: in a temporary file beside
// target, renamed over it only once the reader has given every byte and the
// CRC-32 matched. On a failure here the member's file is removed and target is
// left as it was; a failure of the writer itself, or a CRC-32 the writer
// checks, may come to light only on a later call of this, or on
// writer.drain(): nothing requested after it lands.
// written counts the archive's bytes decoded so far (of total) for progress,
// which is told after every buffer and may stop the write.
struct WriteProgress {
    const ProgressHooks &hooks;
    qint64 &written;
    qint64 total;
};
// before_rename, when given, runs once the bytes are whole and written and
// the files before landed, just before the rename, on the writing thread.
Status write_member_file(const std::shared_ptr<MemberReader> &reader, quint64 declared_size, const QString &target,
                         BackgroundFileWriter &writer, const QString &member_name, const WriteProgress &progress,
                         const std::function<Status()> &before_rename = {});

} // namespace ozmarel
