#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ozmarel {

// What the program reads from a Windows executable or DLL (a PE file): whether
// it may use 4 GB of memory, and the version its resources give. These files
// come from the internet: every offset is checked against the file's size.
struct PeFacts {
    // Bit 0x20 of the file header's Characteristics, which the usual 4 GB patcher sets.
    bool large_address_aware = false;
    // The FileVersion text of the version resource as it stands ("6.3.4"), or
    // the fixed file version as "a.b.c.d" when there is no text; nothing when
    // the file has no version resource.
    std::optional<QString> file_version;
    // Why the version could not be read, when the resources are damaged; the
    // header's facts still hold.
    QString version_problem;
};

// Fails when the bytes are not a PE file or its headers lie outside them.
Result<PeFacts> read_pe_facts(const char *bytes, qint64 size);

// The same for a file on disk; the failure names the file.
Result<PeFacts> read_pe_file(const QString &path);

} // namespace ozmarel
