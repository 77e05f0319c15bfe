// The end of a Google Benchmark program whose repeated figures run
// interleaved at random, repetition by repetition, unless the command line
// says otherwise: report.py reads each figure's median, and on a shared
// machine a spell of contention then costs one repetition of several
// figures rather than a whole figure.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace fxbench {

inline int RunInterleaved(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace fxbench
