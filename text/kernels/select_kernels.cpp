// The one place where the kernels are chosen, and the transforms' entry
// points, which run on the chosen set.
#include "text/kernels/select_kernels.h"

#include "text/json_escape.h"
#include "text/json_unescape.h"

namespace fxjson {

const ScanKernels& SelectScanKernels(const CpuFeatures& features) {
#if FX_X86_KERNELS
    if (RunsAvx2Kernels(features)) return Avx2Kernels;
    if (features.sse2) return Sse2Kernels;
#else
    (void)features;
#endif
    return ScalarKernels;
}

const ScanKernels& ChosenScanKernels() {
    // Initialised once, thread-safely; every later call only reads it.
    static const ScanKernels& chosen = SelectScanKernels(DetectCpuFeatures());
    return chosen;
}

void JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    ChosenScanKernels().jsonEscape(output, input, length);
}

void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
    ChosenScanKernels().jsonEncode(output, input, length);
}

void JsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    ChosenScanKernels().jsonUnescape(output, input, length);
}

ScanKernelList SupportedScanKernels() {
    ScanKernelList list{};
    list.sets[list.count++] = &ScalarKernels;
#if FX_X86_KERNELS
    const CpuFeatures features = DetectCpuFeatures();
    if (features.sse2) list.sets[list.count++] = &Sse2Kernels;
    if (RunsAvx2Kernels(features)) list.sets[list.count++] = &Avx2Kernels;
#endif
    return list;
}

}  // namespace fxjson
