// Byte-string helpers for tests: build inputs, run a transform, show bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "text/text_buffer.h"

namespace fxtest {

using Bytes = std::string;  // raw bytes; NUL allowed

using Transform = void (*)(fxjson::TextBuffer&, const uint8_t*, uint32_t);

// Runs one transform on a fresh buffer and returns all bytes it holds.
Bytes RunTransform(Transform transform, const Bytes& input);

// Bytes from a hex listing such as "F0 9F 98 80".
Bytes FromHex(const char* hex);
// "5C 75 ..." for failure messages.
std::string ToHex(const Bytes& bytes);

Bytes RandomBytes(std::mt19937& random, size_t length, bool allowNul = true);

// A gtest-printable wrapper so failures show hex, not raw bytes.
struct HexBytes {
    Bytes bytes;
    bool operator==(const HexBytes& other) const { return bytes == other.bytes; }
};
inline HexBytes Hex(const Bytes& bytes) { return HexBytes{bytes}; }
void PrintTo(const HexBytes& value, std::ostream* out);

}  // namespace fxtest
