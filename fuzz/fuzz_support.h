// Shared by the fuzz programs: checks that stop the run, transforms run into
// plain strings, a heap that fails on request. The oracles the transforms are
// compared with are in tests/support/reference_transforms.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/text_buffer.h"

namespace fxfuzz {

using Bytes = std::string;  // raw bytes; NUL allowed
using Transform = void (*)(fxjson::TextBuffer&, const uint8_t*, uint32_t);

// Prints what failed and aborts, which libFuzzer records as a crash with the
// input that caused it.
[[noreturn]] void Fail(const char* what, const Bytes& input);
inline void Check(bool holds, const char* what, const Bytes& input) {
    if (!holds) Fail(what, input);
}

inline const uint8_t* BytesOf(const Bytes& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

// The shape every buffer has after a transform that did not fail: storage,
// a power-of-two capacity from 2048 that is the smallest above the length,
// and a NUL right after the text.
void CheckFinishedBuffer(const fxjson::TextBuffer& buffer, const Bytes& input);

// Runs one transform on a fresh buffer, checks the buffer's shape and returns
// every byte it holds.
Bytes RunTransform(Transform transform, const Bytes& input);

// A heap whose allocations and reallocations are counted, and of which the
// one numbered failAt (1 = the first) fails; 0 fails none. Also counts the
// blocks still held, so a leak shows as a nonzero live count.
struct CountingHeap {
    uint32_t failAt;
    uint32_t calls;  // allocations and reallocations so far
    int32_t live;    // blocks handed out and not yet released
};
// Installs heap as the text heap until the returned guard is destroyed.
class CountingHeapScope {
public:
    explicit CountingHeapScope(CountingHeap& heap);
    ~CountingHeapScope();
    CountingHeapScope(const CountingHeapScope&) = delete;
    CountingHeapScope& operator=(const CountingHeapScope&) = delete;

private:
    const fxjson::TextHeap* previous_;
};

// What the escaping transforms do to one byte, told apart from the byte
// tables: 1 for a byte that passes, 2 for a two-character escape, 6 for a
// \u escape.
uint32_t ExpectedEscapeWidth(uint8_t byte, bool encode);

}  // namespace fxfuzz
