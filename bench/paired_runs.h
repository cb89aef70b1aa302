// Ratio lines from paired runs: the library's work and its reference run one
// right after the other, the pair repeated; each line is the median over the
// repetitions of library time / reference time for the same work (lower is
// better), so that a slow moment of the machine falls on both sides of a pair.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace attrclient::bench {

// Runs the work `iterations` times.
using Work = std::function<void(std::uint64_t iterations)>;

struct PairedRatio {
    std::string what;
    Work library;
    Work reference;
    // Units of work in one iteration of each side, for a per-unit ratio (the
    // growth lines: per value, per definition); 1 for the same work.
    double libraryUnits = 1;
    double referenceUnits = 1;
};

struct PairedOptions {
    int repetitions = 7;           // at least 5
    double secondsPerSide = 0.05;  // of each side of one pair
};

// Runs one pair and prints "ratio <what> <value>" and the two times per unit.
double RunPaired(const PairedRatio& ratio, const PairedOptions& options = {});

// The main of a benchmark program. Without options: every paired ratio. With
// --benchmark_filter=REGEX: the Google benchmarks, among them each side of
// each pair as "<what>/library" and "<what>/reference", and no ratios unless
// --ratio_filter is given too. --ratio_filter=TEXT runs the ratios whose name
// contains TEXT; --repetitions=N and --seconds=S set the paired runs.
int RunBenchmarksThenRatios(int argc, char** argv, const std::vector<PairedRatio>& ratios);

}  // namespace attrclient::bench
