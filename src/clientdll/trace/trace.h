// Diagnostic tracing: the process's trace switch, the test every trace point
// makes first, and the encoding of event arguments.
#pragma once

#include "clientdll/trace/trace_points.h"
#include "platform/platform.h"

#include <attrclient/attrclient.h>

#include <atomic>
#include <cstdint>

namespace attrclient {

// One per process. The control callback writes it without a lock while trace
// points read it on other threads: relaxed atomics keep each field whole and
// cost a plain load. Aligned so that the test of a trace point touches one
// cache line.
struct alignas(32) TraceControl {
    std::atomic<bool> active{false};
    platform::TraceHandle registrationHandle = 0;
    std::atomic<platform::TraceHandle> loggerHandle{0};
    std::atomic<std::uint8_t> enableLevel{1};
    std::atomic<std::uint32_t> enableFlags{0};
};

extern constinit TraceControl traceControl;
inline TraceControl& Trace() { return traceControl; }

inline constexpr std::uint32_t kTraceEnableFlag = 0x4;

inline bool TraceEnabled(std::uint8_t level) {
    const TraceControl& t = Trace();
    return t.active.load(std::memory_order_relaxed) &&
           (t.enableFlags.load(std::memory_order_relaxed) & kTraceEnableFlag) != 0 &&
           t.enableLevel.load(std::memory_order_relaxed) >= level;
}

// Argument kinds of trace events.
struct TraceWideText {
    const platform::char16* text;  // zero-terminated; null and empty are replaced
};
struct TraceNarrowText {
    const char* text;  // zero-terminated; null is replaced
};
struct TraceDword {
    std::uint32_t value;
};
struct TraceCountedText {
    const platform::char16* units;  // may be null
    std::uint16_t byteLength;
};

class TraceArguments;  // collects the pieces of one event

// Emits one event; the arguments must match the point's kinds.
void TraceEvent(const TracePoint& point);
void TraceEvent(const TracePoint& point, TraceWideText a);
void TraceEvent(const TracePoint& point, TraceNarrowText a);
void TraceEvent(const TracePoint& point, TraceDword a);
void TraceEvent(const TracePoint& point, TraceCountedText a);
void TraceEvent(const TracePoint& point, TraceWideText a, TraceDword b);
void TraceEvent(const TracePoint& point, TraceDword a, TraceDword b);

// Load and unload of the library.
void RegisterTracing();
void UnregisterTracing();

}  // namespace attrclient

// A trace point: tests the switch and only then gathers its arguments.
#define ATTR_TRACE(point, ...)                                                 \
    do {                                                                       \
        if (::attrclient::TraceEnabled((point).level)) [[unlikely]]            \
            ::attrclient::TraceEvent((point) __VA_OPT__(, ) __VA_ARGS__);      \
    } while (0)
