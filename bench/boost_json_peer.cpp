// Boost.JSON, header-only: its serializer into a reused buffer and its
// parser, reused, on a string document.
#include <boost/json/src.hpp>

#include <string>
#include <vector>

#include "bench/bench_registry.h"

namespace fxbench {

namespace {

void Serialize(benchmark::State& state, const std::string& input) {
    const boost::json::value value = boost::json::string(input);
    std::vector<char> out(input.size() * 6 + 16);
    boost::json::serializer serializer;
    auto serialize = [&] {
        serializer.reset(&value);
        return serializer.read(out.data(), out.size());
    };
    const boost::json::string_view once = serialize();
    MarkExactEscape(state, input, once.data() + 1, once.size() - 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(serialize().data());
        benchmark::ClobberMemory();
    }
}

void Parse(benchmark::State& state, const std::string& input) {
    const std::string quoted = "\"" + input + "\"";
    boost::json::parser parser;
    for (auto _ : state) {
        parser.reset();
        boost::json::error_code error;
        parser.write(quoted.data(), quoted.size(), error);
        if (error) {
            state.SkipWithError("parse failed");
            break;
        }
        const boost::json::value value = parser.release();
        benchmark::DoNotOptimize(value.as_string().data());
    }
}

}  // namespace

void RegisterBoostJson() {
    AddEscapeBenchmark("boost.serializer", Serialize);
    AddUnescapeBenchmark("boost.parser", Parse);
}

}  // namespace fxbench
