// nlohmann/json: dump of a string value and parse of a string document.
// dump checks UTF-8; invalid bytes are replaced (and so are not exact).
#include <nlohmann/json.hpp>

#include <string>

#include "bench/bench_registry.h"

namespace fxbench {

namespace {

void Dump(benchmark::State& state, Inputs& inputs) {
    nlohmann::json value = std::string();
    // A reference into value itself, so assigning to it changes what dump writes without building
    // a new json object.
    std::string& text = value.get_ref<std::string&>();
    text.reserve(inputs.MaxSize());
    std::string out;
    for (auto _ : state) {
        const std::string_view input = inputs.Next();
        text.assign(input.data(), input.size());
        Timed(state, [&] {
            // Indent -1 gives compact output, and false leaves non-ASCII characters unescaped.
            out = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            benchmark::DoNotOptimize(out.data());
        });
        // Leaves out the quotation marks that dump puts around the string: the output "ab" has 4
        // bytes, of which 2 are checked.
        inputs.CheckEscape(out.data() + 1, out.size() - 2);
    }
}

void Parse(benchmark::State& state, Inputs& inputs) {
    for (auto _ : state) {
        inputs.Next();
        const bool parsed = TimedParse(state, [&] {
            const char* quoted = inputs.Quoted();
            // With exceptions off, a failed parse gives a discarded value, which the is_string
            // test turns into false. The value is also destroyed within the timed part.
            const nlohmann::json value = nlohmann::json::parse(quoted, quoted + inputs.QuotedSize(), nullptr, false);
            if (!value.is_string()) return false;
            benchmark::DoNotOptimize(value.get_ref<const std::string&>().data());
            return true;
        });
        if (!parsed) break;
    }
}

}  // namespace

void RegisterNlohmann() {
    AddEscapeBenchmark("nlohmann.dump", Dump);
    AddUnescapeBenchmark("nlohmann.parse", Parse);
}

}  // namespace fxbench
