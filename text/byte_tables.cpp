// The byte tables, 16 entries to a row; the comment at the left of a row is
// the value of its first byte.
#include "text/byte_tables.h"

namespace fxjson {

namespace {
constexpr uint8_t P = 0;    // pass
constexpr uint8_t U = 'u';  // \u00XX
constexpr uint8_t Q = '?';  // unlisted escape letter
}  // namespace

// Quotation mark, backslash and every control byte; also DEL, the five bytes
// Windows-1252 leaves unassigned (81 8D 8F 90 9D) and the soft hyphen (AD).
constexpr uint8_t JsonEscapeLetters[256] = {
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

// Quotation mark, backslash, every control byte and every byte from 80 up, so
// the output is 7-bit ASCII; DEL passes.
constexpr uint8_t JsonEncodeLetters[256] = {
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

constexpr char HexDigits[17] = "0123456789ABCDEF";

namespace {

constexpr EscapeTextTable MakeEscapeTexts(const uint8_t (&letters)[256]) {
    EscapeTextTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        EscapeText& text = table.entries[byte];
        const uint8_t letter = letters[byte];
        if (letter == 0) {
            text.bytes[0] = static_cast<char>(byte);
            text.size = 1;
        } else if (letter == 'u') {
            const char unicode[6] = {'\\', 'u', '0', '0', HexDigits[byte >> 4], HexDigits[byte & 0x0F]};
            for (int i = 0; i < 6; ++i) text.bytes[i] = unicode[i];
            text.size = 6;
        } else {
            text.bytes[0] = '\\';
            text.bytes[1] = static_cast<char>(letter);
            text.size = 2;
        }
    }
    return table;
}

constexpr HexDigitTable MakeHexDigitValues() {
    HexDigitTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        table.values[byte] = static_cast<uint8_t>(byte < 0x41 ? byte - 0x30 : (byte & 0xDF) - 0x37);
    }
    return table;
}

}  // namespace

constexpr EscapeTextTable JsonEscapeTexts = MakeEscapeTexts(JsonEscapeLetters);
constexpr EscapeTextTable JsonEncodeTexts = MakeEscapeTexts(JsonEncodeLetters);

// Only lower-case letters are escape letters; 'u' starts a code point escape.
const uint8_t UnescapeReplacements[256] = {
    //   0     1     2     3     4     5     6     7     8     9     A     B     C     D     E     F
    /* 00 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* 10 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* 20 */ Q,    Q,   '"',   Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,   '/',
    /* 30 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* 40 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* 50 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,  '\\',   Q,    Q,    Q,
    /* 60 */ Q,    Q,  0x08,   Q,    Q,    Q,  0x0C,   Q,    Q,    Q,    Q,    Q,    Q,    Q,  0x0A,   Q,
    /* 70 */ Q,    Q,  0x0D,   Q,  0x09, UnescapeCodePoint, Q, Q,  Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* 80 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* 90 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* A0 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* B0 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* C0 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* D0 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* E0 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
    /* F0 */ Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,    Q,
};

constexpr HexDigitTable HexDigitValues = MakeHexDigitValues();

}  // namespace fxjson
