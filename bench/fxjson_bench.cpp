// Our three transforms on each kernel set the CPU runs, into a reused buffer
// (the kernel's speed) and into a fresh buffer per call (what a call pays),
// and the memcpy and memchr ceilings over the same bytes.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "text/json_escape.h"
#include "text/json_unescape.h"
#include "text/kernels/select_kernels.h"

namespace fxbench {

namespace {

using TransformWith = fxjson::TransformKernel fxjson::ScanKernels::*;

const uint8_t* Bytes(std::string_view input) { return reinterpret_cast<const uint8_t*>(input.data()); }
uint32_t Length(std::string_view input) { return static_cast<uint32_t>(input.size()); }

// The buffer outlives the loop, so growth is paid only until it fits the largest output. The
// runner keeps the kernels pointer, not a copy, so the set must live until the benchmarks have
// run.
Runner Reused(TransformWith transform, const fxjson::ScanKernels* kernels) {
    return [transform, kernels](benchmark::State& state, Inputs& inputs) {
        fxjson::ScopedTextBuffer buffer;
        for (auto _ : state) {
            // Next copies the text into place, so it stays outside the timed part.
            const std::string_view input = inputs.Next();
            Timed(state, [&] {
                // Starts the output over; the capacity from earlier passes is kept.
                buffer->length = 0;
                (kernels->*transform)(buffer.get(), Bytes(input), Length(input));
                // These two make the compiler assume the output is read, so it cannot drop the
                // writes.
                benchmark::DoNotOptimize(buffer->data);
                benchmark::ClobberMemory();
            });
        }
    };
}

Runner Fresh(TransformWith transform) {
    return [transform](benchmark::State& state, Inputs& inputs) {
        // Looked up when the benchmark runs, not when it is registered.
        const fxjson::ScanKernels& kernels = fxjson::ChosenScanKernels();
        for (auto _ : state) {
            const std::string_view input = inputs.Next();
            Timed(state, [&] {
                // Declared inside the timed part, so that its allocation, growth and release all
                // count.
                fxjson::ScopedTextBuffer buffer;
                (kernels.*transform)(buffer.get(), Bytes(input), Length(input));
                benchmark::DoNotOptimize(buffer->data);
                benchmark::ClobberMemory();
            });
        }
    };
}

void Memcpy(benchmark::State& state, Inputs& inputs) {
    // Sized once for the largest text, so no allocation falls within the timing.
    std::vector<char> copy(inputs.MaxSize() + 1);
    for (auto _ : state) {
        const std::string_view input = inputs.Next();
        Timed(state, [&] {
            std::memcpy(copy.data(), input.data(), input.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    }
}

void Memchr(benchmark::State& state, Inputs& inputs) {
    for (auto _ : state) {
        const std::string_view input = inputs.Next();
        Timed(state, [&] {
            // Every backslash in turn, as a scanner that stops at each would.
            const char* at = input.data();
            // Hides the pointer's origin from the compiler, so the search cannot be worked out
            // once and reused.
            benchmark::DoNotOptimize(at);
            const char* end = at + input.size();
            size_t found = 0;
            // The remaining range shrinks after each hit. For the six characters a\nb\t there are
            // two hits and a third, failing search; a backslash in the last place leaves a range
            // of zero, which also ends the loop.
            while ((at = static_cast<const char*>(std::memchr(at, '\\', static_cast<size_t>(end - at)))) != nullptr) {
                ++at;
                ++found;
            }
            benchmark::DoNotOptimize(found);
        });
    }
}

}  // namespace

// The kernel set's name goes into the middle of the figure's name, which keeps the rows of
// different sets apart. The address of kernels is stored in the runners.
void RegisterFxjsonSet(const fxjson::ScanKernels& kernels) {
    const std::string suffix = std::string(".") + kernels.name + ".reused";
    AddEscapeBenchmark("fxjson.JsonEscape" + suffix, Reused(&fxjson::ScanKernels::jsonEscape, &kernels));
    AddEscapeBenchmark("fxjson.JsonEncode" + suffix, Reused(&fxjson::ScanKernels::jsonEncode, &kernels));
    AddUnescapeBenchmark("fxjson.JsonUnescape" + suffix, Reused(&fxjson::ScanKernels::jsonUnescape, &kernels));
}

// Called once however many sets there are, since Fresh uses the chosen set and the ceilings use
// none. memcpy is added to both lists because the two sides run on different corpora.
void RegisterFxjsonCalls() {
    AddEscapeBenchmark("fxjson.JsonEscape.fresh", Fresh(&fxjson::ScanKernels::jsonEscape));
    AddEscapeBenchmark("fxjson.JsonEncode.fresh", Fresh(&fxjson::ScanKernels::jsonEncode));
    AddUnescapeBenchmark("fxjson.JsonUnescape.fresh", Fresh(&fxjson::ScanKernels::jsonUnescape));
    AddEscapeBenchmark("memcpy", Memcpy);
    AddUnescapeBenchmark("memcpy", Memcpy);
    AddUnescapeBenchmark("memchr", Memchr);
}

void RegisterFxjson() {
    const fxjson::ScanKernelList sets = fxjson::SupportedScanKernels();
    for (uint32_t i = 0; i < sets.count; ++i) RegisterFxjsonSet(*sets.sets[i]);
    RegisterFxjsonCalls();
}

}  // namespace fxbench
