// The unescaper's entry points and its two helpers; the loop itself lives
// with the kernels (kernels/transform_loops.h), one copy per instruction set.
#include "text/json_unescape.h"

#include <cstring>

#include "text/byte_tables.h"
#include "text/kernels/select_kernels.h"

#define FX_KERNEL_REGION 1  // the build's own instruction set
#include "text/kernels/transform_loops.h"

namespace fxjson {

void ReadHex4(uint32_t& value, const uint8_t* digits) { value = value << 16 | Hex4Value(digits); }

void WriteCodePoint(uint32_t codePoint, char* scratch) {
    const CodePointBytes encoded = EncodeCodePoint(codePoint);
    std::memcpy(scratch, &encoded.bytes, 4);
    scratch[encoded.count] = '\0';
}

void JsonUnescapeWith(const ScanKernels& kernels, TextBuffer& output, const uint8_t* input, uint32_t length) {
    kernels.jsonUnescape(output, input, length);
}

void JsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    ChosenScanKernels().jsonUnescape(output, input, length);
}

}  // namespace fxjson
