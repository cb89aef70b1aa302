// The default allocator of the POSIX side: malloc, with per-thread caches
// of freed blocks of up to 64 KB in front of it, bounded together.
#pragma once

#include <cstddef>

namespace attrclient::platform::posix {

void* Allocate(std::size_t size);
void Free(void* block);

// What the caches hold: leased bytes of every thread and of the calling one,
// and the bounds of both. All zero where blocks are plain malloc blocks.
struct CacheUse {
    std::size_t process = 0;
    std::size_t thisThread = 0;
    std::size_t processBound = 0;
    std::size_t threadBound = 0;
};
CacheUse CachedBytes();

}  // namespace attrclient::platform::posix
