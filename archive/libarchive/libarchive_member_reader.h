#pragma once

#include "archive/member_reader.h"

#include <QByteArray>

#include <memory>
#include <optional>

struct archive;

namespace ozmarel {

// The data of the entry libarchive's reader stands at, read until libarchive
// reports its end; any error it reports fails the read, naming the member.
// expected_crc is checked after the last byte: libarchive 3.6 checks the CRC-32
// of every entry it decodes, but not of a RAR entry kept without compression.
std::unique_ptr<MemberReader> open_libarchive_member(struct archive *reader, const QString &member_name,
                                                     std::optional<quint32> expected_crc);

// A member whose bytes are known already: a symbolic link's target text.
std::unique_ptr<MemberReader> open_bytes_member(const QByteArray &bytes);

} // namespace ozmarel
