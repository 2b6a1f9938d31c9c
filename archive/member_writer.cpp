#include "archive/member_writer.h"

#include <algorithm>

namespace ozmarel {

namespace {

Failure size_mismatch(const QString &member_name, bool more)
{
    return Failure{member_label(member_name)
                   + QStringLiteral(" is damaged (it holds %1 data than the archive records)")
                         .arg(more ? QStringLiteral("more") : QStringLiteral("less"))};
}

// Passes the member's bytes to the writer until the reader's last one.
Status hand_over_bytes(MemberReader &reader, quint64 declared_size, BackgroundFileWriter &writer,
                       const QString &member_name, const WriteProgress &progress)
{
    quint64 total = 0;
    for (;;) {
        const BackgroundFileWriter::Room room = writer.room(declared_size - std::min(total, declared_size));
        const auto filled = reader.read(room.bytes, room.size);
        if (!filled)
            return filled.failure();
        if (filled.value() == 0)
            break;
        total += quint64(filled.value());
        if (total > declared_size)
            return size_mismatch(member_name, true);
        writer.write(filled.value());
        progress.written += filled.value();
        progress.hooks.tell(ProgressStage::Extraction, member_name, progress.written, progress.total);
        if (progress.hooks.stop_requested())
            return cancelled_by_user();
        const Status writing = writer.failure();
        if (!writing)
            return writing;
    }
    if (total != declared_size)
        return size_mismatch(member_name, false);
    return success();
}

} // namespace

Status write_member_file(MemberReader &reader, quint64 declared_size, const QString &target,
                         BackgroundFileWriter &writer, const QString &member_name, const WriteProgress &progress,
                         const std::function<Status()> &before_rename)
{
    // A member larger than a buffer is checked on the writing thread, which
    // has time to spare while the next bytes are decoded; a smaller one here,
    // while its bytes are still in the processor's cache.
    const bool large = declared_size > quint64(BackgroundFileWriter::buffer_size());
    writer.begin(target, member_name, large ? reader.leave_crc_check_to_caller() : std::nullopt);
    const Status handed = hand_over_bytes(reader, declared_size, writer, member_name, progress);
    if (!handed) {
        writer.abandon();
        return handed;
    }
    writer.check();
    if (!before_rename) {
        const Status committed = writer.commit();
        return committed ? writer.failure() : committed;
    }
    // The hook may move the old file away: only once the new one is whole on
    // disk, and its CRC-32 matched.
    const Status written = writer.drain();
    if (!written)
        return written;
    const Status ready = before_rename();
    if (!ready) {
        writer.abandon();
        return ready;
    }
    const Status committed = writer.commit();
    return committed ? writer.drain() : committed;
}

} // namespace ozmarel
