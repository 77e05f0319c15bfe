// The 16-byte kernels and the transforms on them. The i686 builds assume no
// SSE2, so all of this is built for it in a target region of its own, and
// runs only once the CPU has shown SSE2.
#include "text/kernels/scan_kernels.h"

#if FX_X86_KERNELS

#include <emmintrin.h>

#define FX_KERNEL_TARGET "sse2"
#include "text/kernels/target_region_begin.h"

namespace fxjson {

namespace {

struct Sse2 {
    using Lanes = Lanes16;
    static constexpr const KernelSchedule& Schedule = Sse2Schedule;
    template <class Class, bool Copy>
    static uint32_t Scan(char* output, const uint8_t* input, uint32_t length) {
        return Scan16<Class, Copy, Schedule>(output, input, length);
    }
    // SSE2 has no byte shuffle to spread a block's escapes with.
    template <const uint8_t (&Letters)[256]>
    using PairWriter = PatchOnly<Letters>;
    // Nor a byte blend: two stores drop a byte.
    using UnescapeDrop = DropByCopy<Lanes16>;
    using Escape = Escape16;
    using Encode = Encode16;
    using Backslash = Backslash16;
};

}  // namespace

constexpr ScanKernels Sse2Kernels = WiredKernels<Sse2>::Set("sse2");

}  // namespace fxjson

#include "text/kernels/target_region_end.h"

#endif  // FX_X86_KERNELS
