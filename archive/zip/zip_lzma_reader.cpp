/*
 * Decodes LZMA members with liblzma's raw decoder. Opening one follows a fixed order: read_exactly
 * consumes the header in front of the data, decoder_options turns it into settings, and
 * start_decoder prepares the stream. The reader then owns the stream and the raw member, which by
 * now stands at its first compressed byte. When a step fails, its failure is returned and the
 * owning pointers release what was made so far.
 */
#include "archive/zip/zip_lzma_reader.h"

#include "archive/zip/zip_stream_reader.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>

namespace ozmarel {

namespace {

// The LZMA header of a ZIP member: LZMA SDK version (2 bytes), properties
// size (2 bytes, always 5), then the properties themselves.
constexpr int kHeaderSize = 9;
// A header may ask for any dictionary up to 4 GiB; beyond this we refuse rather
// than let one member take the machine's memory.
constexpr quint64 kLargestDictionary = quint64(256) << 20;

struct LzmaStreamEnder {
    void operator()(lzma_stream *stream) const
    {
        // lzma_end frees the decoder's inner memory but not the struct itself, which came from
        // new.
        lzma_end(stream);
        delete stream;
    }
};
using LzmaStream = std::unique_ptr<lzma_stream, LzmaStreamEnder>;

// lzma_properties_decode allocates the options with malloc (no custom allocator).
struct MallocFreer {
    void operator()(void *block) const { std::free(block); }
};
using LzmaOptions = std::unique_ptr<lzma_options_lzma, MallocFreer>;

Failure decoder_failure(const QString &member_name, lzma_ret code)
{
    switch (code) {
    case LZMA_MEM_ERROR:
        return out_of_memory(member_name);
    // liblzma reports this when calls in a row make no progress, so decode needs no check of its
    // own for data that stops early.
    case LZMA_BUF_ERROR:
        return damaged_member(member_name, QStringLiteral("its LZMA data ends early"));
    case LZMA_DATA_ERROR:
        return damaged_member(member_name, QStringLiteral("invalid LZMA data"));
    default:
        return damaged_member(member_name, QStringLiteral("LZMA decoder error %1").arg(int(code)));
    }
}

class LzmaMemberReader : public ZipCodecReader<lzma_stream, LzmaStreamEnder> {
public:
    using ZipCodecReader::ZipCodecReader;

private:
    Result<bool> decode(bool input_ended) override
    {
        // LZMA_FINISH tells liblzma that no input will follow; once it has been passed, later
        // calls must pass it too.
        const lzma_ret code = lzma_code(stream(), input_ended ? LZMA_FINISH : LZMA_RUN);
        if (code == LZMA_STREAM_END)
            return true;
        if (code != LZMA_OK)
            return decoder_failure(member_name(), code);
        return false;
    }
};

Status read_exactly(zip_file_t *file, uint8_t *into, qint64 count, const QString &member_name)
{
    // zip_fread may give fewer bytes than asked for, so reading goes on until all have come; 0
    // means the member ended first.
    while (count > 0) {
        const zip_int64_t got = zip_fread(file, into, zip_uint64_t(count));
        if (got < 0)
            return member_read_failure(member_name, zip_file_get_error(file));
        if (got == 0)
            return damaged_member(member_name, QStringLiteral("its LZMA header is cut short"));
        into += got;
        count -= got;
    }
    return success();
}

// The decoder options from the member's header. The dictionary never needs to
// be larger than the member itself, so a small member gets a small one.
Result<LzmaOptions> decoder_options(const uint8_t (&header)[kHeaderSize], quint64 uncompressed_size,
                                    const QString &member_name)
{
    // The properties size is stored low byte first, so 5 appears as the bytes 5 and 0.
    if (header[2] != 5 || header[3] != 0)
        return damaged_member(member_name, QStringLiteral("unexpected LZMA header"));
    lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, header + 4, 5) != LZMA_OK)
        return damaged_member(member_name, QStringLiteral("invalid LZMA properties"));
    // Takes ownership only after the decoding succeeded and filter.options points to an allocated
    // block.
    LzmaOptions options(static_cast<lzma_options_lzma *>(filter.options));
    // With a header asking for 64 MiB, a member of 10,000 bytes gets a dictionary of 10,000 and
    // one of 100 bytes gets liblzma's minimum of 4096.
    const quint64 dictionary =
        std::min<quint64>(options->dict_size, std::max<quint64>(uncompressed_size, LZMA_DICT_SIZE_MIN));
    // Checked after the shrinking, so a small member passes even when its header asks for 4 GiB.
    // The size in the message is rounded up: one byte over the limit shows as 257 MiB, not 256.
    if (dictionary > kLargestDictionary)
        return Failure{member_label(member_name)
                       + QStringLiteral(" needs an LZMA dictionary of %1 MiB; at most %2 MiB is allowed")
                             .arg((dictionary + (1u << 20) - 1) >> 20)
                             .arg(kLargestDictionary >> 20)};
    options->dict_size = uint32_t(dictionary);
    // The data may or may not carry an end marker. The size set below lets the decoder recognise
    // the end without one.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, uncompressed_size);
    return options;
}

Result<LzmaStream> start_decoder(lzma_options_lzma *options, const QString &member_name)
{
    LzmaStream stream(new lzma_stream(LZMA_STREAM_INIT));
    // The entry with LZMA_VLI_UNKNOWN ends the list. The options are needed only while the decoder
    // is being set up, so the caller may free them afterwards.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret code = lzma_raw_decoder(stream.get(), filters);
    if (code != LZMA_OK)
        return decoder_failure(member_name, code);
    return stream;
}

} // namespace

Result<std::unique_ptr<MemberReader>> open_lzma_member_reader(ZipFile raw, const zip_stat_t &stat,
                                                              const QString &member_name)
{
    uint8_t header[kHeaderSize];
    const Status header_read = read_exactly(raw.get(), header, kHeaderSize, member_name);
    if (!header_read)
        return header_read.failure();
    auto options = decoder_options(header, stat.size, member_name);
    if (!options)
        return options.failure();
    auto stream = start_decoder(options->get(), member_name);
    if (!stream)
        return stream.failure();
    // The header is already consumed, so a member of 509 packed bytes needs a buffer of 500. The
    // lower bound of 1 avoids an empty buffer when nothing follows the header.
    const qint64 input_capacity =
        std::clamp<qint64>(qint64(stat.comp_size) - kHeaderSize, 1, kLargestInputBuffer);
    return std::unique_ptr<MemberReader>(new LzmaMemberReader(
        std::move(raw), std::move(stream.value()), input_capacity, stat.crc, member_name));
}

} // namespace ozmarel
