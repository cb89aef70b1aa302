// The real Win32 functions behind the seam.
#include "platform/platform.h"

#include <windows.h>
#include <evntrace.h>

#include <cstddef>
#include <cstdlib>

// Supplied by the linker and placed at the module's base, so its address serves as the module
// handle without a lookup by name.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace attrclient::platform {
namespace {

// The path goes through without a cast, so char16 has to be wchar_t in this build.
Handle Win32CreateFile(const char16* path, std::uint32_t access, std::uint32_t share, void* security,
                       std::uint32_t disposition, std::uint32_t flags, Handle templateFile) {
    return ::CreateFileW(path, access, share, static_cast<LPSECURITY_ATTRIBUTES>(security), disposition,
                         flags, templateFile);
}

bool Win32DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize,
                          void* out, std::uint32_t outSize, std::uint32_t* returned) {
    // A local count, because DeviceIoControl requires a place for it when no OVERLAPPED is given,
    // while callers here may pass null. On failure the caller still gets the count, 0 unless the
    // call set it.
    DWORD bytes = 0;
    BOOL ok = ::DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr);
    if (returned != nullptr) *returned = bytes;
    return ok != FALSE;
}

bool Win32DuplicateHandle(Handle sourceProcess, Handle source, Handle targetProcess, Handle* target,
                          std::uint32_t access, bool inherit, std::uint32_t options) {
    return ::DuplicateHandle(sourceProcess, source, targetProcess, target, access, inherit ? TRUE : FALSE,
                             options) != FALSE;
}

bool Win32CloseHandle(Handle handle) { return ::CloseHandle(handle) != FALSE; }
// Read it straight after the failed call, as another system call in between may overwrite the
// thread's value.
std::uint32_t Win32GetLastError() { return ::GetLastError(); }
void Win32SetLastError(std::uint32_t error) { ::SetLastError(error); }
// A pseudo handle, which needs no closing and means the calling process wherever it is used.
Handle Win32GetCurrentProcess() { return ::GetCurrentProcess(); }

std::uint32_t Win32RegisterTraceGuids(TraceControlCallback callback, void* context,
                                      const ObjectIdentifier* control, std::uint32_t guidCount,
                                      TraceGuidRegistration* guids, const char16* mofImagePath,
                                      const char16* mofResourceName, TraceHandle* registration) {
    // The array is reinterpreted in place, so a different element size would misplace each entry
    // after the first. The callback is cast as well, which means the compiler does not check its
    // signature or calling convention against WMIDPREQUEST.
    static_assert(sizeof(TraceGuidRegistration) == sizeof(TRACE_GUID_REGISTRATION));
    // Copied out whatever the status, so registration must not be null. The control callback can
    // run before RegisterTraceGuidsW returns, when the caller's registration is not yet filled in.
    TRACEHANDLE handle = 0;
    ULONG status = ::RegisterTraceGuidsW(reinterpret_cast<WMIDPREQUEST>(callback), context,
                                         reinterpret_cast<LPCGUID>(control), guidCount,
                                         reinterpret_cast<PTRACE_GUID_REGISTRATION>(guids), mofImagePath,
                                         mofResourceName, &handle);
    *registration = handle;
    return status;
}

std::uint32_t Win32UnregisterTraceGuids(TraceHandle registration) {
    return ::UnregisterTraceGuids(registration);
}
// The buffer is the WNODE_HEADER given to the control callback. The handle read from it is what
// the level and flags queries and Win32TraceMessage take.
TraceHandle Win32GetTraceLoggerHandle(void* buffer) { return ::GetTraceLoggerHandle(buffer); }
std::uint8_t Win32GetTraceEnableLevel(TraceHandle logger) { return ::GetTraceEnableLevel(logger); }
std::uint32_t Win32GetTraceEnableFlags(TraceHandle logger) { return ::GetTraceEnableFlags(logger); }

std::uint32_t Win32TraceMessage(TraceHandle logger, std::uint32_t flags, const ObjectIdentifier* component,
                                std::uint16_t number, const TracePiece* p, std::size_t count) {
    // TraceMessage takes its pieces as variable arguments ended by a null pointer;
    // no trace point of the library has more than four pieces.
    auto guid = reinterpret_cast<LPCGUID>(component);
    // Each piece is passed as a pointer followed by its size, and the list ends at the first null
    // pointer. A piece with null data would therefore cut off the pieces after it. The end mark is
    // written as nullptr because that passes through an ellipsis at full pointer width, which a
    // plain 0 does not on 64-bit.
    switch (count) {
    case 0:
        return ::TraceMessage(logger, flags, guid, number, nullptr);
    case 1:
        return ::TraceMessage(logger, flags, guid, number, p[0].data, p[0].size, nullptr);
    case 2:
        return ::TraceMessage(logger, flags, guid, number, p[0].data, p[0].size, p[1].data, p[1].size,
                              nullptr);
    case 3:
        return ::TraceMessage(logger, flags, guid, number, p[0].data, p[0].size, p[1].data, p[1].size,
                              p[2].data, p[2].size, nullptr);
    // Reads exactly four pieces. A trace point with five would need a case of its own, even though
    // the POSIX side accepts up to 16.
    default:
        return ::TraceMessage(logger, flags, guid, number, p[0].data, p[0].size, p[1].data, p[1].size,
                              p[2].data, p[2].size, p[3].data, p[3].size, nullptr);
    }
}

// The library fills and reads the logger properties record by these offsets.
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == kLoggerPropertiesSize);
// The POSIX side builds its enable request from these same constants, so the checks tie that
// request to the real layout too.
static_assert(sizeof(WNODE_HEADER) == kWnodeHeaderSize);
static_assert(offsetof(WNODE_HEADER, BufferSize) == kWnodeBufferSizeOffset);
static_assert(offsetof(WNODE_HEADER, HistoricalContext) == kWnodeHistoricalContextOffset);
static_assert(offsetof(WNODE_HEADER, Flags) == kWnodeFlagsOffset);
// With the header at offset 0, the WNODE offsets apply unchanged to a properties record.
static_assert(offsetof(EVENT_TRACE_PROPERTIES, Wnode) == 0);
// These values pass through the seam unconverted, so they must equal the system's own.
static_assert(WNODE_FLAG_TRACED_GUID == kWnodeFlagTracedGuid && EVENT_TRACE_CONTROL_QUERY == kTraceControlQuery);
static_assert(WMI_ENABLE_EVENTS == kTraceEnableRequest && WMI_DISABLE_EVENTS == kTraceDisableRequest);

// The properties record is both input and output. The result is the error code itself, as with the
// registry calls below, and not something to fetch with Win32GetLastError.
std::uint32_t Win32ControlTrace(TraceHandle session, const char16* name, void* properties,
                                std::uint32_t code) {
    return ::ControlTraceW(session, name, static_cast<PEVENT_TRACE_PROPERTIES>(properties), code);
}

std::int32_t Win32RegOpenKeyEx(RegistryKey key, const char16* subKey, std::uint32_t options,
                               std::uint32_t access, RegistryKey* result) {
    // Starts as null so that a failed open gives the caller a null key rather than an
    // indeterminate one.
    HKEY out = nullptr;
    LONG status = ::RegOpenKeyExW(static_cast<HKEY>(key), subKey, options, access, &out);
    *result = out;
    return status;
}

std::int32_t Win32RegQueryValueEx(RegistryKey key, const char16* name, std::uint32_t* reserved,
                                  std::uint32_t* type, void* data, std::uint32_t* size) {
    DWORD valueType = 0;
    // In: the capacity of data; out: the size of the value. With a capacity of 4 and a 10-byte
    // value, the status is ERROR_MORE_DATA and *size becomes 10, so the caller can retry with a
    // larger buffer. A null size is handed on as null.
    DWORD bytes = size != nullptr ? *size : 0;
    LONG status = ::RegQueryValueExW(static_cast<HKEY>(key), name, reinterpret_cast<LPDWORD>(reserved),
                                     &valueType, static_cast<LPBYTE>(data), size != nullptr ? &bytes : nullptr);
    if (type != nullptr) *type = valueType;
    if (size != nullptr) *size = bytes;
    return status;
}

std::int32_t Win32RegCloseKey(RegistryKey key) { return ::RegCloseKey(static_cast<HKEY>(key)); }

// malloc(0) may return null, which a caller would take for memory having run out; asking for one
// byte avoids that.
void* Win32Allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void Win32Free(void* block) { std::free(block); }

// Positional, in the member order of SystemCalls. Swapping Win32UnregisterTraceGuids and
// Win32GetTraceEnableFlags would still compile, as their signatures match.
constexpr SystemCalls kRealCalls = {
    Win32CreateFile,        Win32DeviceIoControl,     Win32DuplicateHandle,      Win32CloseHandle,
    Win32GetLastError,      Win32SetLastError,        Win32GetCurrentProcess,    Win32RegisterTraceGuids,
    Win32UnregisterTraceGuids, Win32GetTraceLoggerHandle, Win32GetTraceEnableLevel, Win32GetTraceEnableFlags,
    Win32TraceMessage,      Win32ControlTrace,        Win32RegOpenKeyEx,         Win32RegQueryValueEx,
    Win32RegCloseKey,       Win32Allocate,            Win32Free,
};

}  // namespace

// constinit has the table filled before any dynamic initializer runs, yet leaves it writable;
// kRealCalls keeps the original entries.
constinit SystemCalls systemCalls = kRealCalls;

const SystemCalls& DefaultSystem() { return kRealCalls; }

void* ModuleHandle() { return &__ImageBase; }

}  // namespace attrclient::platform
