// Arbitrary bytes as a BSA archive in Data. The reader of its names must stay
// inside the bytes (the sanitizers watch), refuse with words for the player,
// and never find more names than the bytes can hold.
#include "fuzz_check.h"
#include "app/process_setup.h"
#include "game/bsa_reader.h"

#include <QByteArray>

#include <cstdint>

using namespace ozmarel;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apply_process_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // A copy of its own, so that a read past the end meets the sanitizer, not a NUL.
    const QByteArray input(reinterpret_cast<const char *>(bytes), int(size));
    const auto names = read_bsa_names(input, QStringLiteral("fuzzed.bsa"));
    if (!names) {
        fuzz_expect(names.error().startsWith(QStringLiteral("fuzzed.bsa ")),
                    QStringLiteral("a refusal that does not name the archive"));
        return 0;
    }
    fuzz_expect(names->version == 103 || names->version == 104, QStringLiteral("a version New Vegas cannot read"));
    const auto length = bsa_names_length(input, QStringLiteral("fuzzed.bsa"));
    fuzz_expect(length && length.value() <= qint64(size), QStringLiteral("names read from past the end"));
    // Each name takes a record of 16 bytes and a NUL at least.
    fuzz_expect(qint64(names->files.size()) * 17 <= qint64(size), QStringLiteral("more names than the bytes hold"));
    return 0;
}
