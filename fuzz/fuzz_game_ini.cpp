// Arbitrary bytes as Fallout.ini. Setting a key must read back as the value
// set, setting it again must change nothing, and removing a key that was not
// there before gives back the text as it was.
#include "fuzz_check.h"
#include "app/process_setup.h"
#include "game/game_ini.h"

#include <cstdint>

using namespace ozmarel;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apply_process_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(bytes), int(size));
    for (const QByteArray &key : {QByteArray("bInvalidateOlderFiles"), QByteArray("bFull Screen")}) {
        const QByteArray set = ini_with_value(text, "Archive", key, "Ozmarel - Invalidation.bsa, x");
        fuzz_expect(ini_value(set, "archive", key) == QByteArray("Ozmarel - Invalidation.bsa, x"),
                    QStringLiteral("a value set does not read back"));
        fuzz_expect(ini_with_value(set, "ARCHIVE", key, "Ozmarel - Invalidation.bsa, x") == set,
                    QStringLiteral("setting the same value again changed the text"));
        if (!ini_value(text, "Archive", key) && ini_has_section(text, "Archive") && text.endsWith('\n'))
            fuzz_expect(ini_without_key(set, "Archive", key) == text,
                        QStringLiteral("removing an added key did not give back the text"));
    }
    return 0;
}
