// The text benchmarks of the Windows build, run under Wine, where no Google
// Benchmark library exists: our transforms on the kernel set this process
// chose (FXJSON_KERNELS forces one), memcpy, memchr and the peers that build
// with mingw, on the same bodies and inputs as fxjson_text_bench. For each
// corpus and size the contenders take turns in rounds, each round one batch
// of calls apiece (after one warm-up call), starting with a different one
// each round; a figure is the median of its rounds, reported with the
// median of the core clock measured after each round (core_clock.h). Writes
// JSON in Google Benchmark's shape, which report.py reads.
//
// usage: fxjson_text_timing [--rounds=N] [--batch-seconds=S] [--filter=TEXT] > out.json
// where FILTER keeps the figures whose name holds it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/core_clock.h"
#include "text/kernels/select_kernels.h"

namespace fxbench {

namespace {

struct Size {
    const char* name;
    size_t bytes;
};
const Size Sizes[] = {{"64KiB", 64u << 10}, {"1MiB", 1u << 20}};

struct Options {
    int rounds = 21;
    double batchSeconds = 0.01;
    std::string filter;
};

// One implementation on one corpus and size, across the rounds.
struct Contender {
    Contender(std::string fullName, const Implementation& implementation, const CorpusTexts& texts)
        : name(std::move(fullName)), run(implementation.run), inputs(texts, verdicts) {}

    // Runs one batch of calls; false once the body has failed.
    bool Batch(double& bytesPerSecond) {
        int64_t before = 0;
        benchmark::State state(calls, [&] { before = inputs.BytesServed(); });
        run(state, inputs);
        if (!state.Error().empty()) {
            error = state.Error();
            return false;
        }
        const double seconds = std::max(state.Seconds(), 1e-9);
        bytesPerSecond = static_cast<double>(inputs.BytesServed() - before) / seconds;
        return true;
    }

    std::string name;
    Runner run;
    std::vector<signed char> verdicts = std::vector<signed char>(CorpusTexts::Count, Unchecked);
    Inputs inputs;
    uint64_t calls = 1;
    std::vector<double> rates;
    std::string error;
};

// Enough calls for a batch of about batchSeconds, from a timed pair.
uint64_t CallsPerBatch(Contender& contender, double batchSeconds) {
    benchmark::State state(2, [] {});
    contender.run(state, contender.inputs);
    if (!state.Error().empty()) return 1;
    const double perCall = std::max(state.Seconds() / 2, 1e-7);
    return static_cast<uint64_t>(std::clamp(batchSeconds / perCall, 1.0, 100000.0));
}

double Median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void PrintFigure(bool& first, const Contender& contender, bool escaper, double coreGHz) {
    std::printf("%s    {\"name\": \"%s\", \"run_type\": \"iteration\", \"repetitions\": %zu", first ? "" : ",\n",
                contender.name.c_str(), contender.rates.size());
    if (!contender.error.empty() || contender.rates.empty()) {
        std::printf(", \"error_occurred\": true, \"error_message\": \"%s\"}", contender.error.c_str());
    } else {
        std::printf(", \"bytes_per_second\": %.1f", Median(contender.rates));
        if (escaper && contender.inputs.Checked()) std::printf(", \"exact\": %d", contender.inputs.Exact() ? 1 : 0);
        std::printf(", \"core_ghz\": %.2f}", coreGHz);
    }
    first = false;
}

// Each round runs one batch of every contender, starting one further along
// the list each time, so that no contender always follows the same one.
// Returns the median of the core clock measured after each round.
double TimeRounds(const std::vector<std::unique_ptr<Contender>>& contenders, const Options& options) {
    for (const auto& contender : contenders) contender->calls = CallsPerBatch(*contender, options.batchSeconds);
    std::vector<double> clocks;
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t k = 0; k < contenders.size(); ++k) {
            Contender& contender = *contenders[(k + static_cast<size_t>(round)) % contenders.size()];
            double rate = 0;
            if (contender.error.empty() && contender.Batch(rate)) contender.rates.push_back(rate);
        }
        clocks.push_back(CoreClockGHz());
    }
    return clocks.empty() ? 0 : Median(clocks);
}

template <size_t N>
void RunSide(const char* side, const Corpus (&corpora)[N], const std::vector<Implementation>& implementations,
             const Options& options, bool& first) {
    for (const Corpus corpus : corpora) {
        for (const Size& size : Sizes) {
            std::vector<std::unique_ptr<Contender>> contenders;
            for (const Implementation& implementation : implementations) {
                std::string name =
                    std::string(side) + "/" + CorpusName(corpus) + "/" + size.name + "/" + implementation.name;
                if (name.find(options.filter) == std::string::npos) continue;
                contenders.push_back(
                    std::make_unique<Contender>(std::move(name), implementation, Texts(corpus, size.bytes)));
            }
            const double coreGHz = TimeRounds(contenders, options);
            for (const auto& contender : contenders) PrintFigure(first, *contender, side[0] == 'e', coreGHz);
            std::fflush(stdout);
        }
    }
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        const std::string key = arg.substr(0, equals),
                          value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        if (key == "--rounds" && std::atoi(value.c_str()) > 0) {
            options.rounds = std::atoi(value.c_str());
        } else if (key == "--batch-seconds" && std::atof(value.c_str()) > 0) {
            options.batchSeconds = std::atof(value.c_str());
        } else if (key == "--filter") {
            options.filter = value;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

}  // namespace fxbench

int main(int argc, char** argv) {
    fxbench::Options options;
    if (!fxbench::ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: fxjson_text_timing [--rounds=N] [--batch-seconds=S] [--filter=TEXT]\n");
        return 2;
    }
    // Our rows on the chosen set only: one run per set, each beside the peers.
    fxbench::RegisterFxjsonSet(fxjson::ChosenScanKernels());
    fxbench::RegisterFxjsonCalls();
    fxbench::RegisterRapidJsonPlain();
    fxbench::RegisterRapidJsonSse2();
    fxbench::RegisterRapidJsonSse42();
    fxbench::RegisterNlohmann();

    const char* requested = std::getenv("FXJSON_KERNELS");
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    std::printf(
        "{\n  \"context\": {\"harness\": \"plain timing loop\", \"date\": \"%s\", \"kernels\": \"%s\", "
        "\"FXJSON_KERNELS\": \"%s\", \"rounds\": %d, \"batch_seconds\": %g},\n  \"benchmarks\": [\n",
        date, fxjson::ChosenScanKernels().name, requested != nullptr ? requested : "", options.rounds,
        options.batchSeconds);
    bool first = true;
    fxbench::RunSide("escape", fxbench::EscapeCorpora, fxbench::Escapers(), options, first);
    fxbench::RunSide("unescape", fxbench::UnescapeCorpora, fxbench::Unescapers(), options, first);
    std::printf("\n  ]\n}\n");
    return 0;
}
