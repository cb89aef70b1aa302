/*
 * Runs the registered benchmarks with console output and derives the ratio lines from the times
 * seen on the way. RunWithRatios passes a RecordingReporter to the benchmark library, which calls
 * ReportRuns as results arrive; that stores a time under each name and then prints as usual. When
 * the runs are over, Find fetches both times of each ratio. The names in a Ratio must equal those
 * ReportRuns builds, such as "BM_Name/16".
 */
#include "bench_ratios.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace attrclient::bench {

namespace {

// The console reporter, keeping the real time per iteration (seconds) of
// every benchmark it shows: the "min" aggregate when there is one, otherwise
// the fastest repetition it sees.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // The adjusted time is in the run's own unit and the multiplier is units per second:
            // 250 ns / 1e9 gives 2.5e-7 s. This makes benchmarks with different units comparable.
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Function and arguments only, without the run settings.
            const std::string name = run.run_name.args.empty()
                                         ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "min") min_[name] = seconds;
                continue;
            }
            auto [it, added] = fastest_.emplace(name, seconds);
            if (!added && seconds < it->second) it->second = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prefers the "min" aggregate; null means no usable run was seen. The pointer refers into the
    // reporter's maps, so it must not outlive the reporter.
    const double* Find(const std::string& name) const {
        if (auto it = min_.find(name); it != min_.end()) return &it->second;
        if (auto it = fastest_.find(name); it != fastest_.end()) return &it->second;
        return nullptr;
    }

private:
    std::map<std::string, double> min_;
    std::map<std::string, double> fastest_;
};

}  // namespace

benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* benchmark) {
    // With only aggregates displayed, the reporter does not receive the single repetitions, so the
    // ratios depend on the "min" statistic added here.
    return benchmark->Repetitions(7)
        ->MinTime(0.1)
        ->DisplayAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

int RunWithRatios(int argc, char** argv, std::span<const Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colours only on a terminal, so that piped output has clean "ratio" lines.
    const bool terminal = isatty(fileno(stdout)) != 0;
    RecordingReporter reporter(terminal ? benchmark::ConsoleReporter::OO_Defaults
                                        : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    if (terminal) std::printf("\033[m\n");
    for (const Ratio& ratio : ratios) {
        const double* library = reporter.Find(ratio.library);
        const double* reference = reporter.Find(ratio.reference);
        if (library == nullptr || reference == nullptr || *reference <= 0) continue;
        std::printf("ratio %s %.3f\n", ratio.what, *library / *reference);
    }
    return 0;
}

}  // namespace attrclient::bench
