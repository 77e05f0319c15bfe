// The escaping transforms: the loop itself lives with the kernels
// (kernels/transform_loops.h), one copy per instruction set.
#include "text/json_escape.h"

#include "text/kernels/select_kernels.h"

namespace fxjson {

void JsonEscapeWith(const ScanKernels& kernels, TextBuffer& output, const uint8_t* input, uint32_t length) {
    kernels.jsonEscape(output, input, length);
}

void JsonEncodeWith(const ScanKernels& kernels, TextBuffer& output, const uint8_t* input, uint32_t length) {
    kernels.jsonEncode(output, input, length);
}

void JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    ChosenScanKernels().jsonEscape(output, input, length);
}

void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
    ChosenScanKernels().jsonEncode(output, input, length);
}

}  // namespace fxjson
