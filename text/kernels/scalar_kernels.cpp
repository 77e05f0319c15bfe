// The scalar kernel set: the plain transforms, and run kernels of one table
// lookup or compare per byte.
#include "text/byte_tables.h"
#include "text/json_escape.h"
#include "text/json_unescape.h"
#include "text/kernels/scan_kernels.h"

namespace fxjson {

namespace {

// Returns the index of the first byte in stop, or length if there is none, which is also the count
// of bytes written. With 'b' in stop, "aab" copies two bytes and returns 2; the 'b' is not
// written.
uint32_t CopyUntil(char* output, const uint8_t* input, uint32_t length, const ByteClass& stop) {
    uint32_t i = 0;
    // The bound is tested first, so input[length] is never read and a zero length returns 0.
    while (i < length && !stop.contains[input[i]]) {
        output[i] = static_cast<char>(input[i]);
        ++i;
    }
    return i;
}

uint32_t ScalarCopyEscapeRun(char* output, const uint8_t* input, uint32_t length) {
    return CopyUntil(output, input, length, JsonEscapeClass);
}

uint32_t ScalarCopyEncodeRun(char* output, const uint8_t* input, uint32_t length) {
    return CopyUntil(output, input, length, JsonEncodeClass);
}

uint32_t ScalarCopyLiteralRun(char* output, const uint8_t* input, uint32_t length) {
    return CopyUntil(output, input, length, EscapeStartClass);
}

// A result equal to length means no backslash.
uint32_t ScalarFindBackslash(const uint8_t* input, uint32_t length) {
    uint32_t i = 0;
    while (i < length && input[i] != EscapeStart) ++i;
    return i;
}

}  // namespace

// Filled by position: the three copy runs share one signature, so swapping two would still
// compile.
const ScanKernels ScalarKernels = {
    "scalar",         ScalarCopyEscapeRun, ScalarCopyEncodeRun, ScalarCopyLiteralRun, ScalarFindBackslash,
    ScalarJsonEscape, ScalarJsonEncode,    ScalarJsonUnescape};

}  // namespace fxjson
