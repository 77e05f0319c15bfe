// JsonUnescape: decodes the backslash escapes of JSON string text.
#pragma once

#include <cstdint>

#include "text/text_buffer.h"

namespace fxjson {

// Appends the decoded text. A \u escape below 256 becomes one byte, a larger
// code point (surrogate pairs combined) UTF-8; what cannot be decoded, an
// escape cut off by the end of the input included, becomes one "?". Never
// reads at or past length. Runs on the kernels chosen for this CPU.
void JsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length);

// The same transform an escape at a time: the kernel of CPUs without SSE2
// and the reference the SIMD kernels must match.
void ScalarJsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length);

// value = (value << 4) | digit for each of the four bytes, with the digit rule
// of \u escapes: below 'A' the byte minus '0', else (byte & 0xDF) minus 55,
// both in 8 bits. Nothing is rejected. The caller sets value to 0 first.
void ReadHex4(uint32_t& value, const uint8_t* digits);

// Writes the bytes for codePoint and a NUL into scratch (at least 5 bytes):
// one raw byte below 0x100 (none for 0), UTF-8 forms up to 0x1FFFFF, "?" above.
void WriteCodePoint(uint32_t codePoint, char* scratch);

}  // namespace fxjson
