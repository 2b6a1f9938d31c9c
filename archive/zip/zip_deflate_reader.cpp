#include "archive/zip/zip_deflate_reader.h"

#include "archive/zip/zip_stream_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace ozmarel {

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

Failure inflate_failure(const QString &member_name, int code, const char *message)
{
    if (code == Z_MEM_ERROR)
        return out_of_memory(member_name);
    return damaged_member(member_name, message ? QStringLiteral("invalid deflate data: %1").arg(QString::fromLatin1(message))
                                               : QStringLiteral("invalid deflate data"));
}

class DeflateMemberReader : public ZipCodecReader<z_stream, InflateEnder> {
public:
    using ZipCodecReader::ZipCodecReader;

private:
    Result<bool> decode(bool input_ended) override
    {
        const int code = inflate(stream(), Z_NO_FLUSH);
        if (code == Z_STREAM_END)
            return true;
        if (code == Z_BUF_ERROR && input_ended)
            return damaged_member(member_name(), QStringLiteral("its deflate data ends early"));
        if (code != Z_OK)
            return inflate_failure(member_name(), code, stream()->msg);
        return false;
    }
};

} // namespace

Result<std::unique_ptr<MemberReader>> open_deflate_member_reader(zip_t *archive, zip_uint64_t index,
                                                                 const zip_stat_t &stat,
                                                                 const QString &member_name)
{
    auto raw = open_raw_member(archive, index, member_name);
    if (!raw)
        return raw.failure();
    InflateStream stream(new z_stream{});
    // A negative window size: raw deflate data, as ZIP members hold it.
    const int code = inflateInit2(stream.get(), -MAX_WBITS);
    if (code != Z_OK) {
        delete stream.release(); // inflateEnd is only for a stream that started
        return inflate_failure(member_name, code, nullptr);
    }
    const qint64 input_capacity = std::clamp<qint64>(qint64(stat.comp_size), 1, kLargestInputBuffer);
    return std::unique_ptr<MemberReader>(new DeflateMemberReader(
        std::move(raw.value()), std::move(stream), input_capacity, stat.crc, member_name));
}

} // namespace ozmarel
