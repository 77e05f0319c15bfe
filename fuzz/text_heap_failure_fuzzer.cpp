// Every transform with one of its heap calls failing. The first input byte
// picks the transform and the call that fails, the rest is the text. A failed
// buffer holds a NUL-terminated prefix of the full result, and once released
// nothing is left allocated.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "fuzz/fuzz_support.h"
#include "tests/support/test_functions.h"
#include "tests/support/text_heap_fake.h"

using fxfuzz::Bytes;
using fxfuzz::Check;
using fxtest::TestFunctions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    constexpr uint32_t functionCount = std::size(TestFunctions);
    const fxfuzz::Transform transform = TestFunctions[data[0] % functionCount].transform;
    const uint32_t failAt = data[0] / functionCount % 8u + 1;
    const Bytes input(reinterpret_cast<const char*>(data + 1), size - 1);

    fxtest::FakeTextHeap heap;
    const Bytes full = fxfuzz::RunTransform(transform, input);
    Check(heap.LiveBlocks() == 0, "a finished run leaked", input);
    const uint32_t callsNeeded = heap.StorageCalls();

    const uint32_t callsBefore = heap.StorageCalls();
    heap.FailStorage(failAt);
    {
        fxjson::ScopedTextBuffer buffer;
        transform(buffer.get(), data + 1, static_cast<uint32_t>(size - 1));
        if (failAt > callsNeeded) {
            fxfuzz::CheckFinishedBuffer(buffer.get(), input);
            Check(Bytes(buffer->data, buffer->length) == full, "a run without failure differs", input);
        } else {
            Check(buffer->failed, "a failed allocation went unnoticed", input);
            Check(heap.StorageCalls() - callsBefore == failAt, "the buffer kept calling the heap after it failed",
                  input);
            if (failAt == 1) {
                Check(buffer->data == nullptr && buffer->length == 0, "storage without an allocation", input);
            } else {
                Check(buffer->data != nullptr && buffer->length < buffer->capacity &&
                          buffer->data[buffer->length] == '\0',
                      "a failed buffer lost its NUL-terminated text", input);
                Check(full.compare(0, buffer->length, buffer->data, buffer->length) == 0,
                      "a failed buffer holds more than a prefix of the result", input);
            }
        }
    }
    Check(heap.LiveBlocks() == 0, "a failed run leaked", input);
    return 0;
}
