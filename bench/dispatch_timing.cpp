// The per-call figures of dispatch_bench.cpp for the Windows build under Wine,
// where no Google Benchmark library exists, in the same JSON shape so that
// report.py reads both: calls per second from a plain timing loop (the best
// of five runs of at least 0.2 s each), and for JSONESCAPESTR's call against
// its floor, its transform and the floor's copy, the medians of rounds in
// which the four take turns. usage: fxjson_dispatch_timing LIBRARY.fll [FILTER] > out.json, where
// FILTER keeps only the figures whose name holds it (for a profile of one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/corpora.h"
#include "bench/dispatch_calls.h"
#include "bench/dispatch_floor.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Step>
double CallsPerSecond(Step step) {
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
    std::printf("%s    {\"name\": \"%s\", \"run_type\": \"iteration\", \"items_per_second\": %.1f%s}",
                first ? "" : ",\n", name.c_str(), rate, failed ? ", \"error_occurred\": true" : "");
    first = false;
}

// A median as Google Benchmark reports one, in nanoseconds per step.
void PrintMedian(bool& first, const std::string& name, double nanoseconds, bool failed) {
    std::printf(
        "%s    {\"name\": \"%s_median\", \"run_name\": \"%s\", \"run_type\": \"aggregate\", "
        "\"aggregate_name\": \"median\", \"real_time\": %.2f, \"cpu_time\": %.2f, \"time_unit\": \"ns\"%s}",
        first ? "" : ",\n", name.c_str(), name.c_str(), nanoseconds, nanoseconds,
        failed ? ", \"error_occurred\": true" : "");
    first = false;
}

constexpr int Rounds = 21;
constexpr double BatchSeconds = 0.004;

double SecondsOf(const std::function<void()>& step, uint64_t steps) {
    const Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < steps; ++i) step();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nanoseconds per step of each, the median of Rounds rounds; in each round
// every step runs one batch, starting with a different one each round.
std::vector<double> InterleavedMedians(const std::vector<std::function<void()>>& steps) {
    std::vector<uint64_t> batch;
    for (const auto& step : steps) {
        uint64_t n = 1;
        while (SecondsOf(step, n) < BatchSeconds / 4) n *= 2;
        batch.push_back(n * 4);
    }
    std::vector<std::vector<double>> times(steps.size());
    for (int round = 0; round < Rounds; ++round) {
        for (size_t k = 0; k < steps.size(); ++k) {
            const size_t s = (k + static_cast<size_t>(round)) % steps.size();
            times[s].push_back(SecondsOf(steps[s], batch[s]) * 1e9 / static_cast<double>(batch[s]));
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& t : times) {
        const auto middle = t.begin() + static_cast<std::ptrdiff_t>(t.size() / 2);
        std::nth_element(t.begin(), middle, t.end());
        medians.push_back(*middle);
    }
    return medians;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (argc < 2 || argc > 3 || !fxbench::OpenDispatchHost(argv[1], error)) {
        std::fprintf(stderr, "usage: fxjson_dispatch_timing LIBRARY [FILTER] (%s)\n", error.c_str());
        return 1;
    }
    const std::string filter = argc == 3 ? argv[2] : "";
    const auto wanted = [&](const std::string& name) { return name.find(filter) != std::string::npos; };
    std::printf("{\n  \"context\": {\"harness\": \"plain timing loop\"},\n  \"benchmarks\": [\n");
    bool first = true;
    if (wanted("dispatch/bare-request-14"))
        Print(first, "dispatch/bare-request-14", CallsPerSecond(fxbench::BareDispatch), false);
    if (wanted("dispatch/request-2-then-4"))
        Print(first, "dispatch/request-2-then-4", CallsPerSecond(fxbench::HandleRoundTrip), false);
    for (const fxbench::MeasuredFunction& function : fxbench::MeasuredFunctions) {
        for (uint32_t size : fxbench::ArgumentSizes) {
            const std::string name = std::string("dispatch/") + function.name + "/" + std::to_string(size);
            if (!wanted(name)) continue;
            fxbench::CallSet calls;
            bool delivered = calls.Prepare(function.name, fxbench::ArgumentPieces(function.corpus, size));
            const double rate = CallsPerSecond([&] { delivered = calls.Step() && delivered; });
            calls.Release();
            Print(first, name, rate, !delivered);
        }
    }
    for (int corpus : fxbench::FloorCorpora) {
        const std::string corpusName = fxbench::CorpusName(static_cast<fxbench::Corpus>(corpus));
        for (uint32_t size : fxbench::FloorSizes) {
            const std::string stem = "callcost/" + corpusName + "/" + std::to_string(size) + "/";
            if (!wanted(stem)) continue;
            const std::vector<std::string> arguments = fxbench::ArgumentPieces(corpus, size);
            fxbench::CallSet calls;
            fxbench::FloorSet floor;
            fxbench::TransformSet transform;
            fxbench::TransformSet copy;
            bool delivered = calls.Prepare("JSONESCAPESTR", arguments);
            const bool floorReady = floor.Prepare(arguments);
            transform.Prepare(arguments);
            copy.Prepare(arguments, true);
            const std::vector<double> medians =
                InterleavedMedians({[&] { delivered = calls.Step() && delivered; }, [&] { floor.Step(); },
                                    [&] { transform.Step(); }, [&] { copy.Step(); }});
            calls.Release();
            floor.Release();
            transform.Release();
            copy.Release();
            PrintMedian(first, stem + "call", medians[0], !delivered);
            PrintMedian(first, stem + "floor", medians[1], !floorReady);
            PrintMedian(first, stem + "transform", medians[2], false);
            PrintMedian(first, stem + "copy", medians[3], false);
        }
    }
    std::printf("\n  ]\n}\n");
    return 0;
}
