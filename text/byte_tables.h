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

// What one input byte becomes under an escaping transform: the byte itself
// (size 1) when it passes, else its two- or six-byte escape. Eight bytes to an
// entry, so a writer with room to spare can copy a whole entry and advance by
// size.
struct alignas(8) EscapeText {
    char bytes[6];
    uint8_t size;
    uint8_t unused;
};
struct EscapeTextTable {
    EscapeText entries[256];
};
// Made from the letter tables above, so they agree by construction.
extern const EscapeTextTable JsonEscapeTexts;
extern const EscapeTextTable JsonEncodeTexts;

// What a backslash followed by this byte decodes to: the one replacement
// byte, '?' for letters that are not listed, and UnescapeCodePoint for 'u'.
constexpr uint8_t UnescapeCodePoint = 0;
extern const uint8_t UnescapeReplacements[256];

// The digit of each byte under the rule of \u escapes: below 'A' the byte
// minus '0', else (byte & 0xDF) minus 55, both in 8 bits.
struct HexDigitTable {
    uint8_t values[256];
};
extern const HexDigitTable HexDigitValues;

}  // namespace fxjson
