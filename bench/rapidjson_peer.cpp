// RapidJSON's Writer/StringBuffer and its Reader, plain and in situ. Built
// three times, each in a namespace of its own (FX_RAPIDJSON_NAMESPACE), with
// and without its SSE2 and SSE4.2 paths (RAPIDJSON_SSE2, RAPIDJSON_SSE42).
#define RAPIDJSON_NAMESPACE FX_RAPIDJSON_NAMESPACE
#define RAPIDJSON_NAMESPACE_BEGIN namespace FX_RAPIDJSON_NAMESPACE {
#define RAPIDJSON_NAMESPACE_END }
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <string>

#include "bench/bench_registry.h"

namespace fxbench {

namespace {

namespace rj = FX_RAPIDJSON_NAMESPACE;

struct StringHandler : rj::BaseReaderHandler<rj::UTF8<>, StringHandler> {
    const char* text = nullptr;
    rj::SizeType length = 0;
    bool String(const char* s, rj::SizeType n, bool) {
        text = s;
        length = n;
        return true;
    }
};

void WriteString(benchmark::State& state, const std::string& input) {
    rj::StringBuffer buffer;
    auto write = [&] {
        buffer.Clear();
        rj::Writer<rj::StringBuffer> writer(buffer);
        writer.String(input.data(), static_cast<rj::SizeType>(input.size()));
    };
    write();
    MarkExactEscape(state, input, buffer.GetString() + 1, buffer.GetSize() - 2);
    for (auto _ : state) {
        write();
        benchmark::DoNotOptimize(buffer.GetString());
        benchmark::ClobberMemory();
    }
}

void ReadString(benchmark::State& state, const std::string& input) {
    const std::string quoted = "\"" + input + "\"";
    rj::Reader reader;
    StringHandler handler;
    for (auto _ : state) {
        rj::StringStream stream(quoted.c_str());
        if (!reader.Parse(stream, handler)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(handler.text);
    }
}

// In-situ parsing decodes over its input, so every pass starts with a copy
// of the text; that copy is part of the figure.
void ReadStringInSitu(benchmark::State& state, const std::string& input) {
    const std::string quoted = "\"" + input + "\"";
    std::string work = quoted;
    rj::Reader reader;
    StringHandler handler;
    for (auto _ : state) {
        std::memcpy(&work[0], quoted.data(), quoted.size());
        rj::InsituStringStream stream(&work[0]);
        if (!reader.Parse<rj::kParseInsituFlag>(stream, handler)) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(handler.text);
    }
}

}  // namespace

void FX_RAPIDJSON_REGISTER() {
    const std::string variant = FX_RAPIDJSON_LABEL;
    AddEscapeBenchmark("rapidjson.writer." + variant, WriteString);
    AddUnescapeBenchmark("rapidjson.reader." + variant, ReadString);
    AddUnescapeBenchmark("rapidjson.insitu." + variant, ReadStringInSitu);
}

}  // namespace fxbench
