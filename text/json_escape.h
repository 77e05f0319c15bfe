// JsonEscape and JsonEncode: a byte string to the body of a JSON string literal.
#pragma once

#include <cstdint>

#include "text/text_buffer.h"

namespace fxjson {

// Escapes the quotation mark, the backslash, the control bytes, DEL and the
// bytes 81 8D 8F 90 9D AD; every other byte, 8-bit ones included, passes.
// Runs on the kernels chosen for this CPU (kernels/select_kernels.cpp).
void JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length);

// Escapes the same bytes but DEL, and every byte from 80 up: the output is
// 7-bit ASCII.
void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length);

// The same transforms a byte at a time, straight from the letter tables: the
// kernel of CPUs without SSE2 and the reference the SIMD kernels must match
// in bytes, length and capacity.
void ScalarJsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length);
void ScalarJsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length);

}  // namespace fxjson
