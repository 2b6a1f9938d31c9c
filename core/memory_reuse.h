#pragma once

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace ozmarel {

// A transparent huge page on x86-64, and the alignment madvise wants for one.
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

// Where the allocator puts a block of this size, found by making and freeing
// one; 0 when there is no memory.
inline std::uintptr_t where_a_block_lands(std::size_t size)
{
    void *block = std::malloc(size);
    const auto inside = reinterpret_cast<std::uintptr_t>(block);
    std::free(block);
    return inside;
}

// An extraction makes and frees a decoder of a few hundred KB for each member.
// With glibc's defaults that memory goes back to the system whenever the top of
// the heap is free beyond twice the largest block seen, and the next member
// takes it back page by page: on a virtual machine every fresh page costs a
// fault of about 11 us. Blocks under 1 MiB are served from the heap, and up to
// 8 MiB of freed heap stay for reuse.
inline void keep_freed_memory_for_reuse()
{
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

// Reading a ZIP directory of 12,000 entries faulted in about 1,000 fresh heap
// pages one by one, 11 ms before the first file could be written; the window's
// start-up about 500. The heap now grows 32 MiB at a time (address space only),
// and that stretch is marked for transparent huge pages, so it comes in 2 MiB
// at a time where the kernel has them. Only the main heap grown by brk is
// marked: where the allocator is another one (a sanitizer's), nothing is.
inline void grow_heap_in_huge_pages()
{
    constexpr std::uintptr_t kGrowth = std::uintptr_t(32) << 20;
    ::mallopt(M_TOP_PAD, int(kGrowth));
    // A block this size comes from the heap, which grows by kGrowth for it
    // unless its top already had the room.
    const std::uintptr_t inside = where_a_block_lands(512 << 10);
    if (!inside)
        return;
    const auto top = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t from = (inside + kHugePage - 1) & ~(kHugePage - 1);
    if (inside < top && top - inside <= 2 * kGrowth && from < top)
        ::madvise(reinterpret_cast<void *>(from), top - from, MADV_HUGEPAGE); // advice only
}

// The program's memory policy, both parts above. Call it first thing in main,
// before any thread starts.
inline void set_memory_policy()
{
    keep_freed_memory_for_reuse();
    grow_heap_in_huge_pages();
}

// glibc gives a thread that allocates a heap of its own: 64 MiB of address
// space, aligned to its size, made usable as it fills. The thread that reads
// the settings file faulted about 700 pages of it in one by one, half of the
// start-up's cost of 10,000 records; the first 32 MiB are now marked for
// transparent huge pages. Call it first thing in such a thread.
inline void thread_heap_in_huge_pages()
{
    constexpr std::size_t kMarked = std::size_t(32) << 20;
    const std::uintptr_t inside = where_a_block_lands(64 << 10);
    // Below the break it is the main heap: the thread got none of its own.
    if (!inside || inside < reinterpret_cast<std::uintptr_t>(::sbrk(0)))
        return;
    ::madvise(reinterpret_cast<void *>(inside & ~(kHugePage - 1)), kMarked, MADV_HUGEPAGE); // advice only
}

} // namespace ozmarel
