// Event tracing on POSIX: no controller yet; registration succeeds and nothing is enabled.
#include "platform/posix/posix_parts.h"

namespace attrclient::platform::posix {

std::uint32_t RegisterTraceGuidsW(TraceControlCallback, void*, const ObjectIdentifier*, std::uint32_t,
                                  TraceGuidRegistration*, const char16*, const char16*,
                                  TraceHandle* registration) {
    if (registration != nullptr) *registration = 1;
    return 0;
}
std::uint32_t UnregisterTraceGuids(TraceHandle) { return 0; }
TraceHandle GetTraceLoggerHandle(void*) { return 0; }
std::uint8_t GetTraceEnableLevel(TraceHandle) { return 0; }
std::uint32_t GetTraceEnableFlags(TraceHandle) { return 0; }
std::uint32_t TraceMessage(TraceHandle, std::uint32_t, const ObjectIdentifier*, std::uint16_t, const TracePiece*,
                           std::size_t) {
    return 0;
}
std::uint32_t ControlTraceW(TraceHandle, const char16*, void*, std::uint32_t) { return 4201; }

}  // namespace attrclient::platform::posix
