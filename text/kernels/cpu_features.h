// What the CPU, and the OS for the wider registers, let the kernels use.
#pragma once

namespace fxjson {

struct CpuFeatures {
    bool sse2;
    bool avx2;  // only when the OS also saves the YMM state
};

// Asks the CPU (cpuid, and xgetbv for the OS's register state) each time.
CpuFeatures DetectCpuFeatures();

}  // namespace fxjson
