#include "archive/zip/zip_stream_reader.h"

namespace ozmarel {

Result<ZipFile> open_raw_member(zip_t *archive, zip_uint64_t index, const QString &member_name)
{
    ZipFile raw(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!raw)
        return member_read_failure(member_name, zip_get_error(archive));
    return raw;
}

ZipStreamReader::ZipStreamReader(ZipFile raw, qint64 input_capacity, quint32 expected_crc, QString member_name)
    : raw_(std::move(raw)), input_(new uint8_t[size_t(input_capacity)]), input_capacity_(input_capacity),
      crc_(expected_crc), member_name_(std::move(member_name))
{
}

Result<qint64> ZipStreamReader::read(char *buffer, qint64 capacity)
{
    set_output(buffer, capacity);
    while (output_room() > 0 && !finished_) {
        const Status refilled = refill();
        if (!refilled)
            return refilled.failure();
        // Called even without input left: the decoder may still hold output.
        const auto ended = decode(input_ended_);
        if (!ended)
            return ended.failure();
        finished_ = ended.value();
    }
    const qint64 filled = capacity - output_room();
    crc_.add(buffer, filled);
    if (filled == 0 && !crc_.matches())
        return crc_mismatch(member_name_);
    return filled;
}

Result<bool> ZipStreamReader::detach_from_archive()
{
    if (!detachable_size_ || *detachable_size_ > quint64(input_capacity_) || !raw_)
        return false;
    qint64 filled = 0;
    while (filled < input_capacity_) {
        const zip_int64_t got = zip_fread(raw_.get(), input_.get() + filled, zip_uint64_t(input_capacity_ - filled));
        if (got < 0)
            return member_read_failure(member_name_, zip_file_get_error(raw_.get()));
        if (got == 0)
            break;
        filled += got;
    }
    // The archive's window holds no more than the recorded size; fewer bytes
    // leave the decoder short of its end, which it reports.
    raw_.reset();
    input_ended_ = true;
    set_input(input_.get(), filled);
    return true;
}

Status ZipStreamReader::refill()
{
    if (input_left() > 0 || input_ended_)
        return success();
    const zip_int64_t got = zip_fread(raw_.get(), input_.get(), zip_uint64_t(input_capacity_));
    if (got < 0)
        return member_read_failure(member_name_, zip_file_get_error(raw_.get()));
    input_ended_ = got == 0;
    set_input(input_.get(), got);
    return success();
}

} // namespace ozmarel
