// The three transforms written the plainest way, on strings: the oracles
// that the shipped transforms are checked against in tests and fuzzers.
#pragma once

#include <cstdint>
#include <string>

#include "text/text_buffer.h"

namespace fxtest {

using Bytes = std::string;  // raw bytes; NUL allowed

// Escaping by the documented byte classes (documented_classes.h), one byte
// at a time, apart from the library's letter tables.
Bytes ReferenceEscape(const Bytes& input);
Bytes ReferenceEncode(const Bytes& input);
// Decoding one byte at a time, the straightforward way, with an escape cut
// off by the end of the input giving one "?".
Bytes ReferenceUnescape(const Bytes& input);

// The same, appended to a buffer in one piece: the buffer ends as one that
// grows only as far as the text needs, in bytes, length and capacity.
void ReferenceJsonEscape(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length);
void ReferenceJsonEncode(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length);
void ReferenceJsonUnescape(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length);

}  // namespace fxtest
