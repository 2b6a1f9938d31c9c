// Arbitrary bytes as a Windows program or DLL from a mod archive. The reader
// must stay inside the bytes (the sanitizers watch), and every refusal and
// every damaged version resource must come with words for the player.
#include "fuzz_check.h"
#include "app/process_setup.h"
#include "game/pe_file.h"

#include <cstdint>

using namespace ozmarel;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apply_process_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const auto facts = read_pe_facts(reinterpret_cast<const char *>(bytes), qint64(size));
    if (!facts) {
        fuzz_expect(!facts.error().trimmed().isEmpty(), QStringLiteral("a refusal without a description"));
        return 0;
    }
    fuzz_expect(!(facts->file_version && !facts->version_problem.isEmpty()),
                QStringLiteral("a version read from a damaged resource"));
    if (facts->file_version)
        fuzz_expect(qint64(facts->file_version->size()) <= qint64(size), QStringLiteral("a version longer than the file"));
    return 0;
}
