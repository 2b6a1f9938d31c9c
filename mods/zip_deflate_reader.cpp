/*
 * Unpacks one deflated ZIP member a buffer at a time: libzip hands over the packed bytes, zlib
 * inflates them into the caller's buffer, and a running CRC-32 is compared once nothing is left.
 * The caller opens a reader, then calls read until it gives 0 or a Failure; bytes received before
 * that 0 are not yet verified.
 */
#include "mods/zip_deflate_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

constexpr qint64 kLargestInputBuffer = 256 * 1024;

struct InflateEnder {
    void operator()(z_stream *stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};
using InflateStream = std::unique_ptr<z_stream, InflateEnder>;

Failure damaged(const QString &member_name, const QString &cause)
{
    return Failure{member_label(member_name) + QStringLiteral(" is damaged (%1)").arg(cause)};
}

// Lack of memory is told apart because it says nothing about the archive; other codes count as
// damage. message may be null, as it is when the stream could not be started.
Failure inflate_failure(const QString &member_name, int code, const char *message)
{
    if (code == Z_MEM_ERROR)
        return Failure{QStringLiteral("Not enough memory to extract member '%1'").arg(shown_member_name(member_name))};
    return damaged(member_name, message ? QStringLiteral("invalid deflate data: %1").arg(QString::fromLatin1(message))
                                        : QStringLiteral("invalid deflate data"));
}

class DeflateMemberReader : public MemberReader {
public:
    DeflateMemberReader(ZipFile raw, InflateStream stream, qint64 input_capacity, quint32 expected_crc,
                        QString member_name)
        : raw_(std::move(raw)), stream_(std::move(stream)), input_(new Bytef[size_t(input_capacity)]),
          input_capacity_(input_capacity), expected_crc_(expected_crc), member_name_(std::move(member_name))
    {
    }

    // Fills the whole buffer unless the data ends first: a member of 100000 bytes read with
    // capacity 65536 gives 65536, 34464, then 0. capacity must be above zero, or the empty result
    // would pass for the end and the CRC be compared too early.
    Result<qint64> read(char *buffer, qint64 capacity) override
    {
        stream_->next_out = reinterpret_cast<Bytef *>(buffer);
        stream_->avail_out = uInt(std::min<qint64>(capacity, UINT_MAX));
        const uInt wanted = stream_->avail_out;
        while (stream_->avail_out > 0 && !finished_) {
            const Status refilled = refill();
            if (!refilled)
                return Failure{refilled.error()};
            // Called even without input left: zlib may still hold output.
            const int code = inflate(stream_.get(), Z_NO_FLUSH);
            // Z_BUF_ERROR means inflate could make no progress; with the input used up, the data
            // stops before its end marker.
            if (code == Z_STREAM_END)
                finished_ = true;
            else if (code == Z_BUF_ERROR && input_ended_)
                return damaged(member_name_, QStringLiteral("its deflate data ends early"));
            else if (code != Z_OK)
                return inflate_failure(member_name_, code, stream_->msg);
        }
        const qint64 filled = qint64(wanted - stream_->avail_out);
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef *>(buffer), size_t(filled));
        if (filled == 0 && crc_ != expected_crc_)
            return damaged(member_name_, QStringLiteral("CRC-32 mismatch"));
        return filled;
    }

private:
    Status refill()
    {
        // Input that zlib has not consumed must stay, as another zip_fread would overwrite it.
        if (stream_->avail_in > 0 || input_ended_)
            return success();
        const zip_int64_t got = zip_fread(raw_.get(), input_.get(), zip_uint64_t(input_capacity_));
        if (got < 0)
            return member_read_failure(member_name_, zip_file_get_error(raw_.get()));
        // Only a read of 0 bytes marks the end; a short read does not.
        input_ended_ = got == 0;
        stream_->next_in = input_.get();
        stream_->avail_in = uInt(got);
        return success();
    }

    ZipFile raw_;
    InflateStream stream_;
    std::unique_ptr<Bytef[]> input_;
    qint64 input_capacity_;
    quint32 expected_crc_;
    QString member_name_;
    uLong crc_ = crc32_z(0, nullptr, 0);
    bool input_ended_ = false;
    bool finished_ = false;
};

} // namespace

Result<std::unique_ptr<MemberReader>> open_deflate_member_reader(zip_t *archive, zip_uint64_t index,
                                                                 const zip_stat_t &stat,
                                                                 const QString &member_name)
{
    // ZIP_FL_COMPRESSED gives the bytes as stored, so inflating and checking the CRC fall to the
    // reader.
    ZipFile raw(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!raw)
        return member_read_failure(member_name, zip_get_error(archive));
    InflateStream stream(new z_stream{});
    // A negative window size: raw deflate data, as ZIP members hold it.
    const int code = inflateInit2(stream.get(), -MAX_WBITS);
    if (code != Z_OK) {
        delete stream.release(); // inflateEnd is only for a stream that started
        return inflate_failure(member_name, code, nullptr);
    }
    // 1000 packed bytes get a buffer of 1000, and a large member gets 262144. The lower bound
    // keeps the buffer from being empty when the size is 0.
    const qint64 input_capacity = std::clamp<qint64>(qint64(stat.comp_size), 1, kLargestInputBuffer);
    return std::unique_ptr<MemberReader>(new DeflateMemberReader(
        std::move(raw), std::move(stream), input_capacity, stat.crc, member_name));
}
