// Arbitrary bytes as a basis and an Octodiff patch: the first byte pair gives
// the basis's length, the rest is the patch. The applier must stay inside
// both (the sanitizers watch), never make more than it is allowed, and
// succeed only with the very result the patch's hash names.
#include "fuzz_check.h"
#include "app/process_setup.h"
#include "modlist/octodiff.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>

using namespace ozmarel;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apply_process_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 2)
        return 0;
    const int basis_length = std::min<int>(bytes[0] | bytes[1] << 8, int(size) - 2);
    const QByteArray basis(reinterpret_cast<const char *>(bytes) + 2, basis_length);
    const QByteArray delta(reinterpret_cast<const char *>(bytes) + 2 + basis_length, int(size) - 2 - basis_length);
    constexpr qint64 kLimit = 1 << 20;
    const auto result = apply_octodiff(basis, delta, kLimit);
    if (!result)
        return 0;
    fuzz_expect(result->size() <= kLimit, QStringLiteral("a result past its limit"));
    fuzz_expect(delta.mid(19, 20) == QCryptographicHash::hash(result.value(), QCryptographicHash::Sha1),
                QStringLiteral("a result whose hash is not the patch's"));
    return 0;
}
