// The one place where the kernels are chosen, and the one list of the kernel
// sets.
#pragma once

#include <cstdint>

#include "text/kernels/cpu_features.h"
#include "text/kernels/kernel_schedules.h"
#include "text/kernels/scan_kernels.h"

namespace fxjson {

// A kernel set, whether a CPU with these features runs it, and the schedule
// its kernels follow (null for the scalar set, which takes a byte at a time).
struct KernelSet {
    const ScanKernels* kernels;
    bool (*runsOn)(const CpuFeatures& features);
    const KernelSchedule* schedule;
};

// Every kernel set, from the slowest up: FXJSON_KERNELS falls back down this
// list, and the tests and benchmarks run the sets in its order. The scalar
// set, which needs nothing of the CPU, comes first. The build names the same
// sets in the same order in kernel_sets.txt (the kernel_set_lists test).
inline constexpr KernelSet KernelSets[] = {
    {&ScalarKernels, RunsScalarKernels, nullptr},
#if FX_X86_KERNELS
    {&Sse2Kernels, RunsSse2Kernels, &Sse2Schedule},
    {&Avx2Kernels, RunsAvx2Kernels, &Avx2Schedule},
#endif
};
constexpr uint32_t MaxScanKernelSets = sizeof KernelSets / sizeof KernelSets[0];

// Every set the CPU can run, the scalar one first, so that tests and
// benchmarks can run each in turn.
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
