// What the compiler's output asks of a C++ runtime, for a driver that has none.
// The driver makes objects with placement new in memory from the allocator
// seam. Classes with virtual destructors still carry a deleting destructor in
// their tables, which names operator delete; it gives the block back to the
// seam, which is where any such object came from. Abstract classes name
// __cxa_pure_virtual: reaching it means a broken object, so it stops the system
// with the driver's own bug-check code rather than run on.
#include "kernel.h"

#include "platform/platform.h"

#include <cstddef>

void operator delete(void* block) noexcept {
    if (block != nullptr) attrclient::platform::System().Free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

extern "C" void __cxa_pure_virtual() {
    constexpr ULONG kBugCheckPureVirtualCall = 0xA77D0001;
    KeBugCheckEx(kBugCheckPureVirtualCall, 0, 0, 0, 0);
    for (;;) {
    }
}
