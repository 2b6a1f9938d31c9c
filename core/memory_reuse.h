#pragma once

#include <malloc.h>

namespace ozmarel {

// An extraction makes and frees a decoder of a few hundred KB for each member.
// With glibc's defaults that memory goes back to the system whenever the top of
// the heap is free beyond twice the largest block seen, and the next member
// takes it back page by page: on a virtual machine every fresh page costs a
// fault of about 11 us. Blocks under 1 MiB are served from the heap, and up to
// 8 MiB of freed heap stay for reuse. Call it first thing in main.
inline void keep_freed_memory_for_reuse()
{
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

} // namespace ozmarel
