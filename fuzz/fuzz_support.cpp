/*
 * Turns a broken expectation into a process abort, and tests a buffer in an order where its NUL is
 * read only after storage and room for it are established.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace fxfuzz {

[[noreturn]] void Fail(const char* what, const Bytes& input) {
    std::fprintf(stderr, "fuzz check failed: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

void CheckFinishedBuffer(const fxjson::TextBuffer& buffer, const Bytes& input) {
    Check(!buffer.failed, "the buffer failed without a heap failure", input);
    Check(buffer.data != nullptr, "no storage after a transform", input);
    Check(buffer.length < buffer.capacity, "no room for the NUL", input);
    Check(buffer.capacity >= fxjson::TextBufferFirstCapacity && (buffer.capacity & (buffer.capacity - 1)) == 0,
          "capacity is not 2048 doubled", input);
    // With length 2048 the capacity must be 4096, since half of that has no room for the NUL.
    Check(buffer.capacity == fxjson::TextBufferFirstCapacity || buffer.capacity / 2 <= buffer.length,
          "capacity is larger than the smallest doubling that fits", input);
    Check(buffer.data[buffer.length] == '\0', "the text is not NUL-terminated", input);
}

}  // namespace fxfuzz
