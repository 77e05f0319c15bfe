// Registration of the benchmarks: every implementation runs on every corpus of
// its side and every size, named side/corpus/size/implementation, so that one
// run holds every figure the report compares.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace fxbench {

// Set up what the implementation needs (outside the timed loop), then loop
// over state. The registry counts the input bytes as bytes processed.
using Runner = std::function<void(benchmark::State& state, const std::string& input)>;

void AddEscapeBenchmark(const std::string& implementation, Runner run);
void AddUnescapeBenchmark(const std::string& implementation, Runner run);

// Records, as the counter "exact", whether the output of an escaper holds no
// raw control byte and, decoded by our unescaper, gives back the input (NUL
// bytes, which decode to nothing, aside). Peers that leave control bytes raw
// or rewrite 8-bit bytes score 0.
void MarkExactEscape(benchmark::State& state, const std::string& input, const char* output, size_t length);

// Every peer file registers its benchmarks through one of these.
void RegisterFxjson();
void RegisterRapidJsonPlain();
void RegisterRapidJsonSse2();
void RegisterRapidJsonSse42();
void RegisterSimdjson();
void RegisterNlohmann();
void RegisterBoostJson();

}  // namespace fxbench
