// The unescaper: one forward pass, literal runs appended in one piece.
#include "text/json_unescape.h"

#include <cstring>

#include "text/byte_tables.h"

namespace fxjson {

void ReadHex4(uint32_t& value, const uint8_t* digits) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = digits[i];
        const uint8_t digit = byte < 0x41 ? static_cast<uint8_t>(byte - 0x30)
                                          : static_cast<uint8_t>((byte & 0xDF) - 0x37);
        value = (value << 4) | digit;
    }
}

void WriteCodePoint(uint32_t codePoint, char* scratch) {
    auto put = [&](int index, uint32_t byte) { scratch[index] = static_cast<char>(byte); };
    if (codePoint < 0x100) {
        put(0, codePoint);
        put(1, 0);
    } else if (codePoint < 0x800) {
        put(0, 0xC0 | (codePoint >> 6));
        put(1, 0x80 | (codePoint & 0x3F));
        put(2, 0);
    } else if (codePoint < 0x10000) {
        put(0, 0xE0 | (codePoint >> 12));
        put(1, 0x80 | ((codePoint >> 6) & 0x3F));
        put(2, 0x80 | (codePoint & 0x3F));
        put(3, 0);
    } else if (codePoint < 0x200000) {
        put(0, 0xF0 | (codePoint >> 18));
        put(1, 0x80 | ((codePoint >> 12) & 0x3F));
        put(2, 0x80 | ((codePoint >> 6) & 0x3F));
        put(3, 0x80 | (codePoint & 0x3F));
        put(4, 0);
    } else {
        put(0, '?');
        put(1, 0);
    }
}

namespace {

bool IsHighSurrogate(uint32_t value) { return (value & 0xFC00) == 0xD800; }

// Decodes the escape whose backslash is at input[at] into scratch and returns
// the position of its last byte. An escape cut off by the end of the input
// decodes to "?" and runs to the end.
uint32_t DecodeEscape(const uint8_t* input, uint32_t length, uint32_t at, char* scratch) {
    const uint32_t remaining = length - at;  // the backslash included
    const uint32_t lastByte = length - 1;
    scratch[0] = '?';
    scratch[1] = '\0';
    if (remaining < 2) return lastByte;

    const uint8_t replacement = UnescapeReplacements[input[at + 1]];
    if (replacement != UnescapeCodePoint) {
        scratch[0] = static_cast<char>(replacement);
        return at + 1;
    }

    if (remaining < 6) return lastByte;
    uint32_t first = 0;
    ReadHex4(first, input + at + 2);
    if (!IsHighSurrogate(first)) {
        WriteCodePoint(first, scratch);
        return at + 5;
    }

    const bool pairFollows = remaining >= 8 && input[at + 6] == '\\' && input[at + 7] == 'u';
    if (!pairFollows) return at + 5;  // a high surrogate on its own: "?"
    if (remaining < 12) return lastByte;
    uint32_t second = 0;
    ReadHex4(second, input + at + 8);
    WriteCodePoint(0x10000 + (first & 0x3FF) * 1024 + (second & 0x3FF), scratch);
    return at + 11;
}

}  // namespace

void JsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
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
        if (output.failed) return;
        position = runStart = last + 1;
    }
    // Always made, so the buffer has storage even when nothing was appended.
    Reserve(output, length - runStart);
    Append(output, input + runStart, length - runStart);
}

}  // namespace fxjson
