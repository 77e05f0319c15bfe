// The 16-byte kernels and the transforms on them. The i686 builds assume no
// SSE2, so all of this is built for it in a target region of its own, and
// runs only once the CPU has shown SSE2.
#include "text/kernels/scan_kernels.h"

#if FX_X86_KERNELS

#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "text/kernels/class_forms.h"
#include "text/output_cursor.h"

// clang has no target pragma; instead every function of the region gets the attribute.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif
#define FX_KERNEL_REGION 1
#include "text/kernels/scan16.h"
#include "text/kernels/transform_loops.h"
#include "text/kernels/kernel_wiring.h"

namespace fxjson {

namespace {

// The unescaper's blocks: with the block's backslashes, the bytes followed
// by a 'u' (byte 15 never is: its next byte is in the next block), and the
// first backslash, or 16 when there is none; and a block stored without its
// byte p (see StoreDropping in transform_loops.h) by two stores, as SSE2 has
// no byte blend: the block, then the input after p over it from p on.
struct Unescape16 : Blocks16<Backslash16> {
    static inline uint32_t CopyMasks(char* output, const uint8_t* input, uint32_t& beforeU) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output), v);
        beforeU = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, Splat16('u')))) >> 1;
        return Backslash16::Mask(v);
    }
    static inline uint32_t FirstOrWidth(uint32_t mask) { return LowestBit(mask | 1u << 16); }
    static inline void StoreDropping(char* output, const uint8_t* input, __m128i v, uint32_t p) {
        Store(output, v);
        Copy(output + p, input + p + 1);
    }
};

struct Sse2 {
    template <class Class, bool Copy>
    static uint32_t Scan(char* output, const uint8_t* input, uint32_t length) {
        return Scan16<Class, Copy>(output, input, length);
    }
    template <class Class>
    using Blocks = Blocks16<Class>;
    template <const uint8_t (&Letters)[256]>
    using Spread = PatchOnly<Letters>;
    using Escape = Escape16;
    using Encode = Encode16;
    using Backslash = Backslash16;
    using Unescape = Unescape16;
};

}  // namespace

constexpr ScanKernels Sse2Kernels = WiredKernels<Sse2>::Set("sse2");

}  // namespace fxjson

#undef FX_KERNEL_REGION
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // FX_X86_KERNELS
