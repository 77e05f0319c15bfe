// The one place where the kernels are chosen.
#pragma once

#include <cstdint>

#include "text/kernels/cpu_features.h"
#include "text/kernels/scan_kernels.h"

namespace fxjson {

// The fastest kernels that features allow: AVX2, then SSE2, then scalar.
const ScanKernels& SelectScanKernels(const CpuFeatures& features);

// The kernels for this CPU, chosen on first use and never changed after.
const ScanKernels& ChosenScanKernels();

// Every kernel set this CPU can run, the scalar one first, so that tests and
// benchmarks can run each in turn.
constexpr uint32_t MaxScanKernelSets = 3;
struct ScanKernelList {
    uint32_t count;
    const ScanKernels* sets[MaxScanKernelSets];
};
ScanKernelList SupportedScanKernels();

}  // namespace fxjson
