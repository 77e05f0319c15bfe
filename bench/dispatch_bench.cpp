// Calls per second through DispatchAPI (see dispatch_calls.h), with the bare
// dispatch (request 14) and the host's own handle round trip (request 2 then
// request 4) measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/corpora.h"
#include "bench/dispatch_calls.h"

namespace {

void Bare(benchmark::State& state) {
    for (auto _ : state) fxbench::BareDispatch();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void RoundTrip(benchmark::State& state) {
    for (auto _ : state) fxbench::HandleRoundTrip();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void Function(benchmark::State& state, fxbench::MeasuredFunction function, uint32_t size) {
    fxbench::PreparedCall call;
    const std::string& argument = fxbench::CorpusText(static_cast<fxbench::Corpus>(function.corpus), size);
    if (!fxbench::PrepareCall(function.name, argument, call)) {
        state.SkipWithError("no handler or no argument handle");
        return;
    }
    bool delivered = true;
    for (auto _ : state) delivered = fxbench::Call(call) && delivered;
    if (!delivered) state.SkipWithError("a call delivered no result");
    fxbench::ReleaseCall(call);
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
            benchmark::RegisterBenchmark(name.c_str(), Function, function, size);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
