// The unescaper: one forward pass. A kernel copies each literal run straight
// into the buffer; escapes are decoded with table lookups and stored whole.
#include "text/json_unescape.h"

#include <algorithm>
#include <cstring>

#include "text/byte_tables.h"
#include "text/kernels/select_kernels.h"

namespace fxjson {

namespace {

// Up to four output bytes packed first byte lowest, so that one little-endian
// store writes them in order.
struct CodePointBytes {
    uint32_t bytes;
    uint32_t count;
};

CodePointBytes EncodeCodePoint(uint32_t codePoint) {
    if (codePoint < 0x100) return {codePoint, codePoint != 0 ? 1u : 0u};
    if (codePoint < 0x800) {
        return {(0xC0 | (codePoint >> 6)) | (0x80 | (codePoint & 0x3F)) << 8, 2};
    }
    if (codePoint < 0x10000) {
        return {(0xE0 | (codePoint >> 12)) | (0x80 | ((codePoint >> 6) & 0x3F)) << 8 |
                    (0x80 | (codePoint & 0x3F)) << 16,
                3};
    }
    if (codePoint < 0x200000) {
        return {(0xF0 | (codePoint >> 18)) | (0x80 | ((codePoint >> 12) & 0x3F)) << 8 |
                    (0x80 | ((codePoint >> 6) & 0x3F)) << 16 | (0x80 | (codePoint & 0x3F)) << 24,
                4};
    }
    return {'?', 1};
}

// The four digits OR-ed after their shifts; shifting distributes over OR, so
// this equals the digit-by-digit rule even for digits above 15.
uint32_t Hex4Value(const uint8_t* digits) {
    const uint8_t* value = HexDigitValues.values;
    return uint32_t{value[digits[0]]} << 12 | uint32_t{value[digits[1]]} << 8 |
           uint32_t{value[digits[2]]} << 4 | value[digits[3]];
}

struct DecodedEscape {
    CodePointBytes output;
    uint32_t consumed;  // input bytes, the backslash included
};

// The escape whose backslash is at escape[0], with remaining bytes from there
// to the end of the input. An escape cut off by the end decodes to "?" and
// runs to the end; nothing at or past the end is read.
DecodedEscape DecodeEscape(const uint8_t* escape, uint32_t remaining) {
    constexpr CodePointBytes Unknown = {'?', 1};
    if (remaining < 2) return {Unknown, remaining};
    const uint8_t replacement = UnescapeReplacements[escape[1]];
    if (replacement != UnescapeCodePoint) return {{replacement, 1}, 2};
    if (remaining < 6) return {Unknown, remaining};
    const uint32_t first = Hex4Value(escape + 2);
    if ((first & 0xFC00) != 0xD800) return {EncodeCodePoint(first), 6};
    // A high surrogate: a pair only when \u follows, whatever its value.
    if (remaining < 8 || escape[6] != '\\' || escape[7] != 'u') return {Unknown, 6};
    if (remaining < 12) return {Unknown, remaining};
    const uint32_t second = Hex4Value(escape + 8);
    return {EncodeCodePoint(0x10000 + (first & 0x3FF) * 1024 + (second & 0x3FF)), 12};
}

}  // namespace

void ReadHex4(uint32_t& value, const uint8_t* digits) { value = value << 16 | Hex4Value(digits); }

void WriteCodePoint(uint32_t codePoint, char* scratch) {
    const CodePointBytes encoded = EncodeCodePoint(codePoint);
    std::memcpy(scratch, &encoded.bytes, 4);
    scratch[encoded.count] = '\0';
}

void JsonUnescapeWith(const ScanKernels& kernels, TextBuffer& output, const uint8_t* input, uint32_t length) {
    // Storage in every case, also when nothing is appended.
    Reserve(output, 0);
    if (output.failed) return;
    char* data = output.data;
    uint32_t capacity = output.capacity;
    uint32_t used = output.length;
    auto syncOutput = [&] {
        output.length = used;
        data[used] = '\0';
    };
    auto reloadOutput = [&] {
        data = output.data;
        capacity = output.capacity;
        used = output.length;
    };

    uint32_t position = 0;
    while (position < length) {
        // Copy while scanning, as far as the free space goes (one byte stays for the NUL).
        const uint32_t room = std::min(length - position, capacity - used - 1);
        const uint32_t run = kernels.copyLiteralRun(data + used, input + position, room);
        used += run;
        position += run;
        if (position == length) break;
        if (input[position] != '\\') {
            // The space ran out inside a run: find its end and append it in
            // one piece, which grows the buffer just as far as the run needs.
            const uint32_t runLength = kernels.findBackslash(input + position, length - position);
            syncOutput();
            Append(output, input + position, runLength);
            if (output.failed) return;
            reloadOutput();
            position += runLength;
            continue;
        }
        const DecodedEscape escape = DecodeEscape(input + position, length - position);
        if (capacity - used > 4) {
            std::memcpy(data + used, &escape.output.bytes, 4);
        } else {
            syncOutput();
            Reserve(output, escape.output.count);
            if (output.failed) return;
            reloadOutput();
            std::memcpy(data + used, &escape.output.bytes, escape.output.count);
        }
        used += escape.output.count;
        position += escape.consumed;
    }
    syncOutput();
}

void JsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    JsonUnescapeWith(ChosenScanKernels(), output, input, length);
}

}  // namespace fxjson
