// The loops of the three transforms, written once over the kernels that find
// the next byte needing work. Each kernel file includes this inside its own
// target region, so that its kernels are inlined into a copy of the loops
// built for its instruction set. Everything here has internal linkage and
// calls no inline function from elsewhere, so no copy can stand in for
// another at link time. Include <cstring>, byte_tables.h, scan_kernels.h and
// text_buffer.h before the region.
#ifndef FX_KERNEL_REGION
#error "include only inside a kernel file's target region"
#endif

namespace fxjson {
namespace {

// After a run this short the text is dense with escapes: the next bytes go
// through the table, a stretch at a time, without asking the kernel after
// every escape, for as long as each stretch holds this many escapes.
constexpr uint32_t DenseStretch = 16;
constexpr uint32_t DenseEscapes = 2;

template <CopyRunKernel CopyRun>
void EscapeLoop(TextBuffer& output, const uint8_t* input, uint32_t length, const EscapeTextTable& texts) {
    // The output is never shorter than the input, so room for the whole input
    // now can never leave the capacity larger than the finished text needs.
    Reserve(output, length);
    if (output.failed) return;
    char* data = output.data;
    uint32_t capacity = output.capacity;
    uint32_t used = output.length;
    uint32_t position = 0;
    // Throughout: capacity - used > length - position, so the rest of the
    // input, copied as it is, fits with its NUL.
    for (;;) {
        const uint32_t run = CopyRun(data + used, input + position, length - position);
        used += run;
        position += run;
        if (position == length) break;

        // After a long run one escape, else stretches of bytes straight from
        // the table for as long as they keep finding escapes.
        bool dense = run < DenseStretch;
        do {
            const uint32_t rest = length - position;
            const uint32_t stretch = !dense ? 1 : rest < DenseStretch ? rest : DenseStretch;
            const uint32_t end = position + stretch;
            uint32_t escapes = 0;
            if ((capacity - used) - rest > 5 * stretch + 7) {
                // Room for six bytes per byte and a whole last entry: no checks.
                const uint8_t* from = input + position;
                const uint8_t* const stop = from + stretch;
                char* to = data + used;
                do {
                    const EscapeText& text = texts.entries[*from++];
                    std::memcpy(to, &text, sizeof text);
                    to += text.size;
                    escapes += text.size > 1;
                } while (from != stop);
                position = end;
                used = static_cast<uint32_t>(to - data);
            } else {
                // Near the end of the storage: grow exactly as far as each escape needs.
                for (; position < end; ++position) {
                    const EscapeText& text = texts.entries[input[position]];
                    if ((capacity - used) - (length - position) < text.size) {
                        output.length = used;
                        data[used] = '\0';
                        Reserve(output, text.size + (length - position - 1));
                        if (output.failed) return;
                        data = output.data;
                        capacity = output.capacity;
                    }
                    std::memcpy(data + used, text.bytes, text.size);
                    used += text.size;
                    escapes += text.size > 1;
                }
            }
            dense = dense && escapes >= DenseEscapes;
        } while (dense && position < length);
    }
    output.length = used;
    data[used] = '\0';
}

// Up to four output bytes packed first byte lowest, so that one little-endian
// store writes them in order.
struct CodePointBytes {
    uint32_t bytes;
    uint32_t count;
};

inline CodePointBytes EncodeCodePoint(uint32_t codePoint) {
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
inline uint32_t Hex4Value(const uint8_t* digits) {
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
inline DecodedEscape DecodeEscape(const uint8_t* escape, uint32_t remaining) {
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

template <CopyRunKernel CopyLiteralRun, FindKernel FindBackslash>
void UnescapeLoop(TextBuffer& output, const uint8_t* input, uint32_t length) {
    // Storage in every case, also when nothing is appended.
    Reserve(output, 0);
    if (output.failed) return;
    char* data = output.data;
    uint32_t capacity = output.capacity;
    uint32_t used = output.length;

    uint32_t position = 0;
    while (position < length) {
        // Copy while scanning, as far as the free space goes (one byte stays for the NUL).
        const uint32_t rest = length - position;
        const uint32_t room = capacity - used - 1;
        const uint32_t run = CopyLiteralRun(data + used, input + position, rest < room ? rest : room);
        used += run;
        position += run;
        if (position == length) break;
        if (input[position] != '\\') {
            // The space ran out inside a run: find its end and append it in
            // one piece, which grows the buffer just as far as the run needs.
            const uint32_t runLength = FindBackslash(input + position, length - position);
            output.length = used;
            data[used] = '\0';
            Append(output, input + position, runLength);
            if (output.failed) return;
            data = output.data;
            capacity = output.capacity;
            used = output.length;
            position += runLength;
            continue;
        }
        // Escapes in a row are decoded without going back to the kernel.
        do {
            const DecodedEscape escape = DecodeEscape(input + position, length - position);
            if (capacity - used > 4) {
                std::memcpy(data + used, &escape.output.bytes, 4);
            } else {
                output.length = used;
                data[used] = '\0';
                Reserve(output, escape.output.count);
                if (output.failed) return;
                data = output.data;
                capacity = output.capacity;
                std::memcpy(data + used, &escape.output.bytes, escape.output.count);
            }
            used += escape.output.count;
            position += escape.consumed;
        } while (position < length && input[position] == '\\');
    }
    output.length = used;
    data[used] = '\0';
}

}  // namespace
}  // namespace fxjson
