// The text benchmarks: our transforms on every kernel set, memcpy and memchr
// as ceilings, and the peers, all in one run.
#include <cstdint>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/corpora.h"
#include "text/json_unescape.h"

namespace fxbench {

namespace {

const Corpus EscapeCorpora[] = {Corpus::Plain, Corpus::Prose, Corpus::Latin, Corpus::Random};
const Corpus UnescapeCorpora[] = {Corpus::NoEscapes, Corpus::EscapedProse, Corpus::Unicode00, Corpus::Surrogates};

struct Size {
    const char* name;
    size_t bytes;
};
const Size Sizes[] = {{"64KiB", 64u << 10}, {"1MiB", 1u << 20}, {"64MiB", 64u << 20}};

template <size_t N>
void AddForCorpora(const char* side, const Corpus (&corpora)[N], const std::string& implementation, Runner run) {
    for (const Corpus corpus : corpora) {
        for (const Size& size : Sizes) {
            const std::string name = std::string(side) + "/" + CorpusName(corpus) + "/" + size.name + "/" + implementation;
            benchmark::RegisterBenchmark(name.c_str(), [run, corpus, size](benchmark::State& state) {
                const std::string& input = CorpusText(corpus, size.bytes);
                run(state, input);
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
            })->MinTime(size.bytes > (1u << 20) ? 1.0 : 0.3);
        }
    }
}

}  // namespace

void AddEscapeBenchmark(const std::string& implementation, Runner run) {
    AddForCorpora("escape", EscapeCorpora, implementation, std::move(run));
}

void AddUnescapeBenchmark(const std::string& implementation, Runner run) {
    AddForCorpora("unescape", UnescapeCorpora, implementation, std::move(run));
}

void MarkExactEscape(benchmark::State& state, const std::string& input, const char* output, size_t length) {
    fxjson::ScopedTextBuffer decoded;
    fxjson::JsonUnescape(decoded.get(), reinterpret_cast<const uint8_t*>(output), static_cast<uint32_t>(length));
    std::string expected;
    for (char c : input) {
        if (c != '\0') expected += c;
    }
    bool exact = std::string(decoded->data, decoded->length) == expected;
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(output[i]) < 0x20) exact = false;  // a control byte left raw
    }
    state.counters["exact"] = exact ? 1 : 0;
}

}  // namespace fxbench

int main(int argc, char** argv) {
    fxbench::RegisterFxjson();
    fxbench::RegisterRapidJsonPlain();
    fxbench::RegisterRapidJsonSse2();
    fxbench::RegisterRapidJsonSse42();
    fxbench::RegisterSimdjson();
    fxbench::RegisterNlohmann();
    fxbench::RegisterBoostJson();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
