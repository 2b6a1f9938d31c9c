#include "archive/member_crc.h"

#include "archive/member_reader.h"

#include <isa-l/crc.h>

namespace ozmarel {

void MemberCrc::add(const char *bytes, qint64 count)
{
    if (checked_)
        value_ = crc32_gzip_refl(value_, reinterpret_cast<const unsigned char *>(bytes), uint64_t(count));
}

Failure crc_mismatch(const QString &member_name)
{
    return damaged_member(member_name, QStringLiteral("CRC-32 mismatch"));
}

} // namespace ozmarel
