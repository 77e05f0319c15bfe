// The scalar kernels: one table lookup or compare per byte.
#include "text/kernels/scan_kernels.h"

#include "text/byte_tables.h"

namespace fxjson {

namespace {

uint32_t CopyUntilLetter(char* output, const uint8_t* input, uint32_t length, const uint8_t (&letters)[256]) {
    uint32_t i = 0;
    while (i < length && letters[input[i]] == 0) {
        output[i] = static_cast<char>(input[i]);
        ++i;
    }
    return i;
}

uint32_t ScalarCopyEscapeRun(char* output, const uint8_t* input, uint32_t length) {
    return CopyUntilLetter(output, input, length, JsonEscapeLetters);
}

uint32_t ScalarCopyEncodeRun(char* output, const uint8_t* input, uint32_t length) {
    return CopyUntilLetter(output, input, length, JsonEncodeLetters);
}

uint32_t ScalarCopyLiteralRun(char* output, const uint8_t* input, uint32_t length) {
    uint32_t i = 0;
    while (i < length && input[i] != '\\') {
        output[i] = static_cast<char>(input[i]);
        ++i;
    }
    return i;
}

uint32_t ScalarFindBackslash(const uint8_t* input, uint32_t length) {
    uint32_t i = 0;
    while (i < length && input[i] != '\\') ++i;
    return i;
}

}  // namespace

const ScanKernels ScalarKernels = {"scalar", ScalarCopyEscapeRun, ScalarCopyEncodeRun, ScalarCopyLiteralRun,
                                   ScalarFindBackslash};

}  // namespace fxjson
