// The tables made from the letter tables, and the unescaper's table, 16
// entries to a row; the comment at the left of a row is its first byte.
#include "text/byte_tables.h"

namespace fxjson {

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

namespace {
constexpr uint32_t LongestText(const EscapeTextTable& table) {
    uint32_t longest = 0;
    for (const EscapeText& text : table.entries) longest = text.size > longest ? text.size : longest;
    return longest;
}
}  // namespace
// The loops' room arguments rest on this.
static_assert(LongestText(JsonEscapeTexts) <= MaxEscapeBytes && LongestText(JsonEncodeTexts) <= MaxEscapeBytes);

namespace {
constexpr uint8_t Q = '?';  // unlisted escape letter
}  // namespace

// Only lower-case letters are escape letters; 'u' starts a code point escape.
// clang-format off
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
// clang-format on

constexpr HexDigitTable HexDigitValues = MakeHexDigitValues();

}  // namespace fxjson
