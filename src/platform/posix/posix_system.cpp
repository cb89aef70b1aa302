// The POSIX stand-in for the system: handles are file descriptors.
#include "platform/posix/posix_allocator.h"
#include "platform/posix/posix_parts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace attrclient::platform {
namespace {

int DescriptorOf(Handle handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

// The pseudo handle of the current process, as on Windows.
Handle CurrentProcess() { return InvalidHandle(); }

// Keeps DescriptorOf from truncating: a larger value would be cut to 32 bits and could name an
// unrelated descriptor. Zero passes, being a valid descriptor.
bool IsDescriptorHandle(Handle handle) {
    auto value = reinterpret_cast<std::intptr_t>(handle);
    return value >= 0 && value <= INT32_MAX;
}

bool PosixDuplicateHandle(Handle sourceProcess, Handle source, Handle targetProcess, Handle* target,
                          std::uint32_t /*access*/, bool inherit, std::uint32_t options) {
    // Copies within this process and with the same access alone, because a duplicated descriptor
    // shares the open file description and so its access mode.
    if (sourceProcess != CurrentProcess() || targetProcess != CurrentProcess() || target == nullptr ||
        (options & kDuplicateSameAccess) == 0 || !IsDescriptorHandle(source)) {
        posix::SetLastError(source == nullptr || !IsDescriptorHandle(source) ? kErrorInvalidHandle
                                                                             : kErrorInvalidParameter);
        return false;
    }
    // The CLOEXEC form closes the copy on exec, which is how a handle that is not inheritable is
    // expressed here.
    int copy = fcntl(DescriptorOf(source), inherit ? F_DUPFD : F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        posix::SetLastError(errno == EBADF ? kErrorInvalidHandle : posix::ErrorFromErrno(errno));
        return false;
    }
    *target = reinterpret_cast<Handle>(static_cast<std::intptr_t>(copy));
    return true;
}

bool PosixCloseHandle(Handle handle) {
    if (!IsDescriptorHandle(handle)) {
        posix::SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Has to precede close: once the number is free, another thread's open may receive it, and
    // this call would then act on the new handle.
    posix::ForgetDeviceHandle(handle);
    if (close(DescriptorOf(handle)) != 0) {
        posix::SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

// Filled by position, so the order must follow the members of SystemCalls. The compiler won't
// catch every swap: UnregisterTraceGuids and GetTraceEnableFlags have the same signature.
constexpr SystemCalls kRealCalls = {
    posix::CreateFileW,
    posix::DeviceIoControl,
    PosixDuplicateHandle,
    PosixCloseHandle,
    posix::GetLastError,
    posix::SetLastError,
    CurrentProcess,
    posix::RegisterTraceGuidsW,
    posix::UnregisterTraceGuids,
    posix::GetTraceLoggerHandle,
    posix::GetTraceEnableLevel,
    posix::GetTraceEnableFlags,
    posix::TraceMessage,
    posix::ControlTraceW,
    posix::RegOpenKeyExW,
    posix::RegQueryValueExW,
    posix::RegCloseKey,
    posix::Allocate,
    posix::Free,
};

}  // namespace

constinit SystemCalls systemCalls = kRealCalls;

const SystemCalls& DefaultSystem() { return kRealCalls; }

void* ModuleHandle() {
    // Looks up the address of this very function, so the result is the load base of whichever
    // module contains this code, shared library or executable.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleHandle), &info) != 0) return info.dli_fbase;
    return nullptr;
}

}  // namespace attrclient::platform
