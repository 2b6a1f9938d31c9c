#include "process_setup.h"

#include "core/speed_tricks.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>

namespace ozmarel {
namespace {

// A transparent huge page on x86-64, and the alignment madvise wants for one.
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

// The settings file's reading converts file names with the locale's encoding,
// which Qt takes from the C library once and keeps, and it starts before the
// QApplication that would set the user's locale. Setting it here, the way
// QApplication does, lets the reading see what it would see afterwards.
void use_the_users_locale()
{
    std::setlocale(LC_ALL, "");
}

// With TZ unset, the C library looks at /etc/localtime again (a stat) on every
// conversion of a time, and libzip converts the time of each member it is asked
// about: two system calls per member of an archive. Naming that same file in TZ
// makes the library read it once. A TZ the user set stays as it is.
void read_time_zone_once()
{
    ::setenv("TZ", ":/etc/localtime", 0);
}

// Reading a settings file of 100,000 records took 0.90 s instead of 0.95
// (medians of 15 alternating runs each, on a shared virtual machine), where
// every fresh page costs a fault of about 11 us: the heap now grows 32 MiB at a
// time (address space only), and that stretch is marked for transparent huge
// pages, so it comes in 2 MiB at a time where the kernel has them. Only the
// main heap grown by brk is marked: where the allocator is another one (a
// sanitizer's), nothing is.
void grow_heap_in_huge_pages()
{
    constexpr std::uintptr_t kGrowth = std::uintptr_t(32) << 20;
    ::mallopt(M_TOP_PAD, int(kGrowth));
    // A block this size comes from the heap (it is below the size the
    // allocator maps on its own), which grows by kGrowth for it unless its top
    // already had the room.
    void *block = std::malloc(64 << 10);
    const auto inside = reinterpret_cast<std::uintptr_t>(block);
    std::free(block);
    if (!inside)
        return;
    const auto top = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t from = (inside + kHugePage - 1) & ~(kHugePage - 1);
    if (inside < top && top - inside <= 2 * kGrowth && from < top)
        ::madvise(reinterpret_cast<void *>(from), top - from, MADV_HUGEPAGE); // advice only
}

} // namespace

void apply_process_setup()
{
    use_the_users_locale();
    read_time_zone_once();
    if (trick_on("heap-huge-pages"))
        grow_heap_in_huge_pages();
}

} // namespace ozmarel
