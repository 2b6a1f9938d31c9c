#include "archive/zip/zip_stored_reader.h"

#include "archive/zip/zip_stream_reader.h"

namespace ozmarel {

namespace {

class StoredMemberReader : public MemberReader {
public:
    StoredMemberReader(ZipFile raw, quint32 expected_crc, QString member_name)
        : raw_(std::move(raw)), expected_crc_(expected_crc), member_name_(std::move(member_name))
    {
    }

    Result<qint64> read(char *buffer, qint64 capacity) override
    {
        const zip_int64_t filled = zip_fread(raw_.get(), buffer, zip_uint64_t(capacity));
        if (filled < 0)
            return member_read_failure(member_name_, zip_file_get_error(raw_.get()));
        crc_ = update_crc32(crc_, buffer, filled);
        if (filled == 0 && crc_ != expected_crc_)
            return crc_mismatch(member_name_);
        return qint64(filled);
    }

private:
    ZipFile raw_;
    quint32 expected_crc_;
    QString member_name_;
    quint32 crc_ = 0;
};

} // namespace

Result<std::unique_ptr<MemberReader>> open_stored_member_reader(zip_t *archive, zip_uint64_t index,
                                                                const zip_stat_t &stat,
                                                                const QString &member_name)
{
    auto raw = open_raw_member(archive, index, member_name);
    if (!raw)
        return raw.failure();
    return std::unique_ptr<MemberReader>(new StoredMemberReader(std::move(raw.value()), stat.crc, member_name));
}

} // namespace ozmarel
