// The 16-byte kernels and the transforms on them. The i686 builds assume no
// SSE2, so all of this is built for it in a target region of its own, and
// runs only once the CPU has shown SSE2.
#include "text/kernels/scan_kernels.h"

#if FX_X86_KERNELS

#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "text/kernels/class_forms.h"
#include "text/text_buffer.h"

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

#define FX_SSE2 __attribute__((target("sse2")))

namespace fxjson {

namespace {

FX_SSE2 uint32_t Sse2CopyEscapeRun(char* output, const uint8_t* input, uint32_t length) {
    return Scan16<Escape16, true>(output, input, length);
}

FX_SSE2 uint32_t Sse2CopyEncodeRun(char* output, const uint8_t* input, uint32_t length) {
    return Scan16<Encode16, true>(output, input, length);
}

FX_SSE2 uint32_t Sse2CopyLiteralRun(char* output, const uint8_t* input, uint32_t length) {
    return Scan16<Backslash16, true>(output, input, length);
}

FX_SSE2 uint32_t Sse2FindBackslash(const uint8_t* input, uint32_t length) {
    return Scan16<Backslash16, false>(nullptr, input, length);
}

FX_SSE2 void Sse2JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeLoop<Sse2CopyEscapeRun, Blocks16<Escape16>>(output, input, length, JsonEscapeTexts);
}

FX_SSE2 void Sse2JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeLoop<Sse2CopyEncodeRun, Blocks16<Encode16>>(output, input, length, JsonEncodeTexts);
}

FX_SSE2 void Sse2JsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    UnescapeLoop<Sse2CopyLiteralRun, Sse2FindBackslash, Blocks16<Backslash16>>(output, input, length);
}

}  // namespace

const ScanKernels Sse2Kernels = {"sse2",           Sse2CopyEscapeRun, Sse2CopyEncodeRun, Sse2CopyLiteralRun,
                                 Sse2FindBackslash, Sse2JsonEscape,    Sse2JsonEncode,    Sse2JsonUnescape};

}  // namespace fxjson

#undef FX_KERNEL_REGION
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // FX_X86_KERNELS
