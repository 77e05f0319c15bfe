// The three transforms in their plainest form, one table lookup or compare per
// byte and every write an Append: the oracle the fast transforms must match in
// bytes, length and capacity.
#pragma once

#include <cstdint>

#include "text/text_buffer.h"

namespace fxtest {

void ReferenceJsonEscape(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length);
void ReferenceJsonEncode(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length);
void ReferenceJsonUnescape(fxjson::TextBuffer& output, const uint8_t* input, uint32_t length);

}  // namespace fxtest
