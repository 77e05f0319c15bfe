// The 32-byte kernels and the transforms on them, built for AVX2 (and
// POPCNT) in a target region of their own (no file is built with -mavx2);
// they run only once the CPU and the OS have shown support for both. Inputs
// below 32 bytes take the 16-byte scan, built here in its VEX form.
#include "text/kernels/scan_kernels.h"

#if FX_X86_KERNELS

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "text/kernels/class_forms.h"
#include "text/output_cursor.h"

// clang has no target pragma; instead every function of the region gets the attribute.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif
#define FX_KERNEL_REGION 1
#include "text/kernels/scan16.h"
#include "text/kernels/transform_loops.h"
#include "text/kernels/kernel_wiring.h"

namespace fxjson {

namespace {

inline __m256i Splat32(int byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }

// Each class marks its bytes with a nonzero byte in Hits, which Mask turns
// into one bit per byte; two blocks' Hits OR-ed together and tested at once
// tell whether either holds a byte of the class. Short is the 16-byte form
// that inputs below 32 bytes take.

// A class by the compares of its compare set.
template <const ByteClass& Set>
struct Compare32 {
    using Short = Class16<Set>;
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
    static inline uint32_t Mask(__m256i hits) { return static_cast<uint32_t>(_mm256_movemask_epi8(hits)); }
};

// A class by its two nibble lookups: the entries for a byte's low and high
// nibbles share a bit when the byte is in the class.
template <const ByteClass& Set>
struct Nibbles32 {
    using Short = Class16<Set>;
    static constexpr const NibbleTables& Tables = NibbleTablesFor<Set>;
    static_assert(SameAs(Tables, Set), "the nibble tables classify a byte otherwise than their table");

    template <size_t... I>
    static inline __m256i Lookup(const uint8_t (&table)[16], std::index_sequence<I...>) {
        return _mm256_setr_epi8(static_cast<char>(table[I])..., static_cast<char>(table[I])...);
    }
    static inline __m256i Hits(__m256i v) {
        const __m256i byLowNibble = Lookup(Tables.byLow, std::make_index_sequence<16>());
        const __m256i byHighNibble = Lookup(Tables.byHigh, std::make_index_sequence<16>());
        const __m256i nibble = Splat32(0x0F);
        const __m256i low = _mm256_shuffle_epi8(byLowNibble, _mm256_and_si256(v, nibble));
        const __m256i high = _mm256_shuffle_epi8(byHighNibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        return _mm256_and_si256(low, high);
    }
    static inline uint32_t Mask(__m256i hits) {
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
    }
};

// The JsonEscape class has too many singles for quick compares; the others
// are a range and a byte or two.
using Escape32 = Nibbles32<JsonEscapeClass>;
using Encode32 = Compare32<JsonEncodeClass>;
using Backslash32 = Compare32<EscapeStartClass>;

template <bool Copy>
inline __m256i Load32(char* output, const uint8_t* input, uint32_t at) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + at));
    if constexpr (Copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + at), v);
    return v;
}

// As the 16-byte scan: one block of 32 first (runs between escapes are often
// short), then 64 bytes a step, then 32, then the last 32 bytes again, which
// overlap only bytes already known to pass.
template <class Class, bool Copy>
inline uint32_t Scan32(char* output, const uint8_t* input, uint32_t length) {
    if (length < 32) return Scan16<typename Class::Short, Copy>(output, input, length);
    const uint32_t head = Class::Mask(Class::Hits(Load32<Copy>(output, input, 0)));
    if (head != 0) return LowestBit(head);
    uint32_t i = 32;
    for (; length - i >= 64; i += 64) {
        const __m256i first = Class::Hits(Load32<Copy>(output, input, i));
        const __m256i second = Class::Hits(Load32<Copy>(output, input, i + 32));
        const __m256i either = _mm256_or_si256(first, second);
        if (!_mm256_testz_si256(either, either)) {
            const uint32_t mask = Class::Mask(first);
            return mask != 0 ? i + LowestBit(mask) : i + 32 + LowestBit(Class::Mask(second));
        }
    }
    if (length - i >= 32) {
        const uint32_t mask = Class::Mask(Class::Hits(Load32<Copy>(output, input, i)));
        if (mask != 0) return i + LowestBit(mask);
        i += 32;
    }
    if (i == length) return length;
    const uint32_t last = length - 32;
    const uint32_t mask = Class::Mask(Class::Hits(Load32<Copy>(output, input, last)));
    return mask != 0 ? last + LowestBit(mask) : length;
}

template <class Class>
struct Blocks32 {
    static constexpr uint32_t Width = 32;
    static inline void Copy(char* output, const uint8_t* input) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input)));
    }
    static inline uint32_t CopyMask(char* output, const uint8_t* input) {
        return Class::Mask(Class::Hits(Load32<true>(output, input, 0)));
    }
};

// pshufb controls that spread 8 bytes over 16 for each mask of the bytes
// that take a two-character escape: the source holds the 8 bytes (letters in
// place of escaped bytes) and a backslash at index 8.
struct alignas(16) SpreadControls {
    uint8_t entries[256][16];
};

constexpr SpreadControls MakeSpreadControls() {
    SpreadControls controls{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
        uint32_t at = 0;
        for (uint32_t byte = 0; byte < 8; ++byte) {
            if (mask >> byte & 1) controls.entries[mask][at++] = 8;
            controls.entries[mask][at++] = static_cast<uint8_t>(byte);
        }
        while (at < 16) controls.entries[mask][at++] = 0x80;  // past the text: zero
    }
    return controls;
}

constexpr SpreadControls Spreads = MakeSpreadControls();

// The two-character escapes of a 64-byte chunk, without a branch on where
// they are: each 8-byte group is spread by the control for its mask, stored
// as 16 bytes, and the output advances by 8 and the group's escapes. A chunk
// holding a byte that takes a \u escape is left to the blocks.
template <class Escapes, class Unicode, const uint8_t (&Letters)[256]>
struct Chunks64 {
    static constexpr uint32_t Width = 64;
    static constexpr LetterLookup Lookup = LetterLookupOf(Letters);
    static_assert(Lookup.holds, "a two-character escape whose letter the lookup cannot give");

    static inline char* Group(char* to, __m128i source, uint32_t mask) {
        const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(Spreads.entries[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(source, control));
        return to + 8 + static_cast<uint32_t>(__builtin_popcount(mask));
    }

    template <size_t... I>
    static inline __m256i LetterTable(std::index_sequence<I...>) {
        return _mm256_setr_epi8(static_cast<char>(Lookup.byLowNibble[I])...,
                                static_cast<char>(Lookup.byLowNibble[I])...);
    }

    static inline char* Half(char* to, __m256i v, uint32_t mask) {
        // Letters in place of the bytes below 10; the escaped bytes above are their own letters.
        const __m256i top = Splat32(0x0F);
        const __m256i below10 = _mm256_cmpeq_epi8(_mm256_max_epu8(v, top), top);
        const __m256i looked = _mm256_shuffle_epi8(LetterTable(std::make_index_sequence<16>()), v);
        const __m256i letters = _mm256_blendv_epi8(v, looked, below10);
        const __m128i backslashes = _mm_set1_epi8(static_cast<char>(EscapeStart));
        const __m128i low = _mm256_castsi256_si128(letters);
        const __m128i high = _mm256_extracti128_si256(letters, 1);
        to = Group(to, _mm_unpacklo_epi64(low, backslashes), mask & 0xFF);
        to = Group(to, _mm_unpackhi_epi64(low, backslashes), mask >> 8 & 0xFF);
        to = Group(to, _mm_unpacklo_epi64(high, backslashes), mask >> 16 & 0xFF);
        return Group(to, _mm_unpackhi_epi64(high, backslashes), mask >> 24);
    }

    static inline uint32_t Expand(char* to, const uint8_t* from) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        const __m256i unicode = _mm256_or_si256(Unicode::Hits(first), Unicode::Hits(second));
        if (!_mm256_testz_si256(unicode, unicode)) return 0;
        const uint32_t firstMask = Escapes::Mask(Escapes::Hits(first));
        const uint32_t secondMask = Escapes::Mask(Escapes::Hits(second));
        if ((firstMask | secondMask) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), second);
            return Width;
        }
        char* const start = to;
        to = Half(to, first, firstMask);
        to = Half(to, second, secondMask);
        return static_cast<uint32_t>(to - start);
    }
};

struct Avx2 {
    template <class Class, bool Copy>
    static uint32_t Scan(char* output, const uint8_t* input, uint32_t length) {
        return Scan32<Class, Copy>(output, input, length);
    }
    template <class Class>
    using Blocks = Blocks32<Class>;
    using Escape = Escape32;
    using Encode = Encode32;
    using Backslash = Backslash32;
    using EscapeChunks = Chunks64<Escape32, Nibbles32<JsonEscapeUnicodeClass>, JsonEscapeLetters>;
    using EncodeChunks = Chunks64<Encode32, Nibbles32<JsonEncodeUnicodeClass>, JsonEncodeLetters>;
};

}  // namespace

const ScanKernels Avx2Kernels = WiredKernels<Avx2>::Set("avx2");

}  // namespace fxjson

#undef FX_KERNEL_REGION
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // FX_X86_KERNELS
