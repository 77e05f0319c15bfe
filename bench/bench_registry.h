// Registration of the benchmarks: every implementation runs on every corpus of
// its side and every size, named side/corpus/size/implementation, so that one
// run holds every figure the report compares.
#pragma once

#ifdef FX_PLAIN_TIMING
#include "bench/timing_state.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpora.h"
#include "text/kernels/scan_kernels.h"

namespace fxbench {

// One run's input: each iteration copies the next of the corpus's texts into
// one buffer, untimed, so that no branch predictor learns the text while the
// cache holds no more than one text, as a caller's would.
class Inputs {
public:
    // Bytes after the closing quotation mark that a padded parser may read
    // (simdjson asks for 64).
    static constexpr size_t Padding = 64;

    Inputs(const CorpusTexts& texts, std::vector<signed char>& verdicts);

    // Copies the next text into the buffer and returns it.
    std::string_view Next();
    // The current text between quotation marks; a NUL and Padding bytes follow.
    const char* Quoted() const { return text_start_ - 1; }
    size_t QuotedSize() const { return size_ + 2; }
    size_t QuotedCapacity() const { return static_cast<size_t>(buffer_.data() + buffer_.size() - Quoted()); }
    size_t MaxSize() const { return texts_.MaxSize(); }
    int64_t BytesServed() const { return served_; }
    // The text served last. Setting it back lets two bodies take the same
    // texts in turn, in the same memory.
    size_t LastServed() const { return text_; }
    void SetLastServed(size_t text) { text_ = text; }

    // Records whether an escaper's output for the current text holds no raw
    // control byte and, decoded by our unescaper, gives back the text (NUL
    // bytes, which decode to nothing, aside). Each text is checked once per
    // benchmark; peers that leave control bytes raw or rewrite 8-bit bytes
    // are not exact.
    void CheckEscape(const char* output, size_t length);
    bool Checked() const;
    bool Exact() const;

private:
    static constexpr size_t TextAlignment = 64;

    const CorpusTexts& texts_;
    std::vector<signed char>& verdicts_;  // per text: unchecked, inexact or exact
    std::vector<char> buffer_;
    char* text_start_ = nullptr;
    size_t text_ = CorpusTexts::Count - 1;
    size_t size_ = 0;
    int64_t served_ = 0;
};

// Times the measured part of one iteration. The benchmarks use manual time so
// that copying the next text in stays out of the figures; the cost of the two
// clock reads themselves, measured once, is taken off, which matters only for
// the fastest rows at 64 KiB (memcpy there takes about a microsecond).
double ClockReadSeconds();

template <typename Measured>
void Timed(benchmark::State& state, Measured&& measured) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    measured();
    const Clock::time_point end = Clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count() - ClockReadSeconds();
    state.SetIterationTime(std::max(seconds, 0.0));
}

// Times one parse, which answers whether it succeeded; a failed parse ends
// the benchmark with an error. Loops stop when this answers false.
template <typename Parse>
bool TimedParse(benchmark::State& state, Parse&& parse) {
    bool parsed = false;
    Timed(state, [&] { parsed = parse(); });
    if (!parsed) state.SkipWithError("parse failed");
    return parsed;
}

// Set up what the implementation needs (outside the timed part), then loop
// over state, taking inputs.Next() in each iteration and timing the work on
// it with Timed. The registry counts the bytes of the texts served.
using Runner = std::function<void(benchmark::State& state, Inputs& inputs)>;

void AddEscapeBenchmark(const std::string& implementation, Runner run);
void AddUnescapeBenchmark(const std::string& implementation, Runner run);

// What was added, in order, and the corpora of each side.
struct Implementation {
    std::string name;
    Runner run;
};
const std::vector<Implementation>& Escapers();
const std::vector<Implementation>& Unescapers();
extern const Corpus EscapeCorpora[5];
extern const Corpus UnescapeCorpora[4];

// Per text of a corpus: unchecked, or whether an escaper's output was exact.
enum Verdict : signed char { Unchecked = -1, Inexact = 0, ExactOutput = 1 };

// Every peer file registers its benchmarks through one of these.
// RegisterFxjson: our transforms into a reused buffer on every set the CPU
// runs, then RegisterFxjsonCalls. RegisterFxjsonSet: on one set.
// RegisterFxjsonCalls: into a fresh buffer per call on the chosen set, and
// the memcpy and memchr ceilings.
void RegisterFxjson();
void RegisterFxjsonSet(const fxjson::ScanKernels& kernels);
void RegisterFxjsonCalls();
void RegisterRapidJsonPlain();
void RegisterRapidJsonSse2();
void RegisterRapidJsonSse42();
void RegisterSimdjson();
void RegisterNlohmann();
void RegisterBoostJson();

}  // namespace fxbench
