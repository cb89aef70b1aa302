// The platform seam inside the driver. The engine and the bag code reach the
// system only for memory, which comes from the kernel's paged pool (every
// request runs at passive level). The user-mode entries of the table have no
// meaning in kernel mode; they fail as a missing facility would, so that a
// stray call is an error result rather than a jump through null.
#include "kernel.h"

#include "platform/platform.h"

namespace attrclient::platform {
namespace {

constexpr ULONG kPoolTag = 'vdtA';  // "Atdv" in a pool dump

void* PoolAllocate(std::size_t size) {
    // The pool refuses nothing of size 0 but gives no block either; callers
    // expect one.
    return ExAllocatePoolWithTag(PagedPool, size != 0 ? size : 1, kPoolTag);
}

void PoolFree(void* block) {
    if (block != nullptr) ExFreePoolWithTag(block, kPoolTag);
}

Handle NoCreateFile(const char16*, std::uint32_t, std::uint32_t, void*, std::uint32_t, std::uint32_t, Handle) {
    return InvalidHandle();
}
bool NoDeviceIoControl(Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*) {
    return false;
}
bool NoDuplicateHandle(Handle, Handle, Handle, Handle*, std::uint32_t, bool, std::uint32_t) { return false; }
bool NoCloseHandle(Handle) { return false; }
std::uint32_t NoLastError() { return kErrorInvalidFunction; }
void IgnoreLastError(std::uint32_t) {}
Handle NoCurrentProcess() { return InvalidHandle(); }
std::uint32_t NoRegisterTraceGuids(TraceControlCallback, void*, const ObjectIdentifier*, std::uint32_t,
                                   TraceGuidRegistration*, const char16*, const char16*, TraceHandle*) {
    return kErrorInvalidFunction;
}
std::uint32_t NoUnregisterTraceGuids(TraceHandle) { return kErrorInvalidFunction; }
TraceHandle NoTraceLogger(void*) { return 0; }
std::uint8_t NoTraceLevel(TraceHandle) { return 0; }
std::uint32_t NoTraceFlags(TraceHandle) { return 0; }
std::uint32_t NoTraceMessage(TraceHandle, std::uint32_t, const ObjectIdentifier*, std::uint16_t, const TracePiece*,
                             std::size_t) {
    return kErrorInvalidFunction;
}
std::uint32_t NoControlTrace(TraceHandle, const char16*, void*, std::uint32_t) { return kErrorInvalidFunction; }
std::int32_t NoRegOpenKey(RegistryKey, const char16*, std::uint32_t, std::uint32_t, RegistryKey*) {
    return kErrorFileNotFound;
}
std::int32_t NoRegQueryValue(RegistryKey, const char16*, std::uint32_t*, std::uint32_t*, void*, std::uint32_t*) {
    return kErrorFileNotFound;
}
std::int32_t NoRegCloseKey(RegistryKey) { return kErrorInvalidHandle; }

// Constant-initialised: the driver runs no static constructors.
constinit const SystemCalls kKernelCalls = {
    NoCreateFile,         NoDeviceIoControl, NoDuplicateHandle, NoCloseHandle,   NoLastError,
    IgnoreLastError,      NoCurrentProcess,  NoRegisterTraceGuids, NoUnregisterTraceGuids,
    NoTraceLogger,        NoTraceLevel,      NoTraceFlags,      NoTraceMessage,  NoControlTrace,
    NoRegOpenKey,         NoRegQueryValue,   NoRegCloseKey,     PoolAllocate,    PoolFree,
};

}  // namespace

constinit SystemCalls systemCalls = kKernelCalls;

const SystemCalls& DefaultSystem() { return kKernelCalls; }

}  // namespace attrclient::platform
