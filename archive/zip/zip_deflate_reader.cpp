#include "archive/zip/zip_deflate_reader.h"

#include "archive/zip/zip_stream_reader.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace ozmarel {

namespace {


using InflateState = std::unique_ptr<inflate_state>;

QString inflate_error(int code)
{
    switch (code) {
    case ISAL_INVALID_BLOCK: return QStringLiteral("invalid deflate data: invalid block");
    case ISAL_INVALID_SYMBOL: return QStringLiteral("invalid deflate data: invalid code");
    case ISAL_INVALID_LOOKBACK: return QStringLiteral("invalid deflate data: invalid distance too far back");
    default: return QStringLiteral("invalid deflate data");
    }
}

// ISA-L's inflate: several times faster than zlib's on the same data, with the
// same streaming interface of next_in/avail_in and next_out/avail_out.
class DeflateMemberReader : public ZipCodecReader<inflate_state, std::default_delete<inflate_state>> {
public:
    using ZipCodecReader::ZipCodecReader;

private:
    Result<bool> decode(bool input_ended) override
    {
        const auto room = stream()->avail_out;
        const int code = isal_inflate(stream());
        if (code != ISAL_DECOMP_OK)
            return damaged_member(member_name(), inflate_error(code));
        if (stream()->block_state == ISAL_BLOCK_FINISH)
            return true;
        // Without input left, a call that gave no byte will never give one.
        if (input_ended && stream()->avail_in == 0 && stream()->avail_out == room)
            return damaged_member(member_name(), QStringLiteral("its deflate data ends early"));
        return false;
    }
};

} // namespace

Result<std::unique_ptr<MemberReader>> open_deflate_member_reader(ZipFile raw, const zip_stat_t &stat,
                                                                 const QString &member_name)
{
    InflateState state(new (std::nothrow) inflate_state);
    if (!state)
        return out_of_memory(member_name);
    isal_inflate_init(state.get()); // raw deflate data, as ZIP members hold it
    const qint64 input_capacity = std::clamp<qint64>(qint64(stat.comp_size), 1, kLargestInputBuffer);
    auto reader = std::make_unique<DeflateMemberReader>(std::move(raw), std::move(state), input_capacity,
                                                        stat.crc, member_name);
    // An inflater's state is small: only deflate members may go to another thread.
    reader->allow_detaching(stat.comp_size);
    return std::unique_ptr<MemberReader>(std::move(reader));
}

} // namespace ozmarel
