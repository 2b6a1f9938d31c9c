#include "archive/zip/zip_stored_reader.h"

#include "archive/zip/zip_stream_reader.h"

namespace ozmarel {

namespace {

struct SourceFreer {
    void operator()(zip_source_t *source) const
    {
        zip_source_close(source);
        zip_source_free(source);
    }
};
using Source = std::unique_ptr<zip_source_t, SourceFreer>;

// libzip checks the CRC-32 of a stored member read whole, with zlib's code,
// at a third of the speed of ISA-L's; a window of part of the member it
// leaves unchecked. So the member is read as two windows, all but its last
// byte and then that byte, and its CRC-32 is checked here. Always here: with
// nothing to decode, the thread that reads is not the one that waits.
class StoredMemberReader : public MemberReader {
public:
    StoredMemberReader(zip_t *archive, zip_uint64_t index, zip_uint64_t size, quint32 expected_crc,
                       QString member_name)
        : archive_(archive), index_(index), size_(size), crc_(expected_crc),
          member_name_(std::move(member_name))
    {
    }

    Result<qint64> read(char *buffer, qint64 capacity) override
    {
        for (;;) {
            if (!window_ && position_ < size_ && !ended_early_) {
                const Status opened = open_window();
                if (!opened)
                    return opened.failure();
            }
            if (!window_)
                return finish();
            const zip_int64_t filled = zip_source_read(window_.get(), buffer, zip_uint64_t(capacity));
            if (filled < 0)
                return member_read_failure(member_name_, zip_source_error(window_.get()));
            if (filled > 0) {
                position_ += zip_uint64_t(filled);
                crc_.add(buffer, filled);
                return qint64(filled);
            }
            ended_early_ = position_ < window_end_;
            window_.reset();
        }
    }

private:
    Status open_window()
    {
        const zip_uint64_t end = position_ == 0 && size_ > 1 ? size_ - 1 : size_;
        window_.reset(zip_source_zip(archive_, archive_, index_, 0, position_, zip_int64_t(end - position_)));
        if (!window_ || zip_source_open(window_.get()) < 0) {
            const Failure failure = member_read_failure(
                member_name_, window_ ? zip_source_error(window_.get()) : zip_get_error(archive_));
            if (window_)
                zip_source_free(window_.release()); // never opened: nothing to close
            return failure;
        }
        window_end_ = end;
        return success();
    }

    // After the last byte, or bytes fewer than recorded (the writer tells that).
    Result<qint64> finish() const
    {
        if (position_ == size_ && !crc_.matches())
            return crc_mismatch(member_name_);
        return qint64(0);
    }

    zip_t *archive_;
    zip_uint64_t index_;
    zip_uint64_t size_;
    MemberCrc crc_;
    QString member_name_;
    Source window_;
    zip_uint64_t window_end_ = 0;
    zip_uint64_t position_ = 0;
    bool ended_early_ = false;
};

} // namespace

Result<std::unique_ptr<MemberReader>> open_stored_member_reader(zip_t *archive, zip_uint64_t index,
                                                                const zip_stat_t &stat,
                                                                const QString &member_name)
{
    return std::unique_ptr<MemberReader>(
        new StoredMemberReader(archive, index, stat.size, stat.crc, member_name));
}

} // namespace ozmarel
