// The 32-byte kernels and the transforms on them, built for AVX2 in a target
// region of their own (no file is built with -mavx2); they run only once the
// CPU and the OS have shown AVX2 support. Inputs below 32 bytes take the
// 16-byte scan, built here in its VEX form.
#include "text/kernels/scan_kernels.h"

#if FX_X86_KERNELS

#include <immintrin.h>

#define FX_KERNEL_TARGET "avx2,bmi,popcnt"
#include "text/kernels/target_region_begin.h"

namespace fxjson {

namespace {

inline __m256i Splat32(int byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }

// A 16-entry table for pshufb, in both lanes.
template <size_t... I>
inline __m256i Table32(const uint8_t (&table)[16], std::index_sequence<I...>) {
    return _mm256_setr_epi8(static_cast<char>(table[I])..., static_cast<char>(table[I])...);
}
inline __m256i Table32(const uint8_t (&table)[16]) { return Table32(table, std::make_index_sequence<16>()); }

// The byte lanes of a 32-byte block, for the scan of whole blocks and the
// transform loops.
struct Lanes32 {
    using Vector = __m256i;
    static constexpr uint32_t Width = 32;
    static inline Vector Splat(int byte) { return Splat32(byte); }
    static inline Vector Zero() { return _mm256_setzero_si256(); }
    static inline Vector Xor(Vector a, Vector b) { return _mm256_xor_si256(a, b); }
    static inline Vector Or(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static inline Vector Max(Vector a, Vector b) { return _mm256_max_epu8(a, b); }
    static inline Vector Same(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
    static inline Vector AddSaturated(Vector a, Vector b) { return _mm256_adds_epu8(a, b); }
    static inline Vector SubSaturated(Vector a, Vector b) { return _mm256_subs_epu8(a, b); }
    static inline uint32_t TopBits(Vector v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    // The lowest set bit of a block's mask, or Width when none is set.
    static inline uint32_t FirstOrWidth(uint32_t mask) { return _tzcnt_u32(mask); }
    static inline Vector Load(const uint8_t* input) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input));
    }
    static inline void Store(char* output, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(output), v); }
    // The block at input + at, copied to output + at when Copy.
    template <bool Copy>
    static inline Vector Load(char* output, const uint8_t* input, uint32_t at) {
        const Vector v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + at));
        if constexpr (Copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + at), v);
        return v;
    }
};

// Each class marks its bytes with a nonzero byte in Hits, which HitBits
// turns into one bit per byte, and Mask gives those bits for a block; two
// blocks' Hits OR-ed together and tested at once tell whether either holds a
// byte of the class. Short is the 16-byte form that inputs below 32 bytes
// take; Fold tests several blocks at once for a superset of the class.

// A class by the compares of its compare set.
template <const ByteClass& Set>
struct Compare32 {
    using Short = Class16<Set>;
    using Fold = FoldOf<Set, Lanes32>;
    static constexpr const CompareSet& Form = CompareSetFor<Set>;
    static_assert(SameAs(Form, Set), "the compare set classifies a byte otherwise than its table");

    template <size_t... I>
    static inline __m256i AnyOf(__m256i v, __m256i hits, const uint8_t (&bytes)[CompareSet::MaxSingles],
                                std::index_sequence<I...>) {
        (void)v;  // unused for an empty set
        ((hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(v, Splat32(bytes[I])))), ...);
        return hits;
    }
    static inline __m256i Hits(__m256i v) {
        __m256i hits = _mm256_setzero_si256();
        if constexpr (Form.below != 0 && Form.signedRange) {
            hits = _mm256_cmpgt_epi8(Splat32(Form.below), v);
        } else if constexpr (Form.below != 0) {
            const __m256i top = Splat32(Form.below - 1);
            hits = _mm256_cmpeq_epi8(_mm256_max_epu8(v, top), top);
        }
        hits = AnyOf(v, hits, Form.low, std::make_index_sequence<Form.lowCount>());
        return AnyOf(v, hits, Form.high, std::make_index_sequence<Form.highCount>());
    }
    static inline uint32_t HitBits(__m256i hits) { return static_cast<uint32_t>(_mm256_movemask_epi8(hits)); }
    static inline uint32_t Mask(__m256i v) { return HitBits(Hits(v)); }
};

// A class by its two nibble lookups: the entries for a byte's low and high
// nibbles share a bit when the byte is in the class.
template <const ByteClass& Set>
struct Nibbles32 {
    using Short = Class16<Set>;
    using Fold = FoldOf<Set, Lanes32>;
    static constexpr const NibbleTables& Tables = NibbleTablesFor<Set>;
    static_assert(SameAs(Tables, Set), "the nibble tables classify a byte otherwise than their table");

    static inline __m256i Hits(__m256i v) {
        const __m256i byLowNibble = Table32(Tables.byLow);
        const __m256i byHighNibble = Table32(Tables.byHigh);
        const __m256i nibble = Splat32(0x0F);
        const __m256i low = _mm256_shuffle_epi8(byLowNibble, _mm256_and_si256(v, nibble));
        const __m256i high = _mm256_shuffle_epi8(byHighNibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        return _mm256_and_si256(low, high);
    }
    // A byte's hits, saturated up by 7F, carry its top bit when any is set:
    // one operation fewer than a compare with zero and its complement.
    static inline uint32_t HitBits(__m256i hits) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_adds_epu8(hits, Splat32(0x7F))));
    }
    static inline uint32_t Mask(__m256i v) { return HitBits(Hits(v)); }
};

// The JsonEscape class has too many singles for quick compares; the others
// are a range and a byte or two.
using Escape32 = Nibbles32<JsonEscapeClass>;
using Encode32 = Compare32<JsonEncodeClass>;
using Backslash32 = Compare32<EscapeStartClass>;

// As the 16-byte scan: below 32 bytes the 16-byte scan of short inputs;
// else the first block and the steps, then 64 bytes a step exactly, both
// blocks' hits tested at once, then one block, then the block that ends at
// length, which overlaps only bytes already known to pass.
template <class Class, bool Copy, const KernelSchedule& Schedule>
inline uint32_t Scan32(char* output, const uint8_t* input, uint32_t length) {
    if (length < 32) return ScanBelow32<typename Class::Short, Copy>(output, input, length);
    const uint32_t head = Class::Mask(Lanes32::Load<Copy>(output, input, 0));
    if (head != 0) return LowestBit(head);
    uint32_t i = 32;
    ScanStepsOf<Class, Copy, Schedule>(output, input, length, i);
    for (; length - i >= 64; i += 64) {
        const __m256i first = Class::Hits(Lanes32::Load<Copy>(output, input, i));
        const __m256i second = Class::Hits(Lanes32::Load<Copy>(output, input, i + 32));
        const __m256i either = _mm256_or_si256(first, second);
        if (!_mm256_testz_si256(either, either)) {
            const uint32_t mask = Class::HitBits(first);
            return mask != 0 ? i + LowestBit(mask) : i + 32 + LowestBit(Class::HitBits(second));
        }
    }
    if (length - i >= 32) {
        const uint32_t mask = Class::Mask(Lanes32::Load<Copy>(output, input, i));
        if (mask != 0) return i + LowestBit(mask);
        i += 32;
    }
    if (i == length) return length;
    // Written here, not as the 16-byte scan's ScanLastBlock: called, GCC laid
    // out this scan's returns otherwise.
    const uint32_t last = length - 32;
    const uint32_t mask = Class::Mask(Lanes32::Load<Copy>(output, input, last));
    return mask != 0 ? last + LowestBit(mask) : length;
}

// A window's pair writer that also spreads a block with several
// two-character escapes and no other, with shuffles: the letters put in
// place with one XOR, each 8 bytes interleaved with backslashes, and a
// shuffle control for each 8 bytes' mask that keeps a backslash before each
// escaped byte; four 16-byte stores at the running length.
template <const uint8_t (&Letters)[256]>
struct Spread32 {
    static constexpr bool Spreads = true;
    static constexpr const TwoCharForm& Form = TwoCharFormFor<Letters>;
    static_assert(SameTwoChars(Form, Letters), "the two-character form differs from its letter table");

    // Nonzero for the two-character bytes of the nibble table (the single apart).
    static inline __m256i ByNibble(__m256i v) {
        const __m256i table = Table32(Form.byNibble);
        return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
    }
    // All ones for the two-character bytes, from v and its ByNibble, and
    // their bits.
    static inline __m256i TwoCharHits(__m256i v, __m256i byNibble) {
        if constexpr (Form.single != TwoCharForm::NoSingle) {
            return _mm256_or_si256(byNibble, _mm256_cmpeq_epi8(v, Splat32(static_cast<int>(Form.single))));
        } else {
            return byNibble;
        }
    }
    static inline __m256i TwoCharHits(__m256i v) { return TwoCharHits(v, ByNibble(v)); }
    static inline uint32_t TwoCharBits(__m256i twoCharHits) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(twoCharHits));
    }
    static inline uint32_t TwoCharMask(__m256i v) { return TwoCharBits(TwoCharHits(v)); }
    // Whether every byte of a class's hits is among the two-character ones.
    static inline bool OnlyTwoChars(__m256i twoChars, __m256i hits) { return _mm256_testc_si256(twoChars, hits) != 0; }
    // The backslash and letter of each two-character byte; any other byte
    // first, as it is.
    static constexpr EscapePairs Pairs = EscapePairsOf(Letters);
    // Each two-character byte's letter, every other byte as it is: one XOR.
    static inline __m256i LettersOf(__m256i v, __m256i byNibble) {
        return _mm256_xor_si256(v, _mm256_and_si256(_mm256_shuffle_epi8(Table32(Form.fix), v), byNibble));
    }
    static inline void Pair(char* output, uint8_t byte) { std::memcpy(output, Pairs.pairs[byte], 2); }
    static inline __m128i Row(uint32_t mask) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(SpreadRows.rows[mask & 0xFF]));
    }
    static inline __m256i Rows(uint32_t low, uint32_t high) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(Row(low)), Row(high), 1);
    }
    // Writes the 32 + popcount(mask) bytes of the escaped block; stores reach
    // 64 bytes from output. Reads input[0, 32).
    static inline void Spread(char* output, const uint8_t* input, uint32_t mask) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input));
        const __m256i letters = LettersOf(v, ByNibble(v));
        const __m256i backslashes = Splat32('\\');
        // Lane by lane: bytes 0-7 and 16-23, then 8-15 and 24-31.
        const __m256i first = _mm256_shuffle_epi8(_mm256_unpacklo_epi8(letters, backslashes), Rows(mask, mask >> 16));
        const __m256i second =
            _mm256_shuffle_epi8(_mm256_unpackhi_epi8(letters, backslashes), Rows(mask >> 8, mask >> 24));
        char* to = output;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(first));
        to += 8 + __builtin_popcount(mask & 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(second));
        to += 8 + __builtin_popcount(mask >> 8 & 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_extracti128_si256(first, 1));
        to += 8 + __builtin_popcount(mask >> 16 & 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_extracti128_si256(second, 1));
    }

    // Spells a block of 32 bytes with any escapes, in eight groups of four
    // bytes, each one shuffle of its source (see SpellControls) by the row of
    // its escapes' kinds, stored whole at the running length: no branch and
    // no table entry a byte, which measured 1.4-1.8 times as fast as the
    // table's blocks on random bytes and 1.04-1.18 on Windows-1252 text under
    // JsonEncode, and the same on text with fewer escapes. The letters, the
    // hex digits and the sources are made for the whole block at once, each
    // source holding a group of the lower lane and one of the upper, which a
    // lane permute puts in both lanes for the shuffle. escapes has a bit for
    // each of v's bytes that the class escapes; returns the end of what it
    // wrote; stores reach SpellReach.
    static constexpr bool Spells = true;
    static constexpr uint32_t SpellReach = 7 * SpellGroupMost + 32;
    static inline char* Spell(char* output, __m256i v, uint32_t escapes) {
        const __m256i byNibble = ByNibble(v);
        const __m256i letters = LettersOf(v, byNibble);
        const __m256i twoCharHits = TwoCharHits(v, byNibble);
        const uint32_t twoChars = TwoCharBits(twoCharHits);
        const uint32_t sixBytes = escapes & ~twoChars;
        const __m256i nibble = Splat32(0x0F);
        const __m256i hex = Table32(HexDigitsRow.digits);
        const __m256i high = _mm256_shuffle_epi8(hex, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        const __m256i low = _mm256_shuffle_epi8(hex, _mm256_and_si256(v, nibble));
        const __m256i tail = _mm256_set1_epi32('\\' | 'u' << 8 | '0' << 16);
        // Groups 4g..4g+3 of each lane: letters, high digits, low digits, tail.
        const __m256i lettersHigh01 = _mm256_unpacklo_epi32(letters, high);
        const __m256i lettersHigh23 = _mm256_unpackhi_epi32(letters, high);
        const __m256i lowTail01 = _mm256_unpacklo_epi32(low, tail);
        const __m256i lowTail23 = _mm256_unpackhi_epi32(low, tail);
        const __m256i sources[4] = {
            _mm256_unpacklo_epi64(lettersHigh01, lowTail01), _mm256_unpackhi_epi64(lettersHigh01, lowTail01),
            _mm256_unpacklo_epi64(lettersHigh23, lowTail23), _mm256_unpackhi_epi64(lettersHigh23, lowTail23)};
        // A group's row index: its six-byte bits below its two-character ones.
        const uint32_t evenGroups = (sixBytes & 0x0F0F0F0F) | (twoChars & 0x0F0F0F0F) << 4;
        const uint32_t oddGroups = (sixBytes >> 4 & 0x0F0F0F0F) | (twoChars & 0xF0F0F0F0);
        // Each group's place from the lengths of those before it, and the
        // block's length from its masks, so that the next block's output
        // waits on no group of this one.
        uint32_t at = 0;
#pragma GCC unroll 8
        for (uint32_t group = 0; group < 8; ++group) {
            const uint32_t index = ((group & 1) != 0 ? oddGroups : evenGroups) >> (8 * (group >> 1)) & 0xFF;
            const __m256i source = group < 4 ? _mm256_permute4x64_epi64(sources[group], 0x44)
                                             : _mm256_permute4x64_epi64(sources[group - 4], 0xEE);
            const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(SpellRows.rows[index]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + at), _mm256_shuffle_epi8(source, row));
            at += SpellRows.lengths[index];
        }
        return output + 32 + static_cast<uint32_t>(__builtin_popcount(twoChars)) +
               (MaxEscapeBytes - 1) * static_cast<uint32_t>(__builtin_popcount(sixBytes));
    }
};

// A block stored without its byte p in one store: from p on, the blend
// takes the block that starts one byte further on.
struct BlendDrop32 {
    static inline void Store(char* output, const uint8_t* input, __m256i v, uint32_t p) {
        const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        // p - 1 as a signed byte: -1 for p = 0 takes every byte from the next, 31 for p = 32 none.
        const __m256i later = _mm256_cmpgt_epi8(index, Splat32(static_cast<int>(p) - 1));
        Lanes32::Store(output, _mm256_blendv_epi8(v, Lanes32::Load(input + 1), later));
    }
};

struct Avx2 {
    using Lanes = Lanes32;
    static constexpr const KernelSchedule& Schedule = Avx2Schedule;
    template <class Class, bool Copy>
    static uint32_t Scan(char* output, const uint8_t* input, uint32_t length) {
        return Scan32<Class, Copy, Schedule>(output, input, length);
    }
    template <const uint8_t (&Letters)[256]>
    using PairWriter = Spread32<Letters>;
    using UnescapeDrop = BlendDrop32;
    using Escape = Escape32;
    using Encode = Encode32;
    using Backslash = Backslash32;
};

}  // namespace

constexpr ScanKernels Avx2Kernels = WiredKernels<Avx2>::Set("avx2");

}  // namespace fxjson

#include "text/kernels/target_region_end.h"

#endif  // FX_X86_KERNELS
