// The one seam between the library and the operating system.
//
// Every system call the library makes goes through the table `System()`; its
// entries default to the real functions of the platform (Win32 on Windows, a
// POSIX stand-in elsewhere). Tests replace single entries for a scope with
// `ScopedSystemCall`. Nothing outside src/platform includes <windows.h> but
// the DLL's entry point (clientdll/module_notify.cpp), which the loader calls
// by its Win32 signature and which makes no system call of its own.
#pragma once

#include <attrclient/attrclient.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace attrclient::platform {

using char16 = attr_char16;
using Handle = void*;
using RegistryKey = void*;
using TraceHandle = std::uint64_t;

inline Handle InvalidHandle() { return reinterpret_cast<Handle>(~std::uintptr_t{0}); }

// Win32 values the library passes or compares; the same numbers on every side.
inline constexpr std::uint32_t kGenericAccessRead = 1;    // FILE_READ_DATA
inline constexpr std::uint32_t kGenericAccessWrite = 2;   // FILE_WRITE_DATA
inline constexpr std::uint32_t kOpenExisting = 3;         // OPEN_EXISTING
inline constexpr std::uint32_t kDuplicateSameAccess = 2;  // DUPLICATE_SAME_ACCESS
inline constexpr std::uint32_t kKeyRead = 0x20019;        // KEY_READ
inline const RegistryKey kLocalMachine = reinterpret_cast<RegistryKey>(std::uintptr_t{0x80000002});

// Device-control codes, as the system composes them:
//   code = device type << 16 | required access << 14 | function << 2 | method
// The system refuses a code whose required access the handle was not opened
// with, before any driver sees it.
inline constexpr std::uint32_t kDeviceTypeUnknown = 0x22;  // FILE_DEVICE_UNKNOWN
inline constexpr std::uint32_t kMethodBuffered = 0;        // METHOD_BUFFERED
inline constexpr std::uint32_t kControlReadAccess = 1;     // FILE_READ_ACCESS
inline constexpr std::uint32_t kControlWriteAccess = 2;    // FILE_WRITE_ACCESS
constexpr std::uint32_t ControlCode(std::uint32_t function, std::uint32_t access) {
    return kDeviceTypeUnknown << 16 | access << 14 | function << 2 | kMethodBuffered;
}
constexpr std::uint32_t ControlCodeAccess(std::uint32_t code) { return (code >> 14) & 3; }

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNotFound = 1168;

// Event tracing values of the platform: the control requests the callback
// receives, the query code of ControlTraceW, and where the fields the library
// touches sit in the logger properties record (EVENT_TRACE_PROPERTIES, which
// begins with a WNODE_HEADER). Each side checks or uses these offsets.
inline constexpr std::uint32_t kTraceEnableRequest = 4;   // WMI_ENABLE_EVENTS
inline constexpr std::uint32_t kTraceDisableRequest = 5;  // WMI_DISABLE_EVENTS
inline constexpr std::uint32_t kTraceControlQuery = 0;    // EVENT_TRACE_CONTROL_QUERY
inline constexpr std::uint32_t kWnodeFlagTracedGuid = 0x20000;
inline constexpr std::size_t kWnodeHeaderSize = 48;
inline constexpr std::size_t kLoggerPropertiesSize = 120;
inline constexpr std::size_t kWnodeBufferSizeOffset = 0;          // u32
inline constexpr std::size_t kWnodeHistoricalContextOffset = 8;   // u64: the logger handle
inline constexpr std::size_t kWnodeFlagsOffset = 44;              // u32

// One piece of a trace message: the platform's (pointer, length) pair.
struct TracePiece {
    const void* data;
    std::size_t size;
};

// The registration record of one trace identifier (TRACE_GUID_REGISTRATION).
struct TraceGuidRegistration {
    const ObjectIdentifier* guid;
    Handle regHandle;
};

// WMIDPREQUEST: request code, context, in/out buffer size, buffer.
using TraceControlCallback = std::uint32_t (*)(std::uint32_t requestCode, void* context,
                                               std::uint32_t* bufferSize, void* buffer);

struct SystemCalls {
    // Devices and handles.
    Handle (*CreateFileW)(const char16* path, std::uint32_t access, std::uint32_t shareMode,
                          void* security, std::uint32_t disposition, std::uint32_t flags,
                          Handle templateFile);
    bool (*DeviceIoControl)(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize,
                            void* out, std::uint32_t outSize, std::uint32_t* returned);
    bool (*DuplicateHandle)(Handle sourceProcess, Handle source, Handle targetProcess, Handle* target,
                            std::uint32_t access, bool inherit, std::uint32_t options);
    bool (*CloseHandle)(Handle handle);
    std::uint32_t (*GetLastError)();
    void (*SetLastError)(std::uint32_t error);
    Handle (*GetCurrentProcess)();

    // Event tracing.
    std::uint32_t (*RegisterTraceGuidsW)(TraceControlCallback callback, void* context,
                                         const ObjectIdentifier* control, std::uint32_t guidCount,
                                         TraceGuidRegistration* guids, const char16* mofImagePath,
                                         const char16* mofResourceName, TraceHandle* registration);
    std::uint32_t (*UnregisterTraceGuids)(TraceHandle registration);
    TraceHandle (*GetTraceLoggerHandle)(void* buffer);
    std::uint8_t (*GetTraceEnableLevel)(TraceHandle logger);
    std::uint32_t (*GetTraceEnableFlags)(TraceHandle logger);
    // TraceMessage with its variable argument list given as an array of pieces.
    std::uint32_t (*TraceMessage)(TraceHandle logger, std::uint32_t messageFlags,
                                  const ObjectIdentifier* component, std::uint16_t messageNumber,
                                  const TracePiece* pieces, std::size_t pieceCount);
    std::uint32_t (*ControlTraceW)(TraceHandle session, const char16* sessionName, void* properties,
                                   std::uint32_t controlCode);

    // Registry reads.
    std::int32_t (*RegOpenKeyExW)(RegistryKey key, const char16* subKey, std::uint32_t options,
                                  std::uint32_t access, RegistryKey* result);
    std::int32_t (*RegQueryValueExW)(RegistryKey key, const char16* valueName, std::uint32_t* reserved,
                                     std::uint32_t* type, void* data, std::uint32_t* dataSize);
    std::int32_t (*RegCloseKey)(RegistryKey key);

    // Memory. Allocate returns null when no memory can be had; it never throws.
    void* (*Allocate)(std::size_t size);
    void (*Free)(void* block);
};

// The table in force. Each side defines it, constant-initialised with its
// real functions, so that reaching an entry is one load with no guard: the
// allocator's entries are on the path of every allocation. Tests change
// entries through ScopedSystemCall only.
extern SystemCalls systemCalls;
inline SystemCalls& System() { return systemCalls; }

// The table of real functions, for tests that wrap an entry and call through.
const SystemCalls& DefaultSystem();

// The address under which the system loaded this library (its module handle).
void* ModuleHandle();

// Replaces one entry of the table for the life of the object.
template <auto Member>
class ScopedSystemCall {
public:
    using Fn = std::remove_reference_t<decltype(System().*Member)>;
    explicit ScopedSystemCall(Fn replacement) : saved_(System().*Member) { System().*Member = replacement; }
    ~ScopedSystemCall() { System().*Member = saved_; }
    ScopedSystemCall(const ScopedSystemCall&) = delete;
    ScopedSystemCall& operator=(const ScopedSystemCall&) = delete;
    Fn saved() const { return saved_; }

private:
    Fn saved_;
};

}  // namespace attrclient::platform
