// The pieces of the POSIX stand-in for the system that every program on the
// seam runs on, the driver module included, one file per area. The client's
// devices and registry are declared apart (posix_device.h, posix_registry.h).
#pragma once

#include "platform/platform.h"

namespace attrclient::platform::posix {

// posix_errors.cpp: the thread's last error, as GetLastError keeps it.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
// The system error for an errno value.
std::uint32_t ErrorFromErrno(int error);

// posix_handles.cpp: descriptors as handles, and the current process.
Handle CurrentProcess();
bool IsDescriptorHandle(Handle handle);
bool DuplicateHandle(Handle sourceProcess, Handle source, Handle targetProcess, Handle* target,
                     std::uint32_t access, bool inherit, std::uint32_t options);
// Closes the descriptor only: a device handle's state is the device layer's.
bool CloseDescriptor(Handle handle);

// posix_trace.cpp: event tracing, with ATTRCLIENT_TRACE in place of a controller.
std::uint32_t RegisterTraceGuidsW(TraceControlCallback callback, void* context, const ObjectIdentifier* control,
                                  std::uint32_t guidCount, TraceGuidRegistration* guids,
                                  const char16* mofImagePath, const char16* mofResourceName,
                                  TraceHandle* registration);
std::uint32_t UnregisterTraceGuids(TraceHandle registration);
TraceHandle GetTraceLoggerHandle(void* buffer);
std::uint8_t GetTraceEnableLevel(TraceHandle logger);
std::uint32_t GetTraceEnableFlags(TraceHandle logger);
std::uint32_t TraceMessage(TraceHandle logger, std::uint32_t messageFlags, const ObjectIdentifier* component,
                           std::uint16_t messageNumber, const TracePiece* pieces, std::size_t pieceCount);
std::uint32_t ControlTraceW(TraceHandle session, const char16* sessionName, void* properties,
                            std::uint32_t controlCode);
// The stand-in's own diagnostics, as event 1 of kPlatformTraceComponent with up
// to three narrow texts (the null ones left out), when tracing is on.
inline constexpr ObjectIdentifier kPlatformTraceComponent = {
    0x5d0c3a61, 0x7f2e, 0x4b8a, {0x9e, 0x41, 0x2c, 0x6d, 0x13, 0xa8, 0x70, 0x55}};
inline constexpr std::uint32_t kPlatformTraceFlags = 0x2B;
void TracePlatformText(const char* what, const char* path = nullptr, const char* reason = nullptr);

}  // namespace attrclient::platform::posix
