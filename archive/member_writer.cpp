#include "archive/member_writer.h"

#include <algorithm>

namespace ozmarel {

namespace {

// Passes the member's bytes to the writer until the reader's last one.
Status hand_over_bytes(MemberReader &reader, quint64 declared_size, BackgroundFileWriter &writer,
                       const QString &member_name, const WriteProgress &progress)
{
    quint64 total = 0;
    for (;;) {
        const BackgroundFileWriter::Room room = writer.room(declared_size - std::min(total, declared_size));
        const auto filled = read_declared(reader, room.bytes, room.size, declared_size, total, member_name);
        if (!filled)
            return filled.failure();
        if (filled.value() == 0)
            return success();
        writer.write(filled.value());
        progress.written += filled.value();
        progress.hooks.tell(ProgressStage::Extraction, member_name, progress.written, progress.total);
        if (progress.hooks.stop_requested())
            return cancelled_by_user();
        const Status writing = writer.failure();
        if (!writing)
            return writing;
    }
}

// Not for a member smaller than this: handing it over costs more than decoding it.
constexpr quint64 kSmallestDecodedThere = 32 * 1024;

// Gives the member to the writing thread whole, when it has time to spare.
Result<bool> hand_over_reader(const std::shared_ptr<MemberReader> &reader, quint64 declared_size,
                              BackgroundFileWriter &writer, const QString &target, const QString &member_name,
                              const WriteProgress &progress)
{
    if (declared_size < kSmallestDecodedThere || !writer.has_time_to_spare())
        return false;
    const auto detached = reader->detach_from_archive();
    if (!detached || !detached.value())
        return detached;
    writer.begin(target, member_name);
    writer.write_from(reader, declared_size);
    const Status committed = writer.commit();
    if (!committed)
        return committed.failure();
    progress.written += qint64(declared_size);
    progress.hooks.tell(ProgressStage::Extraction, member_name, progress.written, progress.total);
    return true;
}

} // namespace

Status write_member_file(const std::shared_ptr<MemberReader> &reader, quint64 declared_size, const QString &target,
                         BackgroundFileWriter &writer, const QString &member_name, const WriteProgress &progress,
                         const std::function<Status()> &before_rename)
{
    if (!before_rename) {
        const auto handed = hand_over_reader(reader, declared_size, writer, target, member_name, progress);
        if (!handed)
            return handed.failure();
        if (handed.value())
            return writer.failure();
    }
    // A member larger than a buffer is checked on the writing thread, which
    // has time to spare while the next bytes are decoded; a smaller one here,
    // while its bytes are still in the processor's cache.
    const bool large = declared_size > quint64(BackgroundFileWriter::buffer_size());
    writer.begin(target, member_name, large ? reader->leave_crc_check_to_caller() : std::nullopt);
    const Status handed = hand_over_bytes(*reader, declared_size, writer, member_name, progress);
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
