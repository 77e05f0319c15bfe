// Both escaping transforms over any bytes: no read past the input (libFuzzer's
// buffer is exactly sized), the output length n + k + 5u, the output's byte
// range, and the round trip through the unescaper.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tests/support/documented_classes.h"
#include "text/json_escape.h"
#include "text/json_unescape.h"

using fxfuzz::Bytes;
using fxfuzz::Check;

namespace {

void CheckEscaping(fxfuzz::Transform transform, bool encode, const uint8_t* data, size_t size, const Bytes& input) {
    fxjson::ScopedTextBuffer buffer;
    transform(buffer.get(), data, static_cast<uint32_t>(size));
    fxfuzz::CheckFinishedBuffer(buffer.get(), input);
    const Bytes output(buffer->data, buffer->length);

    uint64_t expectedLength = 0;
    for (const char byte : input) expectedLength += fxtest::DocumentedEscapeWidth(static_cast<uint8_t>(byte), encode);
    Check(output.size() == expectedLength, "output length is not n + k + 5u", input);

    const uint8_t highest = encode ? 0x7F : 0xFF;
    for (const char c : output) {
        const auto byte = static_cast<uint8_t>(c);
        Check(byte >= 0x20 && byte <= highest, "output byte out of range", input);
    }

    Bytes withoutNul;
    for (const char byte : input)
        if (byte != '\0') withoutNul += byte;
    Check(fxfuzz::RunTransform(fxjson::JsonUnescape, output) == withoutNul,
          "unescaping the output does not give the input back", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes input(reinterpret_cast<const char*>(data), size);
    CheckEscaping(fxjson::JsonEscape, false, data, size, input);
    CheckEscaping(fxjson::JsonEncode, true, data, size, input);
    return 0;
}
