/*
 * Literal bytes are gathered as a run; when an escape is due, the run is appended first and then
 * the escape's own text. Both escaping transforms share one loop and differ only in the letter
 * table they pass. The unescaper has DecodeEscape handle one escape at a time and resumes after
 * the last byte it consumed.
 */
#include "tests/text/reference_transforms.h"

#include <cstring>

#include "text/byte_tables.h"
#include "text/json_unescape.h"

using fxjson::Append;
using fxjson::TextBuffer;

namespace fxtest {

namespace {

void EscapeWithLetters(TextBuffer& output, const uint8_t* input, uint32_t length, const uint8_t (&letters)[256]) {
    char unicodeEscape[7] = {'\\', 'u', '0', '0', '0', '0', '\0'};
    uint32_t runStart = 0;
    for (uint32_t position = 0; position < length; ++position) {
        const uint8_t byte = input[position];
        const uint8_t letter = letters[byte];
        if (letter == 0) continue;
        Append(output, input + runStart, position - runStart);
        if (letter == 'u') {
            unicodeEscape[4] = fxjson::HexDigits[byte >> 4];
            unicodeEscape[5] = fxjson::HexDigits[byte & 0x0F];
            Append(output, unicodeEscape, 6);
        } else {
            const char twoCharacters[2] = {'\\', static_cast<char>(letter)};
            Append(output, twoCharacters, 2);
        }
        runStart = position + 1;
    }
    // Appends what follows the last escape. For empty input this is an append of nothing, which
    // still gives a fresh buffer its storage.
    Append(output, input + runStart, length - runStart);
}

// The escape at input[at]: decodes into scratch, returns the index of its last byte.
uint32_t DecodeEscape(const uint8_t* input, uint32_t length, uint32_t at, char* scratch) {
    const uint32_t remaining = length - at;
    const uint32_t lastByte = length - 1;
    // The answer for each return below that decodes nothing: one '?'.
    scratch[0] = '?';
    scratch[1] = '\0';
    if (remaining < 2) return lastByte;
    const uint8_t replacement = fxjson::UnescapeReplacements[input[at + 1]];
    if (replacement != fxjson::UnescapeCodePoint) {
        scratch[0] = static_cast<char>(replacement);
        return at + 1;
    }
    if (remaining < 6) return lastByte;
    // ReadHex4 shifts the old value into its result, so it has to start at 0.
    uint32_t first = 0;
    fxjson::ReadHex4(first, input + at + 2);
    if ((first & 0xFC00) != 0xD800) {
        fxjson::WriteCodePoint(first, scratch);
        return at + 5;
    }
    const bool pairFollows = remaining >= 8 && input[at + 6] == '\\' && input[at + 7] == 'u';
    // A high surrogate alone becomes '?' and takes six bytes; what follows is decoded afresh.
    if (!pairFollows) return at + 5;
    if (remaining < 12) return lastByte;
    uint32_t second = 0;
    fxjson::ReadHex4(second, input + at + 8);
    // Each half gives its low ten bits, whatever the top bits of the second: D83D DE00 makes
    // 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600.
    fxjson::WriteCodePoint(0x10000 + (first & 0x3FF) * 1024 + (second & 0x3FF), scratch);
    return at + 11;
}

}  // namespace

void ReferenceJsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeWithLetters(output, input, length, fxjson::JsonEscapeLetters);
}

void ReferenceJsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeWithLetters(output, input, length, fxjson::JsonEncodeLetters);
}

void ReferenceJsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    char scratch[5];
    uint32_t runStart = 0;
    uint32_t position = 0;
    while (position < length) {
        if (input[position] != '\\') {
            ++position;
            continue;
        }
        Append(output, input + runStart, position - runStart);
        const uint32_t last = DecodeEscape(input, length, position, scratch);
        Append(output, scratch, static_cast<uint32_t>(std::strlen(scratch)));
        position = runStart = last + 1;
    }
    fxjson::Reserve(output, length - runStart);
    Append(output, input + runStart, length - runStart);
}

}  // namespace fxtest
