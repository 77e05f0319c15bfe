// Boost.JSON, header-only: its serializer into a reused buffer and its
// parser, reused, on a string document.
#include <boost/json/src.hpp>

#include <string>
#include <vector>

#include "bench/bench_registry.h"

namespace fxbench {

namespace {

// The string's capacity is reserved once and its text replaced by assign before the clock starts,
// so the figure covers only reset and read.
void Serialize(benchmark::State& state, Inputs& inputs) {
    boost::json::value value = boost::json::string();
    boost::json::string& text = value.as_string();
    text.reserve(inputs.MaxSize());
    std::vector<char> out(inputs.MaxSize() * 6 + 16);
    boost::json::serializer serializer;
    for (auto _ : state) {
        const std::string_view input = inputs.Next();
        text.assign(input.data(), input.size());
        boost::json::string_view written;
        Timed(state, [&] {
            serializer.reset(&value);
            written = serializer.read(out.data(), out.size());
            benchmark::DoNotOptimize(written.data());
            benchmark::ClobberMemory();
        });
        // Drops the serializer's quotation marks, one at each end, as CheckEscape wants the
        // escaped text alone.
        inputs.CheckEscape(written.data() + 1, written.size() - 2);
    }
}

// Next is called only to refill the buffer; the parser reads the same text through Quoted, with
// its quotation marks.
void Parse(benchmark::State& state, Inputs& inputs) {
    boost::json::parser parser;
    for (auto _ : state) {
        inputs.Next();
        const bool parsed = TimedParse(state, [&] {
            parser.reset();
            boost::json::error_code error;
            parser.write(inputs.Quoted(), inputs.QuotedSize(), error);
            if (error) return false;
            // The value is destroyed when the lambda returns, so freeing it counts in the time.
            const boost::json::value value = parser.release();
            benchmark::DoNotOptimize(value.as_string().data());
            return true;
        });
        if (!parsed) break;
    }
}

}  // namespace

void RegisterBoostJson() {
    AddEscapeBenchmark("boost.serializer", Serialize);
    AddUnescapeBenchmark("boost.parser", Parse);
}

}  // namespace fxbench
