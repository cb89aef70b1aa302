// A main for benchmark programs: runs the benchmarks with the usual console
// output, then ends with one line per ratio, "ratio <what> <value>", the time
// of a library benchmark divided by the time of its reference (lower is better).
#pragma once

#include <benchmark/benchmark.h>

#include <span>

namespace attrclient::bench {

struct Ratio {
    const char* what;
    const char* library;    // benchmark function and arguments, "BM_Name/16"
    const char* reference;  // the same for the reference
};

// Runs a benchmark in several short repetitions and shows their aggregates,
// among them "min", the fastest repetition, which the ratios use: on a busy
// machine it is the figure least disturbed by others.
benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* benchmark);

// Ratios whose benchmarks did not run (filtered out, or failed) are left out.
int RunWithRatios(int argc, char** argv, std::span<const Ratio> ratios);

}  // namespace attrclient::bench
