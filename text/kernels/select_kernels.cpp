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
    for (const KernelSet& set : KernelSets) {
        if (set.runsOn(features)) list.sets[list.count++] = set.kernels;
    }
    return list;
}

ScanKernelList SupportedScanKernels() { return SupportedScanKernels(DetectCpuFeatures()); }

const ScanKernels& SelectScanKernels(const CpuFeatures& features, const char* request) {
    const bool fastest = request == nullptr || IsEmptyRequest(request);
    // Up the list, keeping the fastest set the CPU runs: at the set asked
    // for, or at the end when none is.
    const ScanKernels* chosen = &ScalarKernels;
    for (const KernelSet& set : KernelSets) {
        if (set.runsOn(features)) chosen = set.kernels;
        if (!fastest && SameName(set.kernels->name, request)) return *chosen;
    }
    return fastest ? *chosen : ScalarKernels;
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
