#include "archive/member_writer.h"

#include "archive/file_landing.h"
#include "core/speed_tricks.h"

#include <algorithm>

namespace ozmarel {

namespace {

// Reads the member's bytes into the writer's buffers until the reader's last
// one, and gives each piece to take. Stops at the writer's first failure.
template <typename Take>
Status pass_bytes(MemberReader &reader, quint64 declared_size, BackgroundFileWriter &writer,
                  const QString &member_name, const WriteProgress &progress, const Take &take)
{
    quint64 total = 0;
    for (;;) {
        const BackgroundFileWriter::Room room = writer.room(declared_size - std::min(total, declared_size));
        const auto filled = read_declared(reader, room.bytes, room.size, declared_size, total, member_name);
        if (!filled)
            return filled.failure();
        if (filled.value() == 0)
            return success();
        const Status taken = take(room.bytes, filled.value());
        if (!taken)
            return taken;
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

// Gives the member to the writing thread whole, to decode there while this
// thread goes on with the next member, when it has time to spare and the
// reader can be detached from the archive. The texture pack of bench/run took
// 1.07 s instead of 1.18 (medians of 15 alternating runs).
Result<bool> decoded_there(const std::shared_ptr<MemberReader> &reader, quint64 declared_size,
                           BackgroundFileWriter &writer, const QString &target, const QString &member_name,
                           const WriteProgress &progress, const std::function<Status()> &before_rename)
{
    static const bool on = trick_on("writer-decodes");
    if (!on || declared_size < kSmallestDecodedThere || !writer.has_time_to_spare())
        return false;
    const auto detached = reader->detach_from_archive();
    if (!detached || !detached.value())
        return detached;
    writer.decode_there(target, member_name, reader, declared_size, before_rename);
    progress.written += qint64(declared_size);
    progress.hooks.tell(ProgressStage::Extraction, member_name, progress.written, progress.total);
    return true;
}

// A member staged whole in a file of the extraction's own moves into place.
Status moved_there(const QString &staged, quint64 declared_size, BackgroundFileWriter &writer, const QString &target,
                   const QString &member_name, const WriteProgress &progress,
                   const std::function<Status()> &before_rename)
{
    if (progress.hooks.stop_requested())
        return cancelled_by_user();
    writer.move_there(target, member_name, staged, before_rename);
    progress.written += qint64(declared_size);
    progress.hooks.tell(ProgressStage::Extraction, member_name, progress.written, progress.total);
    return writer.failure();
}

} // namespace

Status write_member_file(const std::shared_ptr<MemberReader> &reader, quint64 declared_size, const QString &target,
                         BackgroundFileWriter &writer, const QString &member_name, const WriteProgress &progress,
                         const std::function<Status()> &before_rename)
{
    if (const QString staged = reader->staged_file(); !staged.isEmpty())
        return moved_there(staged, declared_size, writer, target, member_name, progress, before_rename);
    const auto there = decoded_there(reader, declared_size, writer, target, member_name, progress, before_rename);
    if (!there)
        return there.failure();
    if (there.value())
        return writer.failure();
    // A member larger than a buffer is checked on the writing thread, which
    // has time to spare while the next bytes are decoded; a smaller one here,
    // while its bytes are still in the processor's cache.
    const bool large = declared_size > quint64(BackgroundFileWriter::buffer_size());
    writer.begin(target, member_name, large ? reader->leave_crc_check_to_caller() : std::nullopt, before_rename);
    const Status handed = pass_bytes(*reader, declared_size, writer, member_name, progress,
                                     [&writer](const char *, qint64 count) {
                                         writer.write(count);
                                         return success();
                                     });
    if (!handed) {
        writer.abandon();
        return handed;
    }
    writer.commit();
    return writer.failure();
}

} // namespace ozmarel
