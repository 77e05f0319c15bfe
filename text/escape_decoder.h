// The decoding of one backslash escape: four hex digits, surrogate pairs, the
// bytes of a code point and the "?" rules, written once for the scalar
// unescaper and the SIMD loops. Everything here has internal linkage and
// calls no inline function from elsewhere, so a kernel file that includes it
// inside its target region gets a copy built for that region. Include
// <cstring> and byte_tables.h first.
//
// Once a file: a second inclusion fails rather than being skipped, since a
// kernel file that took it in before its region (directly or through another
// header) would otherwise run the copy built without the region's target.
#ifdef FX_ESCAPE_DECODER_INCLUDED
#error "escape_decoder.h included twice: include it once, inside the target region where a kernel file uses it"
#endif
#define FX_ESCAPE_DECODER_INCLUDED 1

// Its definitions are meant to be copied into each file that includes it.
// NOLINTBEGIN(misc-definitions-in-headers)
namespace fxjson {
namespace {

// Up to four output bytes packed first byte lowest, so that one little-endian
// store writes them in order.
struct CodePointBytes {
    uint32_t bytes;
    uint32_t count;
};
constexpr uint32_t MaxDecodedBytes = sizeof(CodePointBytes::bytes);
// The longest escape, a surrogate pair: \uD83D\uDE00.
constexpr uint32_t LongestEscape = 12;

// One raw byte below 0x100 (none for 0), UTF-8 forms up to 0x1FFFFF, "?" above.
inline CodePointBytes EncodeCodePoint(uint32_t codePoint) {
    if (codePoint < 0x100) return {codePoint, codePoint != 0 ? 1u : 0u};
    if (codePoint < 0x800) {
        return {(0xC0 | (codePoint >> 6)) | (0x80 | (codePoint & 0x3F)) << 8, 2};
    }
    if (codePoint < 0x10000) {
        return {
            (0xE0 | (codePoint >> 12)) | (0x80 | ((codePoint >> 6) & 0x3F)) << 8 | (0x80 | (codePoint & 0x3F)) << 16,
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
    return uint32_t{value[digits[0]]} << 12 | uint32_t{value[digits[1]]} << 8 | uint32_t{value[digits[2]]} << 4 |
           value[digits[3]];
}

struct DecodedEscape {
    CodePointBytes output;
    uint32_t consumed;  // input bytes, the backslash included
};

// Decodes the escape whose backslash is at escape[0], with remaining input
// bytes from there to the end of the input. An escape cut off by the end of
// the input is "?" and takes the rest; nothing at or past the end is read.
// Forced inline: it runs once an escape in the unescapers' loops, and GCC's
// unit-growth limits otherwise decide by the size of the whole kernel file.
[[gnu::always_inline]] inline DecodedEscape DecodeEscape(const uint8_t* escape, uint32_t remaining) {
    constexpr CodePointBytes Unknown = {'?', 1};
    if (remaining >= 6) {
        // The common \u00XX first: one compare for its head, the two digits
        // from the table, and nothing out for \u0000.
        static constexpr uint8_t Head[4] = {EscapeStart, 'u', '0', '0'};
        uint32_t head, expected;
        std::memcpy(&head, escape, 4);
        std::memcpy(&expected, Head, 4);
        if (head == expected) {
            const uint8_t* value = HexDigitValues.values;
            const uint32_t codePoint = uint32_t{value[escape[4]]} << 4 | value[escape[5]];
            if (codePoint < 0x100) return {{codePoint, codePoint != 0 ? 1u : 0u}, 6};
        }
    }
    if (remaining < 2) return {Unknown, remaining};
    const uint8_t replacement = UnescapeReplacements[escape[1]];
    if (replacement != UnescapeCodePoint) return {{replacement, 1}, 2};
    if (remaining < 6) return {Unknown, remaining};
    const uint32_t first = Hex4Value(escape + 2);
    if ((first & 0xFC00) != 0xD800) return {EncodeCodePoint(first), 6};
    // A high surrogate: a pair only when \u follows, whatever its value.
    if (remaining < 8 || escape[6] != EscapeStart || escape[7] != 'u') return {Unknown, 6};
    if (remaining < LongestEscape) return {Unknown, remaining};
    const uint32_t second = Hex4Value(escape + 8);
    return {EncodeCodePoint(0x10000 + (first & 0x3FF) * 1024 + (second & 0x3FF)), LongestEscape};
}

}  // namespace
}  // namespace fxjson
// NOLINTEND(misc-definitions-in-headers)
