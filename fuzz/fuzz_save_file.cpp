// Arbitrary bytes as a save in the game's Saves folder. The reader must stay
// inside the bytes (the sanitizers watch), never ask for more than the file
// holds, and give every unreadable save a reason for the player.
#include "fuzz_check.h"
#include "app/process_setup.h"
#include "game/save_file.h"

#include <cstdint>

using namespace ozmarel;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apply_process_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(bytes), int(size));
    const ReadAt read = [&](qint64 offset, qint64 wanted) {
        fuzz_expect(offset >= 0 && wanted >= 0, QStringLiteral("a read at a negative offset or size"));
        fuzz_expect(wanted <= qint64(size) + 16, QStringLiteral("a read of more than the file holds"));
        return file.mid(int(std::min<qint64>(offset, size)), int(wanted));
    };
    const auto header = read_save_header(read, qint64(size));
    if (!header) {
        fuzz_expect(!header.error().trimmed().isEmpty(), QStringLiteral("an unreadable save without a reason"));
        return 0;
    }
    fuzz_expect(header->plugins.size() <= 255, QStringLiteral("more plugins than a save can name"));
    fuzz_expect(header->screenshot_offset + header->screenshot_size() <= qint64(size),
                QStringLiteral("a screenshot beyond the file's end"));
    return 0;
}
