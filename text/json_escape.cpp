// One scan for both escaping transforms; the letter table alone tells them apart.
#include "text/json_escape.h"

#include "text/byte_tables.h"

namespace fxjson {

void EscapeWithLetters(TextBuffer& output, const uint8_t* input, uint32_t length,
                       const uint8_t (&letters)[256]) {
    // The \u text of the current byte; only the two digits change per escape.
    char unicodeEscape[7] = {'\\', 'u', '0', '0', '0', '0', '\0'};
    uint32_t runStart = 0;
    for (uint32_t position = 0; position < length; ++position) {
        const uint8_t byte = input[position];
        const uint8_t letter = letters[byte];
        if (letter == 0) continue;

        Append(output, input + runStart, position - runStart);
        if (letter == 'u') {
            unicodeEscape[4] = HexDigits[byte >> 4];
            unicodeEscape[5] = HexDigits[byte & 0x0F];
            Append(output, unicodeEscape, 6);
        } else {
            const char twoCharacters[2] = {'\\', static_cast<char>(letter)};
            Append(output, twoCharacters, 2);
        }
        runStart = position + 1;
        if (output.failed) return;
    }
    Append(output, input + runStart, length - runStart);
}

void JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeWithLetters(output, input, length, JsonEscapeLetters);
}

void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeWithLetters(output, input, length, JsonEncodeLetters);
}

}  // namespace fxjson
