// One scan for both escaping transforms: a kernel copies each run of passing
// bytes straight into the buffer, and each escape is copied from a table of
// ready-made escape texts.
#include "text/json_escape.h"

#include <algorithm>
#include <cstring>

#include "text/byte_tables.h"
#include "text/kernels/select_kernels.h"

namespace fxjson {

namespace {

// After a run this short the text is dense with escapes: the next bytes go
// through the table without asking the kernel after every escape.
constexpr uint32_t DenseStretch = 16;

void EscapeWithKernel(TextBuffer& output, const uint8_t* input, uint32_t length, CopyRunKernel copyRun,
                      const EscapeTextTable& texts) {
    // The output is never shorter than the input, so room for the whole input
    // now can never leave the capacity larger than the finished text needs.
    Reserve(output, length);
    if (output.failed) return;
    char* data = output.data;
    uint32_t capacity = output.capacity;
    uint32_t used = output.length;
    uint32_t position = 0;
    // Throughout: capacity - used > length - position, so the rest of the
    // input, copied as it is, fits with its NUL.
    for (;;) {
        const uint32_t run = copyRun(data + used, input + position, length - position);
        used += run;
        position += run;
        if (position == length) break;

        const uint32_t stretch = run < DenseStretch ? std::min(DenseStretch, length - position) : 1;
        const uint32_t end = position + stretch;
        const uint32_t slack = (capacity - used) - (length - position);
        if (slack > 5 * stretch + 7) {
            // Room for six bytes per byte and a whole last entry: no checks.
            for (; position < end; ++position) {
                const EscapeText& text = texts.entries[input[position]];
                std::memcpy(data + used, &text, sizeof text);
                used += text.size;
            }
            continue;
        }
        // Near the end of the storage: grow exactly as far as each escape needs.
        for (; position < end; ++position) {
            const EscapeText& text = texts.entries[input[position]];
            if ((capacity - used) - (length - position) < text.size) {
                output.length = used;
                data[used] = '\0';
                Reserve(output, text.size + (length - position - 1));
                if (output.failed) return;
                data = output.data;
                capacity = output.capacity;
            }
            std::memcpy(data + used, text.bytes, text.size);
            used += text.size;
        }
    }
    output.length = used;
    data[used] = '\0';
}

}  // namespace

void JsonEscapeWith(const ScanKernels& kernels, TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeWithKernel(output, input, length, kernels.copyEscapeRun, JsonEscapeTexts);
}

void JsonEncodeWith(const ScanKernels& kernels, TextBuffer& output, const uint8_t* input, uint32_t length) {
    EscapeWithKernel(output, input, length, kernels.copyEncodeRun, JsonEncodeTexts);
}

void JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
    JsonEscapeWith(ChosenScanKernels(), output, input, length);
}

void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
    JsonEncodeWith(ChosenScanKernels(), output, input, length);
}

}  // namespace fxjson
