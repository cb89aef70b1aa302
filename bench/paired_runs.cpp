/*
 * Times pairs of work functions against each other and reports the median of their time ratios.
 * The entry point sorts the command line into its own options and those left for Google Benchmark,
 * runs the registered benchmarks if a benchmark filter was given, then hands the selected pairs to
 * the paired runner. That runner first fixes an iteration count for each side, then times both
 * sides in turn on a steady clock, so the counts stay the same over all repetitions.
 */
#include "paired_runs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace attrclient::bench {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsOf(const Work& work, std::uint64_t iterations) {
    const auto start = Clock::now();
    work(iterations);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Iterations that take about `seconds`, found by doubling from one.
std::uint64_t Calibrate(const Work& work, double seconds) {
    std::uint64_t iterations = 1;
    for (;;) {
        const double took = SecondsOf(work, iterations);
        // A quarter of the target is long enough to scale from. With 0.05 s wanted and 1 ms per
        // iteration, 8 iterations fall short of 12.5 ms, 16 pass it, and the result is 50. The cap
        // of 2^40 ends the doubling for work too quick to reach the threshold.
        if (took >= seconds / 4 || iterations >= (std::uint64_t{1} << 40)) {
            const double each = took / static_cast<double>(iterations);
            const double wanted = each > 0 ? seconds / each : 1;
            return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wanted));
        }
        iterations *= 2;
    }
}

// Takes a copy because it sorts; the values must not be empty. An even count averages the middle
// two: 1, 2, 3, 4 gives 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Returns a pointer into the argument just past the option, so "--seconds=0.1" yields "0.1", or
// null when the prefix differs. An empty value is still a match.
const char* ValueOf(const char* argument, const char* option) {
    const std::size_t length = std::strlen(option);
    return std::strncmp(argument, option, length) == 0 ? argument + length : nullptr;
}

}  // namespace

double RunPaired(const PairedRatio& ratio, const PairedOptions& options) {
    const std::uint64_t libraryIterations = Calibrate(ratio.library, options.secondsPerSide);
    const std::uint64_t referenceIterations = Calibrate(ratio.reference, options.secondsPerSide);
    std::vector<double> ratios, libraryTimes, referenceTimes;
    for (int repetition = 0; repetition < std::max(options.repetitions, 5); ++repetition) {
        const double library = SecondsOf(ratio.library, libraryIterations) /
                               (static_cast<double>(libraryIterations) * ratio.libraryUnits);
        const double reference = SecondsOf(ratio.reference, referenceIterations) /
                                 (static_cast<double>(referenceIterations) * ratio.referenceUnits);
        libraryTimes.push_back(library);
        referenceTimes.push_back(reference);
        // The ratio is taken within each pair, so the printed median can differ from the quotient
        // of the two median times.
        ratios.push_back(library / reference);
    }
    const double median = Median(ratios);
    std::printf("ratio %s %.3f\n", ratio.what.c_str(), median);
    std::fprintf(stderr, "  %-44s library %10.3f us, reference %10.3f us per unit (medians of %zu pairs)\n",
                 ratio.what.c_str(), Median(libraryTimes) * 1e6, Median(referenceTimes) * 1e6, ratios.size());
    std::fflush(stdout);
    return median;
}

int RunBenchmarksThenRatios(int argc, char** argv, const std::vector<PairedRatio>& ratios) {
    bool googleBenchmarks = false;
    const char* filter = "";
    PairedOptions options;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (const char* v = ValueOf(argv[i], "--ratio_filter=")) filter = v;
        else if (const char* v = ValueOf(argv[i], "--repetitions=")) options.repetitions = std::atoi(v);
        else if (const char* v = ValueOf(argv[i], "--seconds=")) options.secondsPerSide = std::atof(v);
        else {
            // The option is noted but also kept in the rest, since Google Benchmark has to parse
            // it itself.
            if (ValueOf(argv[i], "--benchmark_filter=")) googleBenchmarks = true;
            rest.push_back(argv[i]);
        }
    }
    if (googleBenchmarks) {
        // Each side of each pair as a benchmark of its own, "<what>/library"
        // and "<what>/reference", besides those the program defines.
        for (const PairedRatio& ratio : ratios) {
            benchmark::RegisterBenchmark((ratio.what + "/library").c_str(), [work = ratio.library](benchmark::State& state) {
                for (auto _ : state) work(1);
            });
            benchmark::RegisterBenchmark((ratio.what + "/reference").c_str(),
                                         [work = ratio.reference](benchmark::State& state) {
                                             for (auto _ : state) work(1);
                                         });
        }
        int count = static_cast<int>(rest.size());
        benchmark::Initialize(&count, rest.data());
        if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::fflush(stdout);
    }
    // The paired runs follow unless only the Google benchmarks were asked for.
    if (googleBenchmarks && *filter == 0) return 0;
    // An empty filter is found in every name, so all pairs run by default.
    for (const PairedRatio& ratio : ratios)
        if (ratio.what.find(filter) != std::string::npos) RunPaired(ratio, options);
    return 0;
}

}  // namespace attrclient::bench
