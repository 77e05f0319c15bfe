// JsonEscape and JsonEncode: a byte string to the body of a JSON string literal.
#pragma once

#include <cstdint>

#include "text/kernels/scan_kernels.h"
#include "text/text_buffer.h"

namespace fxjson {

// Escapes the quotation mark, the backslash, the control bytes, DEL and the
// bytes 81 8D 8F 90 9D AD; every other byte, 8-bit ones included, passes.
void JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length);

// Escapes the same bytes but DEL, and every byte from 80 up: the output is
// 7-bit ASCII.
void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length);

// The same transforms on the given kernels instead of the ones chosen for this
// CPU, so that tests and benchmarks can run each kernel set.
void JsonEscapeWith(const ScanKernels& kernels, TextBuffer& output, const uint8_t* input, uint32_t length);
void JsonEncodeWith(const ScanKernels& kernels, TextBuffer& output, const uint8_t* input, uint32_t length);

}  // namespace fxjson
