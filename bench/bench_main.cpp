// The text benchmarks: our transforms on every kernel set, memcpy and memchr
// as ceilings, and the peers, all in one run.
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/core_clock.h"
#include "bench/interleaved_main.h"

namespace fxbench {

namespace {

struct Size {
    const char* name;
    size_t bytes;
};
const Size Sizes[] = {{"64KiB", 64u << 10}, {"1MiB", 1u << 20}, {"64MiB", 64u << 20}};

// Each figure is the median of its repetitions, interleaved with those of
// every other figure (interleaved_main.h).
constexpr int Repetitions = 7;

// Registered corpus by corpus (the order of --benchmark_list_tests, and of a
// run without interleaving).
template <size_t N>
void RegisterFor(const char* side, const Corpus (&corpora)[N], const std::vector<Implementation>& implementations) {
    for (const Corpus corpus : corpora) {
        for (const Size& size : Sizes) {
            for (const Implementation& implementation : implementations) {
                const std::string name =
                    std::string(side) + "/" + CorpusName(corpus) + "/" + size.name + "/" + implementation.name;
                // Verdicts outlive the runs Google Benchmark makes of one benchmark.
                auto verdicts = std::make_shared<std::vector<signed char>>(CorpusTexts::Count, Unchecked);
                const Runner run = implementation.run;
                auto body = [run, corpus, size, verdicts](benchmark::State& state) {
                    Inputs inputs(Texts(corpus, size.bytes), *verdicts);
                    run(state, inputs);
                    state.SetBytesProcessed(inputs.BytesServed());
                    if (inputs.Checked()) state.counters["exact"] = inputs.Exact() ? 1 : 0;
                    state.counters["core_ghz"] = CoreClockGHz();
                };
                benchmark::RegisterBenchmark(name.c_str(), body)
                    ->MinTime(size.bytes > (1u << 20) ? 0.15 : 0.05)
                    ->Repetitions(Repetitions)
                    ->UseManualTime();
            }
        }
    }
}

}  // namespace

}  // namespace fxbench

int main(int argc, char** argv) {
    fxbench::RegisterFxjson();
    fxbench::RegisterRapidJsonPlain();
    fxbench::RegisterRapidJsonSse2();
    fxbench::RegisterRapidJsonSse42();
    fxbench::RegisterSimdjson();
    fxbench::RegisterNlohmann();
    fxbench::RegisterBoostJson();
    fxbench::RegisterFor("escape", fxbench::EscapeCorpora, fxbench::Escapers());
    fxbench::RegisterFor("unescape", fxbench::UnescapeCorpora, fxbench::Unescapers());
    return fxbench::RunInterleaved(argc, argv);
}
