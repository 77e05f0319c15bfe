// simdjson: its string parse (On Demand, reused parser) and, where its public
// API has one, its escaper (minify of a parsed string element). It parses
// only UTF-8, so it sits out the Windows-1252 and random-byte corpora.
#include <simdjson.h>

#include <string>

#include "bench/bench_registry.h"
#include "text/json_escape.h"

namespace fxbench {

namespace {

std::string Quoted(void (*escape)(fxjson::TextBuffer&, const uint8_t*, uint32_t), const std::string& input) {
    fxjson::ScopedTextBuffer buffer;
    escape(buffer.get(), reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()));
    return "\"" + std::string(buffer->data, buffer->length) + "\"";
}

void Minify(benchmark::State& state, const std::string& input) {
    const simdjson::padded_string json(Quoted(fxjson::JsonEscape, input));
    simdjson::dom::parser parser;
    simdjson::dom::element element;
    if (parser.parse(json).get(element) != simdjson::SUCCESS) {
        state.SkipWithError("not UTF-8: simdjson cannot hold this text");
        return;
    }
    const std::string once = simdjson::minify(element);
    MarkExactEscape(state, input, once.data() + 1, once.size() - 2);
    for (auto _ : state) {
        std::string out = simdjson::minify(element);
        benchmark::DoNotOptimize(out.data());
    }
}

void GetString(benchmark::State& state, const std::string& input) {
    const simdjson::padded_string json("\"" + input + "\"");
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        simdjson::ondemand::document document;
        std::string_view text;
        if (parser.iterate(json).get(document) != simdjson::SUCCESS || document.get_string().get(text) != simdjson::SUCCESS) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
}

}  // namespace

void RegisterSimdjson() {
    AddEscapeBenchmark("simdjson.minify", Minify);
    AddUnescapeBenchmark("simdjson.ondemand", GetString);
}

}  // namespace fxbench
