// What both benchmark programs share: the inputs, the list of contenders
// the peer files add to, and the clock's own cost.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bench/bench_registry.h"
#include "text/json_unescape.h"

namespace fxbench {

const Corpus EscapeCorpora[5] = {Corpus::Plain, Corpus::Prose, Corpus::Latin, Corpus::Dense, Corpus::Random};
const Corpus UnescapeCorpora[4] = {Corpus::NoEscapes, Corpus::EscapedProse, Corpus::Unicode00, Corpus::Surrogates};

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

namespace {

std::vector<Implementation> escapers, unescapers;

}  // namespace

void AddEscapeBenchmark(const std::string& implementation, Runner run) {
    escapers.push_back({implementation, std::move(run)});
}

void AddUnescapeBenchmark(const std::string& implementation, Runner run) {
    unescapers.push_back({implementation, std::move(run)});
}

const std::vector<Implementation>& Escapers() { return escapers; }
const std::vector<Implementation>& Unescapers() { return unescapers; }

}  // namespace fxbench
