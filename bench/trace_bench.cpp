// What a trace point costs when it does not fire, next to an empty loop in the
// same run, and what one costs when it fires into a sink that drops it.
#include "bench_ratios.h"
#include "clientdll/trace/trace.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace attrclient {
namespace {

void SetSwitch(bool active, std::uint8_t level, std::uint32_t flags) {
    Trace().active.store(active, std::memory_order_relaxed);
    Trace().enableLevel.store(level, std::memory_order_relaxed);
    Trace().enableFlags.store(flags, std::memory_order_relaxed);
}

void BM_EmptyLoop(benchmark::State& state) {
    std::uint32_t value = 7;
    for (auto _ : state) benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_EmptyLoop);

// The switch is inactive (not registered): the test stops at the active mark.
void BM_TraceOff(benchmark::State& state) {
    SetSwitch(false, kLevelVerbose, kTraceEnableFlag);
    std::uint32_t value = 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        ATTR_TRACE(trace_points::FileQueryFailed, TraceDword{value});
    }
}
BENCHMARK(BM_TraceOff);

// Registered and enabled, but the point's level is above the enable level:
// the whole test runs (mark, flag bit, level) and the point still doesn't fire.
void BM_TraceFilteredByLevel(benchmark::State& state) {
    SetSwitch(true, kLevelWarning, kTraceEnableFlag);
    const platform::char16* name = ATTR_TEXT("a client name");
    std::uint32_t value = 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        ATTR_TRACE(trace_points::ClientOpenFile, TraceWideText{name}, TraceDword{value});
    }
    SetSwitch(false, 1, 0);
}
BENCHMARK(BM_TraceFilteredByLevel);

std::uint32_t DropMessage(platform::TraceHandle, std::uint32_t, const ObjectIdentifier*, std::uint16_t,
                          const platform::TracePiece* pieces, std::size_t count) {
    benchmark::DoNotOptimize(pieces);
    benchmark::DoNotOptimize(count);
    return 0;
}

// A point that fires: its text is measured and its pieces handed to the platform.
void BM_TraceFiresIntoNullSink(benchmark::State& state) {
    platform::ScopedSystemCall<&platform::SystemCalls::TraceMessage> sink(&DropMessage);
    SetSwitch(true, kLevelVerbose, kTraceEnableFlag);
    const platform::char16* name = ATTR_TEXT("a client name");
    std::uint32_t value = 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        ATTR_TRACE(trace_points::ClientOpenFile, TraceWideText{name}, TraceDword{value});
    }
    SetSwitch(false, 1, 0);
}
BENCHMARK(BM_TraceFiresIntoNullSink);

}  // namespace
}  // namespace attrclient

int main(int argc, char** argv) {
    static constexpr std::array<attrclient::bench::Ratio, 2> kRatios = {{
        {"trace_filtered_vs_empty_loop", "BM_TraceFilteredByLevel", "BM_EmptyLoop"},
        {"trace_off_vs_empty_loop", "BM_TraceOff", "BM_EmptyLoop"},
    }};
    return attrclient::bench::RunWithRatios(argc, argv, kRatios);
}
