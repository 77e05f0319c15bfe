// Constant byte tables that decide what each transform does with a byte.
#pragma once

#include <cstdint>

namespace fxjson {

// Escape letters, one table per escaping transform, indexed by input byte:
//   0         the byte passes unchanged;
//   'u'       the byte becomes \u00XX with upper-case hex digits;
//   any other the byte becomes a backslash and this letter.
extern const uint8_t JsonEscapeLetters[256];
extern const uint8_t JsonEncodeLetters[256];

// Upper-case hexadecimal digits of the \u escapes.
extern const char HexDigits[17];

// What a backslash followed by this byte decodes to: the one replacement
// byte, '?' for letters that are not listed, and UnescapeCodePoint for 'u'.
constexpr uint8_t UnescapeCodePoint = 0;
extern const uint8_t UnescapeReplacements[256];

}  // namespace fxjson
