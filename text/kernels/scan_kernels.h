// The kernels that find the next byte needing work, in a scalar form and in
// 16-byte (SSE2) and 32-byte (AVX2) forms, and the three transforms built on
// each, gathered in one record per form.
#pragma once

#include <cstdint>

namespace fxjson {

struct TextBuffer;

// Copies input bytes to output up to the first byte of the kernel's class and
// returns that byte's index, or length when there is none. Reads nothing at or
// past input + length. May leave anything in output[index, length) but never
// writes at or past output + length, so the caller needs length bytes of room.
using CopyRunKernel = uint32_t (*)(char* output, const uint8_t* input, uint32_t length);
// The index of the first backslash, or length; reads nothing at or past length.
using FindKernel = uint32_t (*)(const uint8_t* input, uint32_t length);
// A whole transform (see json_escape.h, json_unescape.h) on these kernels:
// every set gives the same bytes, length and capacity.
using TransformKernel = void (*)(TextBuffer& output, const uint8_t* input, uint32_t length);

struct ScanKernels {
    const char* name;
    CopyRunKernel copyEscapeRun;   // stops at a byte JsonEscape escapes
    CopyRunKernel copyEncodeRun;   // stops at a byte JsonEncode escapes
    CopyRunKernel copyLiteralRun;  // stops at a backslash
    FindKernel findBackslash;
    TransformKernel jsonEscape;
    TransformKernel jsonEncode;
    TransformKernel jsonUnescape;
};

// The plain transforms (json_escape.h, json_unescape.h) and per-byte run
// kernels: the reference for the others and the kernels of CPUs without SSE2.
extern const ScanKernels ScalarKernels;

#if defined(__i386__) || defined(__x86_64__)
#define FX_X86_KERNELS 1
// Run only where the CPU has the feature (see select_kernels.h).
extern const ScanKernels Sse2Kernels;
extern const ScanKernels Avx2Kernels;
#endif

}  // namespace fxjson
