// The per-call figures of dispatch_bench.cpp for the Windows build under Wine,
// where no Google Benchmark library exists: a plain timing loop (the best of
// five runs of at least 0.2 s each) that writes the same JSON shape, so that
// report.py reads both. usage: fxjson_dispatch_timing LIBRARY.fll > out.json
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/corpora.h"
#include "bench/dispatch_calls.h"

namespace {

template <class Step>
double CallsPerSecond(Step step) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        uint64_t calls = 0;
        const Clock::time_point start = Clock::now();
        double seconds = 0;
        do {
            for (int i = 0; i < 1000; ++i) step();
            calls += 1000;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.2);
        const double rate = static_cast<double>(calls) / seconds;
        if (rate > best) best = rate;
    }
    return best;
}

void Print(bool& first, const std::string& name, double rate, bool failed) {
    std::printf("%s    {\"name\": \"%s\", \"run_type\": \"iteration\", \"items_per_second\": %.1f%s}", first ? "" : ",\n",
                name.c_str(), rate, failed ? ", \"error_occurred\": true" : "");
    first = false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (argc != 2 || !fxbench::OpenDispatchHost(argv[1], error)) {
        std::fprintf(stderr, "usage: fxjson_dispatch_timing LIBRARY (%s)\n", error.c_str());
        return 1;
    }
    std::printf("{\n  \"context\": {\"harness\": \"plain timing loop\"},\n  \"benchmarks\": [\n");
    bool first = true;
    Print(first, "dispatch/bare-request-14", CallsPerSecond(fxbench::BareDispatch), false);
    Print(first, "dispatch/request-2-then-4", CallsPerSecond(fxbench::HandleRoundTrip), false);
    for (const fxbench::MeasuredFunction& function : fxbench::MeasuredFunctions) {
        for (uint32_t size : fxbench::ArgumentSizes) {
            fxbench::PreparedCall call;
            const std::string& argument = fxbench::CorpusText(static_cast<fxbench::Corpus>(function.corpus), size);
            bool delivered = fxbench::PrepareCall(function.name, argument, call);
            const double rate = CallsPerSecond([&] { delivered = fxbench::Call(call) && delivered; });
            fxbench::ReleaseCall(call);
            Print(first, std::string("dispatch/") + function.name + "/" + std::to_string(size), rate, !delivered);
        }
    }
    std::printf("\n  ]\n}\n");
    return 0;
}
