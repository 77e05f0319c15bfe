// The unescaper in its plain form: a literal run, then one escape, in turn.
#include "text/json_unescape.h"

#include <cstring>

#include "text/byte_tables.h"
#include "text/escape_decoder.h"

namespace fxjson {

void ReadHex4(uint32_t& value, const uint8_t* digits) { value = value << 16 | Hex4Value(digits); }

void WriteCodePoint(uint32_t codePoint, char* scratch) {
    const CodePointBytes bytes = EncodeCodePoint(codePoint);
    std::memcpy(scratch, &bytes.bytes, MaxDecodedBytes);
    scratch[bytes.count] = '\0';
}

void ScalarJsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    // Storage in every case, also when nothing is appended.
    Reserve(output, 0);
    uint32_t position = 0;
    while (position < length && !output.failed) {
        uint32_t end = position;
        while (end < length && input[end] != EscapeStart) ++end;
        Append(output, input + position, end - position);
        if (end == length) break;
        const DecodedEscape escape = DecodeEscape(input + end, length - end);
        position = end + escape.consumed;
        Append(output, &escape.output.bytes, escape.output.count);
    }
}

}  // namespace fxjson
