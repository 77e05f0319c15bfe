#include "text/kernels/cpu_features.h"

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace fxjson {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// XCR0, read only once cpuid has shown OSXSAVE. Written as bytes so that no
// target attribute is needed; volatile keeps it behind that check.
uint32_t ReadXcr0() {
    uint32_t low, high;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

}  // namespace

CpuFeatures DetectCpuFeatures() {
    CpuFeatures features{};
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return features;
    const unsigned maxLeaf = eax;
    if (maxLeaf < 1) return features;
    __cpuid(1, eax, ebx, ecx, edx);
    features.sse2 = (edx & (1u << 26)) != 0;
    features.popcnt = (ecx & (1u << 23)) != 0;
    const bool osSavesState = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    // Bits 1 and 2 of XCR0: the OS saves the XMM and the YMM registers.
    const bool ymmSaved = osSavesState && avx && (ReadXcr0() & 0x6) == 0x6;
    if (ymmSaved && maxLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        features.avx2 = (ebx & (1u << 5)) != 0;
        features.bmi1 = (ebx & (1u << 3)) != 0;
    }
    return features;
}

#else

CpuFeatures DetectCpuFeatures() { return CpuFeatures{}; }

#endif

}  // namespace fxjson
