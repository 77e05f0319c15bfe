// The one place where the kernels are chosen, and the transforms' entry
// points, which run on the chosen set.
#include "text/kernels/select_kernels.h"

#include <cstdlib>

#include "text/json_escape.h"
#include "text/json_unescape.h"

namespace fxjson {

namespace {

// Spaces and tabs around a requested name do not count: cmd's
// "set FXJSON_KERNELS=sse2 & vfp9.exe" stores the space before the &.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* text) {
    while (IsBlank(*text)) ++text;
    return text;
}

// A request of nothing but blanks asks for no set in particular.
bool IsEmptyRequest(const char* request) { return *SkipBlanks(request) == '\0'; }

bool SameName(const char* name, const char* request) {
    for (request = SkipBlanks(request); *name != '\0'; ++name, ++request) {
        const char lower = *request >= 'A' && *request <= 'Z' ? static_cast<char>(*request - 'A' + 'a') : *request;
        if (lower != *name) return false;
    }
    return *SkipBlanks(request) == '\0';
}

}  // namespace

ScanKernelList SupportedScanKernels(const CpuFeatures& features) {
    ScanKernelList list{};
    list.sets[list.count++] = &ScalarKernels;
#if FX_X86_KERNELS
    if (features.sse2) list.sets[list.count++] = &Sse2Kernels;
    if (RunsAvx2Kernels(features)) list.sets[list.count++] = &Avx2Kernels;
#else
    (void)features;
#endif
    return list;
}

ScanKernelList SupportedScanKernels() { return SupportedScanKernels(DetectCpuFeatures()); }

const ScanKernels& SelectScanKernels(const CpuFeatures& features, const char* request) {
    const ScanKernelList supported = SupportedScanKernels(features);
    if (request == nullptr || IsEmptyRequest(request)) return *supported.sets[supported.count - 1];
#if FX_X86_KERNELS
    // Every set, from the slowest up, as the supported ones come.
    const ScanKernels* const allSets[] = {&ScalarKernels, &Sse2Kernels, &Avx2Kernels};
#else
    const ScanKernels* const allSets[] = {&ScalarKernels};
#endif
    const ScanKernels* const* end = allSets + sizeof allSets / sizeof allSets[0];
    const ScanKernels* const* asked = allSets;
    while (asked != end && !SameName((*asked)->name, request)) ++asked;
    if (asked == end) return ScalarKernels;
    // The fastest supported set at or below the one asked for.
    const ScanKernels* chosen = &ScalarKernels;
    for (uint32_t i = 0; i < supported.count; ++i) {
        for (const ScanKernels* const* set = allSets; set <= asked; ++set) {
            if (*set == supported.sets[i]) chosen = *set;
        }
    }
    return *chosen;
}

const ScanKernels& ChosenScanKernels() {
    // Initialised once, thread-safely; every later call only reads it.
    static const ScanKernels& chosen = SelectScanKernels(DetectCpuFeatures(), std::getenv("FXJSON_KERNELS"));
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

}  // namespace fxjson
