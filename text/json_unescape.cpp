// The unescaper in its plain form: a literal run, then one escape, in turn.
#include "text/json_unescape.h"

#include <cstring>

#include "text/byte_tables.h"

namespace fxjson {

void ReadHex4(uint32_t& value, const uint8_t* digits) {
    for (int i = 0; i < 4; ++i) value = value << 4 | HexDigitValues.values[digits[i]];
}

void WriteCodePoint(uint32_t codePoint, char* scratch) {
    const auto put = [&scratch](uint32_t byte) { *scratch++ = static_cast<char>(byte); };
    if (codePoint < 0x100) {
        if (codePoint != 0) put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | codePoint >> 6);
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        put(0xE0 | codePoint >> 12);
        put(0x80 | (codePoint >> 6 & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x200000) {
        put(0xF0 | codePoint >> 18);
        put(0x80 | (codePoint >> 12 & 0x3F));
        put(0x80 | (codePoint >> 6 & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put('?');
    }
    *scratch = '\0';
}

namespace {

// Decodes the escape whose backslash is at escape[0], with remaining input
// bytes from there, into decoded (NUL-terminated), and returns the input
// bytes it takes. An escape cut off by the end of the input is "?" and takes
// the rest; nothing at or past the end is read.
uint32_t DecodeEscape(const uint8_t* escape, uint32_t remaining, char* decoded) {
    decoded[0] = '?';
    decoded[1] = '\0';
    if (remaining < 2) return remaining;
    const uint8_t replacement = UnescapeReplacements[escape[1]];
    if (replacement != UnescapeCodePoint) {
        decoded[0] = static_cast<char>(replacement);
        return 2;
    }
    if (remaining < 6) return remaining;
    uint32_t first = 0;
    ReadHex4(first, escape + 2);
    if ((first & 0xFC00) != 0xD800) {
        WriteCodePoint(first, decoded);
        return 6;
    }
    // A high surrogate: a pair only when \u follows, whatever its value.
    if (remaining < 8 || escape[6] != EscapeStart || escape[7] != 'u') return 6;
    if (remaining < 12) return remaining;
    uint32_t second = 0;
    ReadHex4(second, escape + 8);
    WriteCodePoint(0x10000 + (first & 0x3FF) * 1024 + (second & 0x3FF), decoded);
    return 12;
}

}  // namespace

void ScalarJsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    // Storage in every case, also when nothing is appended.
    Reserve(output, 0);
    uint32_t position = 0;
    while (position < length && !output.failed) {
        uint32_t end = position;
        while (end < length && input[end] != EscapeStart) ++end;
        Append(output, input + position, end - position);
        if (end == length) break;
        char decoded[5];
        position = end + DecodeEscape(input + end, length - end, decoded);
        Append(output, decoded, static_cast<uint32_t>(std::strlen(decoded)));
    }
}

}  // namespace fxjson
