// The unescaper over any bytes: no read past the input (libFuzzer's buffer is
// exactly sized), byte-for-byte agreement with a plain one-byte-at-a-time
// decoder, and an output never longer than the input.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tests/support/reference_transforms.h"
#include "text/json_unescape.h"

using fxfuzz::Bytes;
using fxfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes input(reinterpret_cast<const char*>(data), size);
    fxjson::ScopedTextBuffer buffer;
    fxjson::JsonUnescape(buffer.get(), data, static_cast<uint32_t>(size));
    fxfuzz::CheckFinishedBuffer(buffer.get(), input);
    const Bytes output(buffer->data, buffer->length);
    Check(output.size() <= size, "the output is longer than the input", input);
    Check(output == fxtest::ReferenceUnescape(input), "differs from the reference decoder", input);
    return 0;
}
