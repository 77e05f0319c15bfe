// simdjson: its string parse (On Demand, reused parser) and, where its public
// API has one, its escaper (minify of a parsed string element). It parses
// only UTF-8, so it sits out the Windows-1252 and random-byte corpora.
#include <simdjson.h>

#include <string>

#include "bench/bench_registry.h"
#include "text/json_escape.h"

namespace fxbench {

namespace {

static_assert(simdjson::SIMDJSON_PADDING <= Inputs::Padding, "the input buffer's padding is too short for simdjson");

// The minifier's input is a parsed element: the text, escaped by us, is
// parsed before each timed pass.
void Minify(benchmark::State& state, Inputs& inputs) {
    simdjson::dom::parser parser;
    fxjson::ScopedTextBuffer escaped;
    std::string json;
    std::string out;
    for (auto _ : state) {
        const std::string_view input = inputs.Next();
        escaped->length = 0;
        fxjson::JsonEscape(escaped.get(), reinterpret_cast<const uint8_t*>(input.data()),
                           static_cast<uint32_t>(input.size()));
        json.reserve(escaped->length + 2 + simdjson::SIMDJSON_PADDING);
        json.assign("\"").append(escaped->data, escaped->length).append("\"");
        simdjson::dom::element element;
        if (parser.parse(json).get(element) != simdjson::SUCCESS) {
            state.SkipWithError("not UTF-8: simdjson cannot hold this text");
            break;
        }
        Timed(state, [&] {
            out = simdjson::minify(element);
            benchmark::DoNotOptimize(out.data());
        });
        inputs.CheckEscape(out.data() + 1, out.size() - 2);
    }
}

void GetString(benchmark::State& state, Inputs& inputs) {
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        inputs.Next();
        const simdjson::padded_string_view json(inputs.Quoted(), inputs.QuotedSize(), inputs.QuotedCapacity());
        const bool parsed = TimedParse(state, [&] {
            simdjson::ondemand::document document;
            std::string_view text;
            if (parser.iterate(json).get(document) != simdjson::SUCCESS ||
                document.get_string().get(text) != simdjson::SUCCESS) {
                return false;
            }
            benchmark::DoNotOptimize(text.data());
            return true;
        });
        if (!parsed) break;
    }
}

}  // namespace

void RegisterSimdjson() {
    AddEscapeBenchmark("simdjson.minify", Minify);
    AddUnescapeBenchmark("simdjson.ondemand", GetString);
}

}  // namespace fxbench
