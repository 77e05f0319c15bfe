// The text benchmarks: our transforms on every kernel set, memcpy and memchr
// as ceilings, and the peers, all in one run.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bench/bench_registry.h"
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

enum Verdict : signed char { Unchecked = -1, Inexact = 0, ExactOutput = 1 };

struct Implementation {
    std::string name;
    Runner run;
};
std::vector<Implementation> escapers, unescapers;

// Registered corpus by corpus, so that every contender on one input runs
// close in time to the others.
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
                };
                benchmark::RegisterBenchmark(name.c_str(), body)
                    ->MinTime(size.bytes > (1u << 20) ? 1.0 : 0.3)
                    ->UseManualTime();
            }
        }
    }
}

}  // namespace

Inputs::Inputs(const CorpusTexts& texts, std::vector<signed char>& verdicts)
    : texts_(texts), verdicts_(verdicts), buffer_(texts.MaxSize() + TextAlignment + 2 + Padding) {
    // The text starts on a cache line, as a string from an allocator would;
    // its opening quotation mark sits in the byte before.
    const size_t misalignment = reinterpret_cast<uintptr_t>(buffer_.data()) % TextAlignment;
    text_start_ = &buffer_[TextAlignment - misalignment];
    text_start_[-1] = '"';
}

std::string_view Inputs::Next() {
    text_ = (text_ + 1) % CorpusTexts::Count;
    size_ = texts_.Size(text_);
    texts_.CopyTo(text_, text_start_);
    text_start_[size_] = '"';
    text_start_[size_ + 1] = '\0';
    served_ += static_cast<int64_t>(size_);
    return std::string_view(text_start_, size_);
}

void Inputs::CheckEscape(const char* output, size_t length) {
    if (verdicts_[text_] != Unchecked) return;
    bool exact = true;
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(output[i]) < 0x20) exact = false;  // a control byte left raw
    }
    fxjson::ScopedTextBuffer decoded;
    fxjson::JsonUnescape(decoded.get(), reinterpret_cast<const uint8_t*>(output), static_cast<uint32_t>(length));
    const char* expected = text_start_;
    const char* const end = expected + size_;
    uint32_t at = 0;
    for (; exact && expected != end; ++expected) {
        if (*expected == '\0') continue;
        exact = at < decoded->length && decoded->data[at++] == *expected;
    }
    verdicts_[text_] = exact && at == decoded->length ? ExactOutput : Inexact;
}

bool Inputs::Checked() const {
    return std::any_of(verdicts_.begin(), verdicts_.end(), [](signed char v) { return v != Unchecked; });
}

bool Inputs::Exact() const {
    return std::none_of(verdicts_.begin(), verdicts_.end(), [](signed char v) { return v == Inexact; });
}

double ClockReadSeconds() {
    // The least of many back-to-back reads: what every timed part pays at least.
    static const double seconds = [] {
        using Clock = std::chrono::steady_clock;
        double least = 1.0;
        for (int i = 0; i < 10000; ++i) {
            const Clock::time_point start = Clock::now();
            const Clock::time_point end = Clock::now();
            least = std::min(least, std::chrono::duration<double>(end - start).count());
        }
        return least;
    }();
    return seconds;
}

void AddEscapeBenchmark(const std::string& implementation, Runner run) {
    escapers.push_back({implementation, std::move(run)});
}

void AddUnescapeBenchmark(const std::string& implementation, Runner run) {
    unescapers.push_back({implementation, std::move(run)});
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
    fxbench::RegisterFor("escape", fxbench::EscapeCorpora, fxbench::escapers);
    fxbench::RegisterFor("unescape", fxbench::UnescapeCorpora, fxbench::unescapers);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
