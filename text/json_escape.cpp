// The escaping transforms in their plain form: one pass, one byte at a time.
#include "text/json_escape.h"

#include "text/byte_tables.h"
#include "text/output_cursor.h"

namespace fxjson {

namespace {

void EscapeBytes(TextBuffer& output, const uint8_t* input, uint32_t length, const uint8_t (&letters)[256]) {
    // The output is never shorter than the input, so room for all of it now
    // never leaves the capacity larger than the finished text needs.
    Reserve(output, length);
    if (output.failed) return;
    OutputCursor out(output);
    for (uint32_t position = 0; position < length; ++position) {
        const uint8_t byte = input[position];
        const uint8_t letter = letters[byte];
        const uint32_t size = letter == 0 ? 1 : letter == 'u' ? MaxEscapeBytes : 2;
        // Room for this byte's text and the rest of the input as it is; the
        // free space always exceeds that rest, so the difference is positive.
        const uint32_t rest = length - position - 1;
        if (out.Free() - rest <= size && !out.Grow(size + rest)) return;
        if (letter == 0) {
            out.Put(static_cast<char>(byte));
        } else if (letter == 'u') {
            const char unicode[MaxEscapeBytes] = {'\\', 'u', '0', '0', HexDigits[byte >> 4], HexDigits[byte & 0x0F]};
            out.Put(unicode, MaxEscapeBytes);
        } else {
            out.Put('\\');
            out.Put(static_cast<char>(letter));
        }
    }
    out.Commit();
}

}  // namespace

void ScalarJsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeBytes(output, input, length, JsonEscapeLetters);
}

void ScalarJsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeBytes(output, input, length, JsonEncodeLetters);
}

}  // namespace fxjson
