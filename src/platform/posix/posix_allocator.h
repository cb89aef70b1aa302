// The default allocator of the POSIX side: malloc, with a per-thread cache
// of freed blocks of up to 64 KB in front of it.
#pragma once

#include <cstddef>

namespace attrclient::platform::posix {

void* Allocate(std::size_t size);
void Free(void* block);

}  // namespace attrclient::platform::posix
