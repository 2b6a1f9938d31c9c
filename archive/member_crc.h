#pragma once

#include "core/result.h"

#include <QString>

namespace ozmarel {

// The CRC-32 of a member's bytes as they go by, against the one the archive
// records; computed by ISA-L, several times faster than zlib's.
class MemberCrc {
public:
    explicit MemberCrc(quint32 expected) : expected_(expected) {}

    void add(const char *bytes, qint64 count);
    bool matches() const { return !checked_ || value_ == expected_; }

    // From now on the bytes are checked elsewhere, against the value given:
    // add() skips them and matches() holds.
    quint32 leave_to_caller()
    {
        checked_ = false;
        return expected_;
    }

private:
    quint32 expected_;
    quint32 value_ = 0;
    bool checked_ = true;
};

// "Member 'NAME' is damaged (CRC-32 mismatch)".
Failure crc_mismatch(const QString &member_name);

} // namespace ozmarel
