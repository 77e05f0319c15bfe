// JsonEscape and JsonEncode: a byte string to the body of a JSON string literal.
#pragma once

#include <cstdint>

#include "text/text_buffer.h"

namespace fxjson {

// Escapes the quotation mark, the backslash, the control bytes, DEL and the
// bytes 81 8D 8F 90 9D AD; every other byte, 8-bit ones included, passes.
void JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length);

// Escapes the same bytes but DEL, and every byte from 80 up: the output is
// 7-bit ASCII.
void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length);

// The scan both share, over any escape-letter table (see byte_tables.h).
void EscapeWithLetters(TextBuffer& output, const uint8_t* input, uint32_t length,
                       const uint8_t (&letters)[256]);

}  // namespace fxjson
