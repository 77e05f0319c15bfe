// fxjson_compare: the text library of a base revision (old) against the
// working tree's (new), both linked into this one program, each under a
// namespace of its own (compare_side.h). For every kernel set the CPU offers,
// every corpus and size of make bench and each transform of the corpus's
// side, it first checks that both give the same bytes on each of the
// corpus's texts, then times them in rounds: each round one batch of calls
// of every contender (old and new of each transform, and memcpy of the same
// bytes), in an order shuffled each round, the old and new of a transform
// back to back, taking turns at going first, on the same texts in the same
// memory. A row's new/old is the median of the rounds' ratios.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/core_clock.h"
#include "compare_side.h"
#include "text/text_buffer.h"

namespace fxcompare {

namespace {

using fxbench::Corpus;
using fxbench::CorpusTexts;
using fxbench::Inputs;
using Kernels = fxjson::ScanKernels;
using TransformWith = fxjson::TransformKernel Kernels::*;

struct Transform {
    const char* name;
    TransformWith member;
    bool unescapes;
};
const Transform Transforms[] = {{"escape", &Kernels::jsonEscape, false},
                                {"encode", &Kernels::jsonEncode, false},
                                {"unescape", &Kernels::jsonUnescape, true}};

struct Size {
    const char* name;
    size_t bytes;
};
const Size Sizes[] = {{"64KiB", 64u << 10}, {"1MiB", 1u << 20}};

// The corpora of make bench, the escapers' first.
std::vector<Corpus> AllCorpora() {
    std::vector<Corpus> corpora(std::begin(fxbench::EscapeCorpora), std::end(fxbench::EscapeCorpora));
    corpora.insert(corpora.end(), std::begin(fxbench::UnescapeCorpora), std::end(fxbench::UnescapeCorpora));
    return corpora;
}

std::vector<std::string> CorpusNames() {
    std::vector<std::string> names;
    for (const Corpus corpus : AllCorpora()) names.emplace_back(fxbench::CorpusName(corpus));
    return names;
}

struct Options {
    int rounds = 21;
    double batchSeconds = 0.01;
    std::vector<std::string> sets, corpora, sizes, transforms;
};

// Empty keeps everything.
bool Kept(const std::vector<std::string>& filter, const std::string& name) {
    return filter.empty() || std::find(filter.begin(), filter.end(), name) != filter.end();
}

// One side's kernel set, called through that side's record; its buffers are
// grown by that side's code and so freed by it too.
struct SideSet {
    const Kernels* kernels;
    void (*releaseBuffer)(void* buffer);
};

struct SetPair {
    std::string name;
    SideSet base, work;
};

class SideBuffer {
public:
    explicit SideBuffer(void (*release)(void*)) : release_(release) {}
    ~SideBuffer() { release_(&buffer_); }
    SideBuffer(const SideBuffer&) = delete;
    SideBuffer& operator=(const SideBuffer&) = delete;
    fxjson::TextBuffer& get() { return buffer_; }

private:
    fxjson::TextBuffer buffer_{};
    void (*release_)(void*);
};

// Both sides' buffers come from here, each block starting a page. The C
// library's heap would give the two sides' outputs different places on a
// page: different splits of vector stores across cache lines, different
// distances from the input modulo 4 KiB. From here both get the same.
namespace page_heap {

constexpr size_t Page = 4096;
struct Header {
    void* raw;
    size_t size;
};
Header& HeaderOf(void* block) { return static_cast<Header*>(block)[-1]; }

void* Allocate(size_t size) {
    char* raw = static_cast<char*>(std::malloc(size + sizeof(Header) + Page));
    if (raw == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(Header);
    void* block = raw + sizeof(Header) + (Page - start % Page) % Page;
    HeaderOf(block) = {raw, size};
    return block;
}

void Release(void* block) {
    if (block != nullptr) std::free(HeaderOf(block).raw);
}

// On failure the block stays as it was, as realloc leaves it.
void* Reallocate(void* block, size_t size) {
    void* moved = Allocate(size);
    if (moved != nullptr && block != nullptr) {
        std::memcpy(moved, block, std::min(size, HeaderOf(block).size));
        Release(block);
    }
    return moved;
}

constexpr HeapCalls Calls = {Allocate, Reallocate, Release};

}  // namespace page_heap

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }
uint32_t Length(std::string_view text) { return static_cast<uint32_t>(text.size()); }

// Times call on each input, the copy of the next text in left out.
template <class Call>
void TimeCalls(benchmark::State& state, Inputs& inputs, Call&& call) {
    for (auto _ : state) {
        const std::string_view input = inputs.Next();
        fxbench::Timed(state, [&] {
            call(input);
            benchmark::ClobberMemory();
        });
    }
}

// Into one buffer kept across the calls, as make bench's reused rows: the
// transform's own speed, without the allocator's.
fxbench::Runner TransformRunner(SideSet side, TransformWith transform) {
    return [side, transform](benchmark::State& state, Inputs& inputs) {
        SideBuffer buffer(side.releaseBuffer);
        TimeCalls(state, inputs, [&](std::string_view input) {
            buffer.get().length = 0;
            (side.kernels->*transform)(buffer.get(), Bytes(input), Length(input));
            benchmark::DoNotOptimize(buffer.get().data);
        });
    };
}

void MemcpyRunner(benchmark::State& state, Inputs& inputs) {
    std::vector<char> copy(inputs.MaxSize());
    TimeCalls(state, inputs, [&](std::string_view input) {
        std::memcpy(copy.data(), input.data(), input.size());
        benchmark::DoNotOptimize(copy.data());
    });
}

// One body on one corpus and size, across the rounds.
struct Contender {
    Contender(fxbench::Runner body, Inputs& texts) : run(std::move(body)), inputs(texts) {}

    // One batch of calls after an untimed warm-up call: input bytes per second.
    double Batch() {
        int64_t before = 0;
        benchmark::State state(calls, [&] { before = inputs.BytesServed(); });
        run(state, inputs);
        return static_cast<double>(inputs.BytesServed() - before) / std::max(state.Seconds(), 1e-9);
    }
    double SecondsPerCall() {
        benchmark::State state(2, [] {});
        run(state, inputs);
        return std::max(state.Seconds() / 2, 1e-7);
    }

    fxbench::Runner run;
    Inputs& inputs;
    uint64_t calls = 1;
    std::vector<double> rates;  // one per round
};

uint64_t CallsPerBatch(double secondsPerCall, double batchSeconds) {
    return static_cast<uint64_t>(std::clamp(batchSeconds / secondsPerCall, 1.0, 100000.0));
}

// The texts of a corpus, copied one at a time into one buffer.
struct CorpusInputs {
    explicit CorpusInputs(const CorpusTexts& texts) : inputs(texts, verdicts) {}

    std::vector<signed char> verdicts = std::vector<signed char>(CorpusTexts::Count, fxbench::Unchecked);
    Inputs inputs;
};

// A transform's old and new on one corpus and size. They share one input
// buffer and take the same number of calls per batch, each batch of the
// second starting at the text the first started at: in every round both get
// the same texts at the same addresses.
struct Row {
    Row(const Transform& what, const SetPair& set, const CorpusTexts& texts)
        : transform(what),
          shared(texts),
          base(TransformRunner(set.base, what.member), shared.inputs),
          work(TransformRunner(set.work, what.member), shared.inputs) {}

    // Runs first, then second on the same texts.
    template <class Run>
    void InTurn(Contender& first, Contender& second, Run&& run) {
        const size_t start = shared.inputs.LastServed();
        run(first);
        shared.inputs.SetLastServed(start);
        run(second);
    }

    const Transform& transform;
    CorpusInputs shared;
    Contender base, work;
};

// The contenders of one set, corpus and size, timed together.
struct Group {
    Group(const SetPair& pair, Corpus what, const Size& bytes)
        : set(pair),
          corpus(what),
          size(bytes),
          texts(fxbench::Texts(what, bytes.bytes)),
          copyInputs(texts),
          copy(MemcpyRunner, copyInputs.inputs) {}

    const SetPair& set;
    Corpus corpus;
    const Size& size;
    const CorpusTexts& texts;
    CorpusInputs copyInputs;
    Contender copy;  // memcpy
    std::vector<std::unique_ptr<Row>> rows;
    double coreGHz = 0;
};

double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(std::lround(q * static_cast<double>(values.size() - 1)))];
}

// Old and new on every text of the row's corpus, byte for byte; a
// description of the first difference, or an empty string.
std::string OutputDifference(const SetPair& set, const Transform& transform, const CorpusTexts& texts) {
    for (size_t text = 0; text < CorpusTexts::Count; ++text) {
        const std::string input = texts.Text(text);
        SideBuffer base(set.base.releaseBuffer), work(set.work.releaseBuffer);
        (set.base.kernels->*transform.member)(base.get(), Bytes(input), Length(input));
        (set.work.kernels->*transform.member)(work.get(), Bytes(input), Length(input));
        const fxjson::TextBuffer &a = base.get(), &b = work.get();
        if (a.failed || b.failed) return "text " + std::to_string(text) + ": a buffer failed";
        const uint32_t common = std::min(a.length, b.length);
        uint32_t at = 0;
        while (at < common && a.data[at] == b.data[at]) ++at;
        if (at < common || a.length != b.length) {
            return "text " + std::to_string(text) + " (" + std::to_string(input.size()) + " bytes): old gives " +
                   std::to_string(a.length) + " bytes, new " + std::to_string(b.length) + ", first different at byte " +
                   std::to_string(at);
        }
    }
    return "";
}

// Each round runs one batch of every contender. The order of memcpy and the
// transforms is shuffled each round; a transform's old and new run back to
// back, old first in even rounds and new first in odd ones.
void TimeRounds(Group& group, const Options& options, std::mt19937& shuffler) {
    group.copy.calls = CallsPerBatch(group.copy.SecondsPerCall(), options.batchSeconds);
    for (const auto& row : group.rows) {
        double perCall = 0;
        row->InTurn(row->base, row->work, [&](Contender& c) { perCall = std::max(perCall, c.SecondsPerCall()); });
        row->base.calls = row->work.calls = CallsPerBatch(perCall, options.batchSeconds);
    }
    std::vector<size_t> order(group.rows.size() + 1);  // the last is memcpy
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<double> clocks;
    for (int round = 0; round < options.rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const size_t unit : order) {
            if (unit == group.rows.size()) {
                group.copy.rates.push_back(group.copy.Batch());
                continue;
            }
            Row& row = *group.rows[unit];
            row.InTurn(round % 2 == 0 ? row.base : row.work, round % 2 == 0 ? row.work : row.base,
                       [](Contender& c) { c.rates.push_back(c.Batch()); });
        }
        clocks.push_back(fxbench::CoreClockGHz());
    }
    group.coreGHz = Quantile(clocks, 0.5);
}

// A row's new/old and its name, for the summary.
using Ratio = std::pair<double, std::string>;

void PrintRows(const Group& group, std::vector<Ratio>& ratios) {
    const double memcpyRate = Quantile(group.copy.rates, 0.5);
    for (const auto& row : group.rows) {
        std::vector<double> perRound;
        for (size_t r = 0; r < row->base.rates.size(); ++r) perRound.push_back(row->work.rates[r] / row->base.rates[r]);
        const double median = Quantile(perRound, 0.5);
        std::printf("%-7s %-14s %-6s %-9s %7.3f  %5.3f-%5.3f %10.0f %10.0f %11.0f %6.2f\n", group.set.name.c_str(),
                    fxbench::CorpusName(group.corpus), group.size.name, row->transform.name, median,
                    Quantile(perRound, 0.25), Quantile(perRound, 0.75), Quantile(row->base.rates, 0.5) / 1e6,
                    Quantile(row->work.rates, 0.5) / 1e6, memcpyRate / 1e6, group.coreGHz);
        ratios.emplace_back(median, group.set.name + " " + fxbench::CorpusName(group.corpus) + " " + group.size.name +
                                        " " + row->transform.name);
    }
    std::fflush(stdout);
}

void PrintSummary(std::vector<Ratio> ratios) {
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    std::printf("\nnew/old over the %zu rows: lowest %.3f (%s), median %.3f, highest %.3f (%s)\n", ratios.size(),
                ratios.front().first, ratios.front().second.c_str(), ratios[(ratios.size() - 1) / 2].first,
                ratios.back().first, ratios.back().second.c_str());
}

// Says why the run stops, after all that was printed before.
void Refuse(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "fxjson_compare: %s\n", why.c_str());
}

// The sets both sides run, paired by name; a set that only one side has
// cannot be compared and is named.
std::vector<SetPair> PairSets(const Side& base, const Side& work) {
    auto kernels = [](const Side& side, uint32_t i) { return static_cast<const Kernels*>(side.sets[i]); };
    std::vector<SetPair> pairs;
    for (uint32_t w = 0; w < work.setCount; ++w) {
        const std::string name = kernels(work, w)->name;
        bool paired = false;
        for (uint32_t b = 0; b < base.setCount && !paired; ++b) {
            if (name != kernels(base, b)->name) continue;
            pairs.push_back({name, {kernels(base, b), base.releaseBuffer}, {kernels(work, w), work.releaseBuffer}});
            paired = true;
        }
        if (!paired) std::printf("  the %s set: the working tree only, not compared\n", name.c_str());
    }
    for (uint32_t b = 0; b < base.setCount; ++b) {
        const std::string name = kernels(base, b)->name;
        const bool paired = std::any_of(pairs.begin(), pairs.end(), [&](const SetPair& p) { return p.name == name; });
        if (!paired) std::printf("  the %s set: the base only, not compared\n", name.c_str());
    }
    return pairs;
}

uintptr_t Address(const Kernels* kernels, TransformWith transform) {
    return reinterpret_cast<uintptr_t>(kernels->*transform);
}

// Where the link put the two sides' code, read from the transforms' own
// addresses; false when a transform lacks the alignment FX_COMPARE_ALIGN
// asked for.
bool PrintPlacement(const std::vector<SetPair>& sets) {
    const unsigned long align = std::strtoul(FX_COMPARE_ALIGN, nullptr, 10);
    for (const SetPair& set : sets) {
        for (const Transform& transform : Transforms) {
            for (const Kernels* kernels : {set.base.kernels, set.work.kernels}) {
                if (align == 0 || Address(kernels, transform.member) % align == 0) continue;
                Refuse("the " + set.name + " set's " + transform.name + " does not start on a multiple of " +
                       FX_COMPARE_ALIGN + " bytes");
                return false;
            }
        }
    }
    const bool baseFirst =
        Address(sets[0].base.kernels, &Kernels::jsonEscape) < Address(sets[0].work.kernels, &Kernels::jsonEscape);
    std::printf(
        "  placement: %s; the link put the %s code first\n",
        align != 0 ? "every function aligned to " FX_COMPARE_ALIGN " bytes" : "as the link places the functions",
        baseFirst ? "old" : "new");
    return true;
}

// The sets to run: those both sides offer that --set keeps.
bool ChooseSets(const std::vector<SetPair>& offered, const Options& options, std::vector<SetPair>& sets) {
    std::string offeredNames, runNames;
    for (const SetPair& set : offered) {
        offeredNames += " " + set.name;
        if (!Kept(options.sets, set.name)) continue;
        runNames += " " + set.name;
        sets.push_back(set);
    }
    for (const std::string& name : options.sets) {
        if (std::none_of(offered.begin(), offered.end(), [&](const SetPair& set) { return set.name == name; })) {
            Refuse("--set " + name + ": not a set that both sides run on this CPU (" + offeredNames.substr(1) + ")");
            return false;
        }
    }
    std::printf("  kernel sets the CPU offers:%s; running:%s%s\n", offeredNames.c_str(), runNames.c_str(),
                options.sets.empty() ? "" : " (as --set asks)");
    return true;
}

// The group's rows that the options keep, each checked for the same bytes
// on both sides first; false at the first difference.
bool AddRows(Group& group, const Options& options, size_t& textsChecked) {
    for (const Transform& transform : Transforms) {
        if (transform.unescapes != fxbench::IsUnescapeCorpus(group.corpus)) continue;
        if (!Kept(options.transforms, transform.name)) continue;
        const std::string difference = OutputDifference(group.set, transform, group.texts);
        if (!difference.empty()) {
            Refuse("old and new differ: the " + group.set.name + " set, " + transform.name + " on " +
                   fxbench::CorpusName(group.corpus) + "/" + group.size.name + ", " + difference);
            return false;
        }
        textsChecked += CorpusTexts::Count;
        group.rows.push_back(std::make_unique<Row>(transform, group.set, group.texts));
    }
    return true;
}

// Every set, corpus and size the options keep, with their rows.
bool PlanGroups(const std::vector<SetPair>& sets, const Options& options, std::vector<std::unique_ptr<Group>>& groups) {
    size_t textsChecked = 0;
    for (const SetPair& set : sets) {
        for (const Corpus corpus : AllCorpora()) {
            if (!Kept(options.corpora, fxbench::CorpusName(corpus))) continue;
            for (const Size& size : Sizes) {
                if (!Kept(options.sizes, size.name)) continue;
                auto group = std::make_unique<Group>(set, corpus, size);
                if (!AddRows(*group, options, textsChecked)) return false;
                if (!group->rows.empty()) groups.push_back(std::move(group));
            }
        }
    }
    std::printf("  checked: old and new give the same bytes on all %zu texts timed\n", textsChecked);
    return true;
}

int Run(const Options& options) {
    const Side base = base::Describe(), work = work::Describe();
    if (!(base.layout == work.layout)) {
        Refuse("the base's ScanKernels or TextBuffer is laid out unlike the working tree's (sizes " +
               std::to_string(base.layout.kernelsSize) + " and " + std::to_string(work.layout.kernelsSize) + ", " +
               std::to_string(base.layout.bufferSize) + " and " + std::to_string(work.layout.bufferSize) +
               "), so one cannot be called through the other");
        return 1;
    }
    base.useHeap(page_heap::Calls);
    work.useHeap(page_heap::Calls);
    std::printf("fxjson_compare: new/old, in one process, interleaved\n  old: %s\n  new: %s\n  build: %s\n",
                FX_COMPARE_BASE_LABEL, FX_COMPARE_WORK_LABEL, FX_COMPARE_BUILD);
    const std::vector<SetPair> offered = PairSets(base, work);
    if (offered.empty()) {
        Refuse("the two sides have no kernel set in common");
        return 1;
    }
    std::vector<SetPair> sets;
    if (!PrintPlacement(offered)) return 1;
    if (!ChooseSets(offered, options, sets)) return 2;
    std::vector<std::unique_ptr<Group>> groups;
    if (!PlanGroups(sets, options, groups)) return 1;
    std::printf(
        "  %d rounds of batches of %g s; a corpus has %zu texts, the next copied in, untimed, before each call\n"
        "  new/old: the median of the rounds' ratios, beside their quartiles; MB/s: medians; GHz: the core clock\n\n",
        options.rounds, options.batchSeconds, CorpusTexts::Count);
    std::printf("%-7s %-14s %-6s %-9s %7s  %-11s %10s %10s %11s %6s\n", "set", "corpus", "size", "transform", "new/old",
                "quartiles", "old MB/s", "new MB/s", "memcpy MB/s", "GHz");
    std::fflush(stdout);

    std::mt19937 shuffler(20270101u);
    std::vector<Ratio> ratios;
    for (const auto& group : groups) {
        TimeRounds(*group, options, shuffler);
        PrintRows(*group, ratios);
    }
    PrintSummary(std::move(ratios));
    return 0;
}

}  // namespace

}  // namespace fxcompare

int main(int argc, char** argv) try {
    fxcompare::Options options;
    CLI::App app{
        "Times the text library of a base revision (old) against the working tree's (new), both in this one\n"
        "program: every kernel set the CPU offers, every corpus and size of make bench, each transform of the\n"
        "corpus, and memcpy of the same bytes. Run it through make compare, which builds it.",
        "fxjson_compare"};
    app.set_help_flag("-h,--help", "print this help and exit");
    app.add_option("--rounds", options.rounds, "rounds of batches, each figure the median over them (default 21)")
        ->check(CLI::PositiveNumber);
    app.add_option("--batch-seconds", options.batchSeconds, "timed seconds of one batch of calls (default 0.01)")
        ->check(CLI::PositiveNumber);
    app.add_option("--set", options.sets, "only these kernel sets, of those both sides run on this CPU")
        ->delimiter(',')
        ->type_name("LIST");
    app.add_option("--corpus", options.corpora, "only these corpora")
        ->delimiter(',')
        ->check(CLI::IsMember(fxcompare::CorpusNames()))
        ->type_name("LIST");
    app.add_option("--size", options.sizes, "only these sizes, of 64KiB and 1MiB")
        ->delimiter(',')
        ->check(CLI::IsMember({"64KiB", "1MiB"}))
        ->type_name("LIST");
    app.add_option("--transform", options.transforms, "only these transforms, of escape, encode and unescape")
        ->delimiter(',')
        ->check(CLI::IsMember({"escape", "encode", "unescape"}))
        ->type_name("LIST");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // The help, or a usage error with its reason.
        return app.exit(error) == 0 ? 0 : 2;
    }
    return fxcompare::Run(options);
} catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "fxjson_compare: %s\n", failure.what());
    return 1;
}
