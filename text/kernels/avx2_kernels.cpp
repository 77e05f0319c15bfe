// The 32-byte kernels. Every function carries the avx2 target itself (no file
// is built with -mavx2), and runs only once the CPU and the OS have shown AVX2
// support. Inputs below 32 bytes go to the 16-byte kernels.
#include "text/kernels/scan_kernels.h"

#if FX_X86_KERNELS

#include <immintrin.h>

#define FX_AVX2 __attribute__((target("avx2")))
#define FX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace fxjson {

namespace {

FX_AVX2_INLINE __m256i Splat(int byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }

// The JsonEscape class as two nibble lookups: a byte is in the class when the
// entry for its low nibble and the entry for its high nibble share a bit.
// Bit 0: control bytes; 1: 22; 2: 5C; 3: 7F; 4: 81 8D 8F; 5: 90 9D; 6: AD.
struct EscapeClass {
    static FX_AVX2_INLINE uint32_t Mask(__m256i v) {
        const __m256i byLowNibble = _mm256_setr_epi8(
            0x21, 0x11, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x05, 0x71, 0x01, 0x19,
            0x21, 0x11, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x05, 0x71, 0x01, 0x19);
        const __m256i byHighNibble = _mm256_setr_epi8(
            0x01, 0x01, 0x02, 0x00, 0x00, 0x04, 0x00, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x01, 0x01, 0x02, 0x00, 0x00, 0x04, 0x00, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00);
        const __m256i nibble = Splat(0x0F);
        const __m256i low = _mm256_shuffle_epi8(byLowNibble, _mm256_and_si256(v, nibble));
        const __m256i high = _mm256_shuffle_epi8(byHighNibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        const __m256i passes = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(passes));
    }
};

struct EncodeClass {
    static FX_AVX2_INLINE uint32_t Mask(__m256i v) {
        // Signed v < 0x20 takes the control bytes and, as negatives, every byte from 80 up.
        __m256i hits = _mm256_cmpgt_epi8(Splat(0x20), v);
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(v, Splat('"')));
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(v, Splat('\\')));
        return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
    }
};

struct BackslashClass {
    static FX_AVX2_INLINE uint32_t Mask(__m256i v) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, Splat('\\'))));
    }
};

// As the 16-byte scan, for length >= 32: full blocks, then the last 32 bytes
// again, which overlap only bytes already known to pass.
template <class Class, bool Copy>
FX_AVX2 uint32_t Scan32(char* output, const uint8_t* input, uint32_t length) {
    uint32_t i = 0;
    for (; length - i >= 32; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
        if constexpr (Copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), v);
        const uint32_t mask = Class::Mask(v);
        if (mask != 0) return i + static_cast<uint32_t>(__builtin_ctz(mask));
    }
    if (i == length) return length;
    const uint32_t last = length - 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + last));
    if constexpr (Copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + last), v);
    const uint32_t mask = Class::Mask(v);
    return mask != 0 ? last + static_cast<uint32_t>(__builtin_ctz(mask)) : length;
}

FX_AVX2 uint32_t Avx2CopyEscapeRun(char* output, const uint8_t* input, uint32_t length) {
    if (length < 32) return Sse2Kernels.copyEscapeRun(output, input, length);
    return Scan32<EscapeClass, true>(output, input, length);
}

FX_AVX2 uint32_t Avx2CopyEncodeRun(char* output, const uint8_t* input, uint32_t length) {
    if (length < 32) return Sse2Kernels.copyEncodeRun(output, input, length);
    return Scan32<EncodeClass, true>(output, input, length);
}

FX_AVX2 uint32_t Avx2CopyLiteralRun(char* output, const uint8_t* input, uint32_t length) {
    if (length < 32) return Sse2Kernels.copyLiteralRun(output, input, length);
    return Scan32<BackslashClass, true>(output, input, length);
}

FX_AVX2 uint32_t Avx2FindBackslash(const uint8_t* input, uint32_t length) {
    if (length < 32) return Sse2Kernels.findBackslash(input, length);
    return Scan32<BackslashClass, false>(nullptr, input, length);
}

}  // namespace

const ScanKernels Avx2Kernels = {"avx2", Avx2CopyEscapeRun, Avx2CopyEncodeRun, Avx2CopyLiteralRun,
                                 Avx2FindBackslash};

}  // namespace fxjson

#endif  // FX_X86_KERNELS
