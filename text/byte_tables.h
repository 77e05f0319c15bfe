// Constant byte tables that decide what each transform does with a byte.
//
// The two letter tables are the only place where the escaping classes are
// written. The scalar transforms read them byte by byte; the SIMD kernels
// derive their compare sets and nibble tables from them at compile time
// (kernels/class_forms.h), where every derived form is checked against the
// table for all 256 bytes.
#pragma once

#include <cstdint>

namespace fxjson {

// Escape letters, one table per escaping transform, indexed by input byte:
//   0         the byte passes unchanged;
//   'u'       the byte becomes \u00XX with upper-case hex digits;
//   any other the byte becomes a backslash and this letter.
// 16 entries to a row; the comment at the left of a row is its first byte.
namespace letter_tables {
constexpr uint8_t P = 0;    // pass
constexpr uint8_t U = 'u';  // \u00XX

// Quotation mark, backslash and every control byte; also DEL, the five bytes
// Windows-1252 leaves unassigned (81 8D 8F 90 9D) and the soft hyphen (AD).
// clang-format off
inline constexpr uint8_t JsonEscapeLetters[256] = {
    //   0    1    2    3    4    5    6    7    8    9    A    B    C    D    E    F
    /* 00 */ U,   U,   U,   U,   U,   U,   U,   U,  'b', 't', 'n',  U,  'f', 'r',  U,   U,
    /* 10 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* 20 */ P,   P,  '"',  P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 30 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 40 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 50 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P, '\\',  P,   P,   P,
    /* 60 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 70 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   U,
    /* 80 */ P,   U,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   U,   P,   U,
    /* 90 */ U,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   U,   P,   P,
    /* A0 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   U,   P,   P,
    /* B0 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* C0 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* D0 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* E0 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* F0 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
};
// clang-format on

// Quotation mark, backslash, every control byte and every byte from 80 up, so
// the output is 7-bit ASCII; DEL passes.
// clang-format off
inline constexpr uint8_t JsonEncodeLetters[256] = {
    //   0    1    2    3    4    5    6    7    8    9    A    B    C    D    E    F
    /* 00 */ U,   U,   U,   U,   U,   U,   U,   U,  'b', 't', 'n',  U,  'f', 'r',  U,   U,
    /* 10 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* 20 */ P,   P,  '"',  P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 30 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 40 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 50 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P, '\\',  P,   P,   P,
    /* 60 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 70 */ P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,
    /* 80 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* 90 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* A0 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* B0 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* C0 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* D0 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* E0 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
    /* F0 */ U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,   U,
};
// clang-format on

}  // namespace letter_tables
using letter_tables::JsonEncodeLetters;
using letter_tables::JsonEscapeLetters;

// The byte that starts an escape in the unescaper's input.
constexpr uint8_t EscapeStart = '\\';

// The longest escape a byte can become: \u00XX.
constexpr uint32_t MaxEscapeBytes = 6;

// A set of byte values, for the classes the kernels look for.
struct ByteClass {
    bool contains[256];
};

// The bytes a letter table escapes.
constexpr ByteClass EscapedBy(const uint8_t (&letters)[256]) {
    ByteClass set{};
    for (int byte = 0; byte < 256; ++byte) set.contains[byte] = letters[byte] != 0;
    return set;
}

inline constexpr ByteClass JsonEscapeClass = EscapedBy(JsonEscapeLetters);
inline constexpr ByteClass JsonEncodeClass = EscapedBy(JsonEncodeLetters);
inline constexpr ByteClass EscapeStartClass = [] {
    ByteClass set{};
    set.contains[EscapeStart] = true;
    return set;
}();

// Upper-case hexadecimal digits of the \u escapes.
inline constexpr char HexDigits[17] = "0123456789ABCDEF";

// What one input byte becomes under an escaping transform: the byte itself
// (size 1) when it passes, else its two- or six-byte escape. Eight bytes to an
// entry, so a writer with room to spare can copy a whole entry and advance by
// size.
struct alignas(8) EscapeText {
    char bytes[MaxEscapeBytes];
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
