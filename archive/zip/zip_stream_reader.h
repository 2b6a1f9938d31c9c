#pragma once

#include "archive/zip/zip_member_reader.h"

#include <cstdint>
#include <limits>

namespace ozmarel {

// The member's bytes as the archive stores them, for a decoder of ours.
Result<ZipFile> open_raw_member(zip_t *archive, zip_uint64_t index, const QString &member_name);

// The largest input buffer a decoder reads the member's raw bytes into.
constexpr qint64 kLargestInputBuffer = 256 * 1024;

// A member whose raw bytes libzip hands over and a decoder of ours turns into
// the member's contents. Holds what every such decoder shares: the input
// buffer and its refill from the archive, the loop that fills the caller's
// buffer, and the CRC-32 check after the last byte.
class ZipStreamReader : public MemberReader {
public:
    Result<qint64> read(char *buffer, qint64 capacity) final;
    std::optional<quint32> leave_crc_check_to_caller() final { return crc_.leave_to_caller(); }
    Result<bool> detach_from_archive() final;
    // The member's stored bytes are raw_size long: the reader may be detached
    // from the archive if they fit the input buffer whole.
    void allow_detaching(quint64 raw_size) { detachable_size_ = raw_size; }

protected:
    // input_capacity bounds the raw bytes read from the archive at a time.
    ZipStreamReader(ZipFile raw, qint64 input_capacity, quint32 expected_crc, QString member_name);

    // Where the decoder writes next, and how much room is left there.
    virtual void set_output(char *buffer, qint64 capacity) = 0;
    virtual qint64 output_room() const = 0;
    // Hands the decoder fresh raw bytes once it used up the last ones.
    virtual void set_input(const uint8_t *bytes, qint64 count) = 0;
    virtual qint64 input_left() const = 0;
    // One decoder call; true once the member's data ended. input_ended says
    // that no raw bytes are left beyond those the decoder holds.
    virtual Result<bool> decode(bool input_ended) = 0;

    const QString &member_name() const { return member_name_; }

private:
    Status refill();

    ZipFile raw_;
    std::unique_ptr<uint8_t[]> input_;
    qint64 input_capacity_;
    MemberCrc crc_;
    QString member_name_;
    bool input_ended_ = false;
    bool finished_ = false;
    std::optional<quint64> detachable_size_;
};

// The part of a reader that ISA-L's inflate_state and liblzma's lzma_stream share:
// both take their input and output through next_in/avail_in and
// next_out/avail_out. A decoder derives from it and only adds decode().
template <typename Stream, typename Ender>
class ZipCodecReader : public ZipStreamReader {
public:
    using Handle = std::unique_ptr<Stream, Ender>;

    ZipCodecReader(ZipFile raw, Handle stream, qint64 input_capacity, quint32 expected_crc, QString member_name)
        : ZipStreamReader(std::move(raw), input_capacity, expected_crc, std::move(member_name)),
          stream_(std::move(stream))
    {
    }

protected:
    Stream *stream() const { return stream_.get(); }

private:
    using OutBytes = decltype(Stream::next_out);
    using InBytes = decltype(Stream::next_in);
    using Count = decltype(Stream::avail_out);

    void set_output(char *buffer, qint64 capacity) override
    {
        stream_->next_out = reinterpret_cast<OutBytes>(buffer);
        stream_->avail_out = Count(std::min<quint64>(quint64(capacity), std::numeric_limits<Count>::max()));
    }
    qint64 output_room() const override { return qint64(stream_->avail_out); }
    void set_input(const uint8_t *bytes, qint64 count) override
    {
        // next_in is not const, but neither decoder writes through it.
        stream_->next_in = reinterpret_cast<InBytes>(const_cast<uint8_t *>(bytes));
        stream_->avail_in = decltype(Stream::avail_in)(count);
    }
    qint64 input_left() const override { return qint64(stream_->avail_in); }

    Handle stream_;
};

} // namespace ozmarel
