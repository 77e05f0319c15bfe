// What the CPU, and the OS for the wider registers, let the kernels use.
#pragma once

namespace fxjson {

struct CpuFeatures {
    bool sse2;
    bool avx2;  // only when the OS also saves the YMM state
    bool bmi1;
    bool popcnt;
};

// What each kernel set needs: the scalar set nothing, and the 32-byte kernels
// BMI1 and POPCNT beside AVX2.
inline bool RunsScalarKernels(const CpuFeatures&) { return true; }
inline bool RunsSse2Kernels(const CpuFeatures& features) { return features.sse2; }
inline bool RunsAvx2Kernels(const CpuFeatures& features) { return features.avx2 && features.bmi1 && features.popcnt; }

// Asks the CPU (cpuid, and xgetbv for the OS's register state) each time.
CpuFeatures DetectCpuFeatures();

}  // namespace fxjson
