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
#include <vector>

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

void WriteString(benchmark::State& state, Inputs& inputs) {
    rj::StringBuffer buffer;
    for (auto _ : state) {
        const std::string_view input = inputs.Next();
        Timed(state, [&] {
            buffer.Clear();
            rj::Writer<rj::StringBuffer> writer(buffer);
            writer.String(input.data(), static_cast<rj::SizeType>(input.size()));
            benchmark::DoNotOptimize(buffer.GetString());
            benchmark::ClobberMemory();
        });
        inputs.CheckEscape(buffer.GetString() + 1, buffer.GetSize() - 2);
    }
}

template <unsigned Flags, typename Stream>
bool Read(rj::Reader& reader, StringHandler& handler, Stream& stream) {
    if (!reader.Parse<Flags>(stream, handler)) return false;
    benchmark::DoNotOptimize(handler.text);
    return true;
}

void ReadString(benchmark::State& state, Inputs& inputs) {
    rj::Reader reader;
    StringHandler handler;
    for (auto _ : state) {
        inputs.Next();
        const bool parsed = TimedParse(state, [&] {
            rj::StringStream stream(inputs.Quoted());
            return Read<rj::kParseDefaultFlags>(reader, handler, stream);
        });
        if (!parsed) break;
    }
}

// In-situ parsing decodes over its input, so every pass starts with a copy
// of the text; that copy is part of the figure.
void ReadStringInSitu(benchmark::State& state, Inputs& inputs) {
    std::vector<char> work(inputs.MaxSize() + 3);
    rj::Reader reader;
    StringHandler handler;
    for (auto _ : state) {
        inputs.Next();
        const bool parsed = TimedParse(state, [&] {
            std::memcpy(work.data(), inputs.Quoted(), inputs.QuotedSize() + 1);
            rj::InsituStringStream stream(work.data());
            return Read<rj::kParseInsituFlag>(reader, handler, stream);
        });
        if (!parsed) break;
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
