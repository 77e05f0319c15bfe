// Every SIMD kernel set this CPU runs against the scalar one, on any bytes at
// any alignment: the run kernels give the same index and copy the same bytes
// into an output of exactly the input's length (so a write past it is
// caught), and the whole transforms leave the same bytes, length and
// capacity. The scalar transforms themselves are checked against the plain
// string oracles.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "tests/support/test_functions.h"
#include "text/kernels/select_kernels.h"

using fxfuzz::Bytes;
using fxfuzz::Check;
using fxjson::ScanKernels;

namespace {

using CopyRun = fxjson::CopyRunKernel ScanKernels::*;

const CopyRun CopyRuns[] = {&ScanKernels::copyEscapeRun, &ScanKernels::copyEncodeRun, &ScanKernels::copyLiteralRun};

struct Outcome {
    Bytes text;
    uint32_t capacity;
};

// With prefill bytes already in the buffer, so that the end of its storage
// falls anywhere in the transform's output.
Outcome RunWhole(fxjson::TransformKernel transform, const uint8_t* input, uint32_t length, const Bytes& shown,
                 uint32_t prefill) {
    fxjson::ScopedTextBuffer buffer;
    const Bytes existing(prefill, 'p');
    if (prefill > 0) fxjson::Append(buffer.get(), existing.data(), prefill);
    transform(buffer.get(), input, length);
    fxfuzz::CheckFinishedBuffer(buffer.get(), shown);
    return Outcome{Bytes(buffer->data, buffer->length), buffer->capacity};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte moves the input off libFuzzer's alignment.
    const size_t offset = data[0] % 32 < size ? data[0] % 32 : 0;
    const uint8_t* input = data + offset;
    const auto length = static_cast<uint32_t>(size - offset);
    const Bytes shown(reinterpret_cast<const char*>(data), size);
    const fxjson::ScanKernelList list = fxjson::SupportedScanKernels();
    const ScanKernels& scalar = fxjson::ScalarKernels;
    // The scalar set is the reference; the list holds it first.
    Check(list.count > 0 && list.sets[0] == &scalar, "the scalar set is not listed first", shown);

    std::unique_ptr<char[]> expected(new char[length + 1]);
    for (const CopyRun kernel : CopyRuns) {
        const uint32_t index = (scalar.*kernel)(expected.get(), input, length);
        Check(index <= length, "a run kernel stopped past the end", shown);
        for (uint32_t s = 1; s < list.count; ++s) {
            // Exactly length bytes of room: one written past them is caught.
            std::unique_ptr<char[]> exact(new char[length]);
            Check((list.sets[s]->*kernel)(exact.get(), input, length) == index, "run kernels stop apart", shown);
            Check(std::memcmp(exact.get(), expected.get(), index) == 0, "run kernels copy apart", shown);
        }
    }
    const uint32_t backslash = scalar.findBackslash(input, length);
    for (uint32_t s = 1; s < list.count; ++s)
        Check(list.sets[s]->findBackslash(input, length) == backslash, "findBackslash kernels disagree", shown);

    // The last byte puts the end of the first block of storage 2 to 512 bytes into the output.
    const uint32_t prefill = 1536 + 2 * data[size - 1];
    for (const fxtest::TestFunction& function : fxtest::TestFunctions) {
        const Outcome reference = RunWhole(scalar.*function.kernel, input, length, shown, 0);
        const Bytes oracle =
            fxtest::RunTransform(function.reference, Bytes(reinterpret_cast<const char*>(input), length));
        Check(reference.text == oracle, "a scalar transform differs from its oracle", shown);
        const Outcome prefilled = RunWhole(scalar.*function.kernel, input, length, shown, prefill);
        for (uint32_t s = 1; s < list.count; ++s) {
            const Outcome other = RunWhole(list.sets[s]->*function.kernel, input, length, shown, 0);
            Check(other.text == reference.text, "a kernel's transform differs from the scalar one", shown);
            Check(other.capacity == reference.capacity, "a kernel's transform grew the buffer otherwise", shown);
            const Outcome behind = RunWhole(list.sets[s]->*function.kernel, input, length, shown, prefill);
            Check(behind.text == prefilled.text && behind.capacity == prefilled.capacity,
                  "a kernel's transform differs from the scalar one behind existing text", shown);
        }
    }
    return 0;
}
