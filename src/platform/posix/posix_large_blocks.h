// Blocks larger than the allocator's medium classes: each a mapping of its
// own, the last few freed kept for the next, up to a bound for the process.
#pragma once

#include <cstddef>

namespace attrclient::platform::posix {

// A mapping of at least `bytes`, readable and writable; null when none can be
// had. `*mapped` is its size, which UnmapLargeBlock needs back.
void* MapLargeBlock(std::size_t bytes, std::size_t* mapped);
void UnmapLargeBlock(void* base, std::size_t mapped);

// A mapping of at least `bytes` of its own, never kept when unmapped.
void* MapBlock(std::size_t bytes, std::size_t* mapped);
void UnmapBlock(void* base, std::size_t mapped);

// The bytes of mappings kept for reuse, and their bound.
std::size_t LargeBlocksKept();
std::size_t LargeBlocksBound();

}  // namespace attrclient::platform::posix
