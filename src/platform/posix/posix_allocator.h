// The default allocator of the POSIX side: malloc, with per-thread caches
// of freed blocks of up to 64 KB in front of it, bounded together.
#pragma once

#include <cstddef>

namespace attrclient::platform::posix {

void* Allocate(std::size_t size);
void Free(void* block);

// What the caches hold: bytes leased by every thread and by the calling one
// for blocks of up to 64 KB, the mappings of larger blocks kept, and the
// bounds of each. All zero where blocks are plain malloc blocks.
struct CacheUse {
    std::size_t process = 0;
    std::size_t thisThread = 0;
    std::size_t processBound = 0;
    std::size_t threadBound = 0;
    std::size_t large = 0;
    std::size_t largeBound = 0;
};
CacheUse CachedBytes();

}  // namespace attrclient::platform::posix
