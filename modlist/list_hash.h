#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ozmarel {

// The hash a list names every file by: xxHash64 with seed 0 over its bytes.
// Lists write it as the 8 bytes of the value, least significant first, in
// base64 (12 characters ending in '=').
quint64 list_hash(const QByteArray &bytes);

// The hash of the file at path, read a buffer at a time; a failure naming it
// when it cannot be read.
Result<quint64> list_hash_of_file(const QString &path);

// A hash as a list writes it, and back; nothing for text that is not one.
QString list_hash_text(quint64 hash);
std::optional<quint64> parse_list_hash(const QString &text);

// xxHash64 fed a piece at a time, for files built as a stream.
class ListHasher {
public:
    ListHasher();
    ~ListHasher();
    ListHasher(const ListHasher &) = delete;
    ListHasher &operator=(const ListHasher &) = delete;
    void add(const char *bytes, qint64 count);
    quint64 value() const;

private:
    void *state_;
};

} // namespace ozmarel
