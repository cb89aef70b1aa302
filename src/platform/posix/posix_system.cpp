// The POSIX stand-in for the system as the client library sees it: the parts
// every program on the seam has, and the client's own, its attribute device
// (a socket or the driver module it loads) and the emulated registry.
#include "platform/posix/posix_allocator.h"
#include "platform/posix/posix_device.h"
#include "platform/posix/posix_parts.h"
#include "platform/posix/posix_registry.h"

namespace attrclient::platform {
namespace {

bool CloseDeviceOrDescriptor(Handle handle) {
    if (posix::IsDescriptorHandle(handle)) posix::ForgetDeviceHandle(handle);
    return posix::CloseDescriptor(handle);
}

constexpr SystemCalls kRealCalls = {
    posix::CreateFileW,
    posix::DeviceIoControl,
    posix::DuplicateHandle,
    CloseDeviceOrDescriptor,
    posix::GetLastError,
    posix::SetLastError,
    posix::CurrentProcess,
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

}  // namespace attrclient::platform
