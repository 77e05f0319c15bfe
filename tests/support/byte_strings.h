// Byte-string helpers for tests, fuzz programs and benchmarks: build inputs,
// run a transform, show bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <random>
#include <string>

#include "text/text_buffer.h"

namespace fxtest {

using Bytes = std::string;  // raw bytes; NUL allowed

using Transform = void (*)(fxjson::TextBuffer&, const uint8_t*, uint32_t);

inline const uint8_t* BytesOf(const Bytes& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// Looks at the buffer a transform has just filled, before it is released.
using BufferCheck = void (*)(const fxjson::TextBuffer& buffer, const Bytes& input);

// Runs one transform on a fresh buffer and returns all bytes it holds,
// after `check`, when given, has seen the buffer.
Bytes RunTransform(Transform transform, const Bytes& input, BufferCheck check = nullptr);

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
