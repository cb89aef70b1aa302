// Handles of the POSIX stand-in: file descriptors, and the pseudo handle of
// the current process. Closing here knows nothing of devices; the client's
// table forgets a device's state before it closes (posix_system.cpp).
#include "platform/posix/posix_parts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace attrclient::platform::posix {
namespace {

int DescriptorOf(Handle handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace

Handle CurrentProcess() { return InvalidHandle(); }

bool IsDescriptorHandle(Handle handle) {
    auto value = reinterpret_cast<std::intptr_t>(handle);
    return value >= 0 && value <= INT32_MAX;
}

bool DuplicateHandle(Handle sourceProcess, Handle source, Handle targetProcess, Handle* target,
                     std::uint32_t /*access*/, bool inherit, std::uint32_t options) {
    if (sourceProcess != CurrentProcess() || targetProcess != CurrentProcess() || target == nullptr ||
        (options & kDuplicateSameAccess) == 0 || !IsDescriptorHandle(source)) {
        SetLastError(source == nullptr || !IsDescriptorHandle(source) ? kErrorInvalidHandle
                                                                      : kErrorInvalidParameter);
        return false;
    }
    int copy = fcntl(DescriptorOf(source), inherit ? F_DUPFD : F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        SetLastError(errno == EBADF ? kErrorInvalidHandle : ErrorFromErrno(errno));
        return false;
    }
    *target = reinterpret_cast<Handle>(static_cast<std::intptr_t>(copy));
    return true;
}

bool CloseDescriptor(Handle handle) {
    if (!IsDescriptorHandle(handle) || close(DescriptorOf(handle)) != 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

}  // namespace attrclient::platform::posix

namespace attrclient::platform {

void* ModuleHandle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleHandle), &info) != 0) return info.dli_fbase;
    return nullptr;
}

}  // namespace attrclient::platform
