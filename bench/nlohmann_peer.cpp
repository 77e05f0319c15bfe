// nlohmann/json: dump of a string value and parse of a string document.
// dump checks UTF-8; invalid bytes are replaced (and so are not exact).
#include <nlohmann/json.hpp>

#include <string>

#include "bench/bench_registry.h"

namespace fxbench {

namespace {

void Dump(benchmark::State& state, const std::string& input) {
    const nlohmann::json value = input;
    auto dump = [&] { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    const std::string once = dump();
    MarkExactEscape(state, input, once.data() + 1, once.size() - 2);
    for (auto _ : state) {
        std::string out = dump();
        benchmark::DoNotOptimize(out.data());
    }
}

void Parse(benchmark::State& state, const std::string& input) {
    const std::string quoted = "\"" + input + "\"";
    for (auto _ : state) {
        const nlohmann::json value = nlohmann::json::parse(quoted, nullptr, false);
        if (!value.is_string()) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(value.get_ref<const std::string&>().data());
    }
}

}  // namespace

void RegisterNlohmann() {
    AddEscapeBenchmark("nlohmann.dump", Dump);
    AddUnescapeBenchmark("nlohmann.parse", Parse);
}

}  // namespace fxbench
