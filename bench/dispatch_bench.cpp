// Calls per second through DispatchAPI (see dispatch_calls.h), with the bare
// dispatch (request 14) and the host's own handle round trip (request 2 then
// request 4) measured in the same run; and JSONESCAPESTR's call against its
// floor (dispatch_floor.h), its transform alone and the floor's copy that
// stands in for it, repeated and interleaved
// at random, so that report.py takes the ratio of medians of one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/corpora.h"
#include "bench/dispatch_calls.h"
#include "bench/dispatch_floor.h"
#include "bench/interleaved_main.h"

namespace {

// 15 repetitions of 0.1 s each for every figure of the comparison.
constexpr int CallCostRepetitions = 15;
constexpr double CallCostSeconds = 0.1;

void Bare(benchmark::State& state) {
    for (auto _ : state) fxbench::BareDispatch();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void RoundTrip(benchmark::State& state) {
    for (auto _ : state) fxbench::HandleRoundTrip();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void Function(benchmark::State& state, const char* name, int corpus, uint32_t size) {
    fxbench::CallSet calls;
    if (!calls.Prepare(name, fxbench::ArgumentPieces(corpus, size))) {
        state.SkipWithError("no handler or no argument handle");
        calls.Release();
        return;
    }
    bool delivered = true;
    for (auto _ : state) delivered = calls.Step() && delivered;
    if (!delivered) state.SkipWithError("a call delivered no result");
    calls.Release();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void FloorOf(benchmark::State& state, int corpus, uint32_t size) {
    fxbench::FloorSet floor;
    if (!floor.Prepare(fxbench::ArgumentPieces(corpus, size))) {
        state.SkipWithError("no block for an argument");
        floor.Release();
        return;
    }
    for (auto _ : state) floor.Step();
    floor.Release();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void TransformOf(benchmark::State& state, int corpus, uint32_t size, bool copyOnly) {
    fxbench::TransformSet transform;
    transform.Prepare(fxbench::ArgumentPieces(corpus, size), copyOnly);
    for (auto _ : state) transform.Step();
    transform.Release();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!fxbench::OpenDispatchHost(FX_LIBRARY_PATH, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("dispatch/bare-request-14", Bare);
    benchmark::RegisterBenchmark("dispatch/request-2-then-4", RoundTrip);
    for (const fxbench::MeasuredFunction& function : fxbench::MeasuredFunctions) {
        for (uint32_t size : fxbench::ArgumentSizes) {
            const std::string name = std::string("dispatch/") + function.name + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(name.c_str(), Function, function.name, function.corpus, size);
        }
    }
    for (int corpus : fxbench::FloorCorpora) {
        const std::string corpusName = fxbench::CorpusName(static_cast<fxbench::Corpus>(corpus));
        for (uint32_t size : fxbench::FloorSizes) {
            const std::string stem = "callcost/" + corpusName + "/" + std::to_string(size) + "/";
            // The four are repeated alike, so that random interleaving mixes them.
            for (benchmark::internal::Benchmark* figure :
                 {benchmark::RegisterBenchmark((stem + "call").c_str(), Function, "JSONESCAPESTR", corpus, size),
                  benchmark::RegisterBenchmark((stem + "floor").c_str(), FloorOf, corpus, size),
                  benchmark::RegisterBenchmark((stem + "transform").c_str(), TransformOf, corpus, size, false),
                  benchmark::RegisterBenchmark((stem + "copy").c_str(), TransformOf, corpus, size, true)})
                figure->Repetitions(CallCostRepetitions)->MinTime(CallCostSeconds);
        }
    }
    // Call and floor interleaved at random, repetition by repetition.
    return fxbench::RunInterleaved(argc, argv);
}
