// The POSIX stand-in for the system as a driver module sees it: memory, last
// errors, descriptors and tracing. A driver opens no device and reads no
// registry, so those entries refuse as the system does for what is not there,
// and the module carries neither the device stand-ins (the socket device, the
// module loader) nor the emulated registry.
#include "platform/posix/posix_allocator.h"
#include "platform/posix/posix_parts.h"

namespace attrclient::platform {
namespace {

constexpr std::int32_t kNoSuchKey = static_cast<std::int32_t>(kErrorFileNotFound);

Handle NoDeviceToOpen(const char16*, std::uint32_t, std::uint32_t, void*, std::uint32_t, std::uint32_t, Handle) {
    posix::SetLastError(kErrorFileNotFound);
    return InvalidHandle();
}

bool NoDeviceToControl(Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                       std::uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    posix::SetLastError(kErrorInvalidHandle);
    return false;
}

std::int32_t NoKeyToOpen(RegistryKey, const char16*, std::uint32_t, std::uint32_t, RegistryKey*) {
    return kNoSuchKey;
}

std::int32_t NoKeyToQuery(RegistryKey, const char16*, std::uint32_t*, std::uint32_t*, void*, std::uint32_t*) {
    return static_cast<std::int32_t>(kErrorInvalidHandle);
}

std::int32_t NoKeyToClose(RegistryKey) { return static_cast<std::int32_t>(kErrorInvalidHandle); }

constexpr SystemCalls kRealCalls = {
    NoDeviceToOpen,
    NoDeviceToControl,
    posix::DuplicateHandle,
    posix::CloseDescriptor,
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
    NoKeyToOpen,
    NoKeyToQuery,
    NoKeyToClose,
    posix::Allocate,
    posix::Free,
};

}  // namespace

constinit SystemCalls systemCalls = kRealCalls;

const SystemCalls& DefaultSystem() { return kRealCalls; }

}  // namespace attrclient::platform
