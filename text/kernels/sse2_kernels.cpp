// The 16-byte kernels. Every function carries the sse2 target itself: the i686
// builds assume no SSE2, and the code here runs only once the CPU has shown it.
// Inputs below 16 bytes are read as two overlapping halves, so no load ever
// reaches past the length.
#include "text/kernels/scan_kernels.h"

#if FX_X86_KERNELS

#include <emmintrin.h>

#include <cstring>

#include "text/byte_tables.h"

#define FX_SSE2 __attribute__((target("sse2")))
#define FX_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline

namespace fxjson {

namespace {

FX_SSE2_INLINE __m128i Splat(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// Each class gives the bit mask of its bytes in a block and tests one byte.
struct EscapeClass {
    static FX_SSE2_INLINE uint32_t Mask(__m128i v) {
        // Unsigned v < 0x20 is max(v, 0x1F) == 0x1F.
        __m128i hits = _mm_cmpeq_epi8(_mm_max_epu8(v, Splat(0x1F)), Splat(0x1F));
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, Splat('"')));
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, Splat('\\')));
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, Splat(0x7F)));
        if (_mm_movemask_epi8(v) != 0) {  // a byte from 80 up: test the six escaped ones
            __m128i high = _mm_or_si128(_mm_cmpeq_epi8(v, Splat(0x81)), _mm_cmpeq_epi8(v, Splat(0x8D)));
            high = _mm_or_si128(high, _mm_cmpeq_epi8(v, Splat(0x8F)));
            high = _mm_or_si128(high, _mm_cmpeq_epi8(v, Splat(0x90)));
            high = _mm_or_si128(high, _mm_cmpeq_epi8(v, Splat(0x9D)));
            high = _mm_or_si128(high, _mm_cmpeq_epi8(v, Splat(0xAD)));
            hits = _mm_or_si128(hits, high);
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(hits));
    }
    static bool Needs(uint8_t byte) { return JsonEscapeLetters[byte] != 0; }
};

struct EncodeClass {
    static FX_SSE2_INLINE uint32_t Mask(__m128i v) {
        // Signed v < 0x20 takes the control bytes and, as negatives, every byte from 80 up.
        __m128i hits = _mm_cmplt_epi8(v, Splat(0x20));
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, Splat('"')));
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, Splat('\\')));
        return static_cast<uint32_t>(_mm_movemask_epi8(hits));
    }
    static bool Needs(uint8_t byte) { return JsonEncodeLetters[byte] != 0; }
};

struct BackslashClass {
    static FX_SSE2_INLINE uint32_t Mask(__m128i v) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, Splat('\\'))));
    }
    static bool Needs(uint8_t byte) { return byte == '\\'; }
};

FX_SSE2_INLINE __m128i Load4(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(word));
}

FX_SSE2_INLINE void Store4(char* p, __m128i v) {
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &word, 4);
}

// The first byte of Class at or after 0, copying what precedes it when Copy.
// Bytes before a hit are known to pass, so a reload that overlaps them finds
// nothing new there and its first hit is the true one.
template <class Class, bool Copy>
FX_SSE2 uint32_t Scan16(char* output, const uint8_t* input, uint32_t length) {
    if (length >= 16) {
        uint32_t i = 0;
        for (; length - i >= 16; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
            if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), v);
            const uint32_t mask = Class::Mask(v);
            if (mask != 0) return i + static_cast<uint32_t>(__builtin_ctz(mask));
        }
        if (i == length) return length;
        const uint32_t last = length - 16;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + last));
        if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(output + last), v);
        const uint32_t mask = Class::Mask(v);
        return mask != 0 ? last + static_cast<uint32_t>(__builtin_ctz(mask)) : length;
    }
    if (length >= 8) {
        // Bytes 0..7 in the low half, length-8..length-1 in the high half.
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(input));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + length - 8));
        if constexpr (Copy) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(output), head);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(output + length - 8), tail);
        }
        const uint32_t mask = Class::Mask(_mm_unpacklo_epi64(head, tail));
        if (mask == 0) return length;
        const uint32_t first = static_cast<uint32_t>(__builtin_ctz(mask));
        return first < 8 ? first : length - 16 + first;
    }
    if (length >= 4) {
        const __m128i head = Load4(input);
        const __m128i tail = Load4(input + length - 4);
        if constexpr (Copy) {
            Store4(output, head);
            Store4(output + length - 4, tail);
        }
        // Only the low 8 lanes hold input; the zero lanes above would count as control bytes.
        const uint32_t mask = Class::Mask(_mm_unpacklo_epi32(head, tail)) & 0xFF;
        if (mask == 0) return length;
        const uint32_t first = static_cast<uint32_t>(__builtin_ctz(mask));
        return first < 4 ? first : length - 8 + first;
    }
    uint32_t i = 0;
    while (i < length && !Class::Needs(input[i])) {
        if constexpr (Copy) output[i] = static_cast<char>(input[i]);
        ++i;
    }
    return i;
}

FX_SSE2 uint32_t Sse2CopyEscapeRun(char* output, const uint8_t* input, uint32_t length) {
    return Scan16<EscapeClass, true>(output, input, length);
}

FX_SSE2 uint32_t Sse2CopyEncodeRun(char* output, const uint8_t* input, uint32_t length) {
    return Scan16<EncodeClass, true>(output, input, length);
}

FX_SSE2 uint32_t Sse2CopyLiteralRun(char* output, const uint8_t* input, uint32_t length) {
    return Scan16<BackslashClass, true>(output, input, length);
}

FX_SSE2 uint32_t Sse2FindBackslash(const uint8_t* input, uint32_t length) {
    return Scan16<BackslashClass, false>(nullptr, input, length);
}

}  // namespace

const ScanKernels Sse2Kernels = {"sse2", Sse2CopyEscapeRun, Sse2CopyEncodeRun, Sse2CopyLiteralRun,
                                 Sse2FindBackslash};

}  // namespace fxjson

#endif  // FX_X86_KERNELS
