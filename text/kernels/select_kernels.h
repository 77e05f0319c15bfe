// The one place where the kernels are chosen.
#pragma once

#include <cstdint>

#include "text/kernels/cpu_features.h"
#include "text/kernels/scan_kernels.h"

namespace fxjson {

// Every kernel set the CPU can run, the scalar one first, so that tests and
// benchmarks can run each in turn.
constexpr uint32_t MaxScanKernelSets = 3;
struct ScanKernelList {
    uint32_t count;
    const ScanKernels* sets[MaxScanKernelSets];
};
ScanKernelList SupportedScanKernels(const CpuFeatures& features);
ScanKernelList SupportedScanKernels();

// The kernels that features allow and request asks for, request being the
// value of FXJSON_KERNELS (null when it is not set), spaces and tabs around
// it not counted:
// - null or empty: the fastest set, AVX2, then SSE2, then scalar;
// - "scalar", "sse2" or "avx2", in any case: that set, or when the CPU lacks
//   it the fastest set below it that the CPU has (no set the CPU lacks ever
//   runs);
// - anything else: the scalar set, which needs nothing from the CPU.
const ScanKernels& SelectScanKernels(const CpuFeatures& features, const char* request);

// The kernels of this process, chosen on first use from the CPU and
// FXJSON_KERNELS as it stands then, and never changed after.
const ScanKernels& ChosenScanKernels();

}  // namespace fxjson
