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
