// The default allocator of the POSIX side: malloc, with a small per-thread
// cache of freed small blocks in front of it.
#pragma once

#include <cstddef>

namespace attrclient::platform::posix {

void* Allocate(std::size_t size);
void Free(void* block);

}  // namespace attrclient::platform::posix
