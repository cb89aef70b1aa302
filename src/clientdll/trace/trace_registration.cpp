// Registration of the trace provider at load, its control callback, and its
// end at unload.
#include "clientdll/trace/trace.h"
#include "clientdll/trace/trace_boot_logger.h"

namespace attrclient {
namespace {

// The platform calls this, possibly on a thread of its own and possibly before
// the registration returns; it writes the switch without a lock.
std::uint32_t ControlTracing(std::uint32_t requestCode, void* context, std::uint32_t* bufferSize,
                             void* buffer) {
    if (bufferSize != nullptr) *bufferSize = 0;
    auto& control = *static_cast<TraceControl*>(context);
    platform::TraceHandle logger = 0;
    std::uint8_t level = 0;
    std::uint32_t flags = 0;
    if (requestCode == platform::kTraceEnableRequest) {
        const platform::SystemCalls& system = platform::System();
        logger = system.GetTraceLoggerHandle(buffer);
        level = system.GetTraceEnableLevel(logger);
        flags = system.GetTraceEnableFlags(logger);
    } else if (requestCode != platform::kTraceDisableRequest) {
        return platform::kErrorInvalidParameter;
    }
    control.loggerHandle.store(logger, std::memory_order_relaxed);
    control.enableLevel.store(level, std::memory_order_relaxed);
    control.enableFlags.store(flags, std::memory_order_relaxed);
    return platform::kErrorSuccess;
}

}  // namespace

void RegisterTracing() {
    TraceControl& control = Trace();
    control.loggerHandle.store(0, std::memory_order_relaxed);
    control.enableFlags.store(0, std::memory_order_relaxed);
    control.enableLevel.store(1, std::memory_order_relaxed);
    control.active.store(true, std::memory_order_relaxed);

    platform::TraceGuidRegistration self = {&kTraceControlId, nullptr};
    // The result is not examined: tracing never changes what the library does.
    (void)platform::System().RegisterTraceGuidsW(&ControlTracing, &control, &kTraceControlId, 1, &self, nullptr,
                                                 nullptr, &control.registrationHandle);

    if (control.loggerHandle.load(std::memory_order_relaxed) == 0) ApplyBootTimeLoggerSettings(control);
}

void UnregisterTracing() {
    TraceControl& control = Trace();
    if (control.active.load(std::memory_order_relaxed) && control.registrationHandle != 0) {
        (void)platform::System().UnregisterTraceGuids(control.registrationHandle);
        control.registrationHandle = 0;
    }
    control.active.store(false, std::memory_order_relaxed);
}

}  // namespace attrclient
