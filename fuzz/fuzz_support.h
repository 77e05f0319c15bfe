// Shared by the fuzz programs: checks that stop the run, transforms run into
// plain strings. The byte helpers, the failing heap and the oracles the
// transforms are compared with (reference_transforms.h) are the testing
// library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/byte_strings.h"
#include "text/text_buffer.h"

namespace fxfuzz {

using fxtest::Bytes;
using fxtest::BytesOf;
using fxtest::Transform;

// Prints what failed and aborts, which libFuzzer records as a crash with the
// input that caused it.
[[noreturn]] void Fail(const char* what, const Bytes& input);
inline void Check(bool holds, const char* what, const Bytes& input) {
    if (!holds) Fail(what, input);
}

// The shape every buffer has after a transform that did not fail: storage,
// a power-of-two capacity from 2048 that is the smallest above the length,
// and a NUL right after the text.
void CheckFinishedBuffer(const fxjson::TextBuffer& buffer, const Bytes& input);

// Runs one transform on a fresh buffer, checks the buffer's shape and returns
// every byte it holds.
inline Bytes RunTransform(Transform transform, const Bytes& input) {
    return fxtest::RunTransform(transform, input, CheckFinishedBuffer);
}

}  // namespace fxfuzz
