// The scalar kernels: one table lookup or compare per byte.
#include "text/kernels/scan_kernels.h"

#include <cstring>

#include "text/byte_tables.h"
#include "text/text_buffer.h"

#define FX_KERNEL_REGION 1  // the build's own instruction set
#include "text/kernels/transform_loops.h"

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

void ScalarJsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeLoop<ScalarCopyEscapeRun>(output, input, length, JsonEscapeTexts);
}

void ScalarJsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeLoop<ScalarCopyEncodeRun>(output, input, length, JsonEncodeTexts);
}

void ScalarJsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    UnescapeLoop<ScalarCopyLiteralRun, ScalarFindBackslash>(output, input, length);
}

}  // namespace

const ScanKernels ScalarKernels = {"scalar",           ScalarCopyEscapeRun, ScalarCopyEncodeRun,
                                   ScalarCopyLiteralRun, ScalarFindBackslash, ScalarJsonEscape,
                                   ScalarJsonEncode,   ScalarJsonUnescape};

}  // namespace fxjson
