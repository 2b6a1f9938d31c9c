#pragma once

#include "core/result.h"

#include <QString>

#include <optional>

namespace ozmarel {

// Gives one archive member's decompressed bytes a buffer at a time.
class MemberReader {
public:
    virtual ~MemberReader() = default;

    // Fills at most capacity bytes: how many it filled, 0 once every byte has
    // been given and the member's checksum matched, or a Failure naming the member.
    virtual Result<qint64> read(char *buffer, qint64 capacity) = 0;

    // For a caller that checks the member's CRC-32 itself, as it writes the
    // bytes on a thread of its own: the value the archive records. From then
    // on read() leaves the check out. Called before the first read; empty for
    // a reader that can only check its own.
    virtual std::optional<quint32> leave_crc_check_to_caller() { return std::nullopt; }

    // Reads what is left of the member's stored bytes into memory, so that
    // read() no longer touches the archive and may run on another thread:
    // true once it did, false for a reader that cannot (its bytes are not
    // few enough, or its decoder is one that is never moved). Called before
    // the first read, on the thread that opened the reader.
    virtual Result<bool> detach_from_archive() { return false; }
    // A file of the extraction's own that holds every byte of the member,
    // checked already, which may be moved into place rather than copied:
    // empty for a reader that decodes. Once moved it is gone.
    virtual QString staged_file() const { return QString(); }
};

// "Member 'NAME'" as every member failure starts.
QString member_label(const QString &member_name);

// The name as a description shows it: a hostile archive's name of thousands of
// characters is cut in the middle so the status line stays readable.
QString shown_member_name(const QString &member_name);

// "Member 'NAME' is damaged (CAUSE)".
Failure damaged_member(const QString &member_name, const QString &cause);

// The next bytes of a member the archive declares declared_size bytes long,
// total of which were read before; adds what it read to total. 0 once every
// declared byte was given. More bytes than declared, or an end before them,
// is a failure naming the member.
Result<qint64> read_declared(MemberReader &reader, char *buffer, qint64 capacity, quint64 declared_size,
                             quint64 &total, const QString &member_name);

// The description for a decoder that could not get the memory it needs.
Failure out_of_memory(const QString &member_name);

} // namespace ozmarel
