// One kernel set from an instruction set's scan and block forms, so that
// each kernel file wires its set in one line. Included, like the loops,
// inside the kernel file's target region.
#ifndef FX_KERNEL_REGION
#error "include only inside a kernel file's target region"
#endif

namespace fxjson {
namespace {

// Isa gives Scan<Class, Copy>(output, input, length), Blocks<Class>,
// Spread<Letters> (or PatchOnly<Letters>), the three classes Escape, Encode
// and Backslash in its own form, and the unescaper's blocks, Unescape.
template <class Isa>
struct WiredKernels {
    using Escape = typename Isa::Escape;
    using Encode = typename Isa::Encode;
    using Backslash = typename Isa::Backslash;

    static uint32_t CopyEscapeRun(char* output, const uint8_t* input, uint32_t length) {
        return Isa::template Scan<Escape, true>(output, input, length);
    }
    static uint32_t CopyEncodeRun(char* output, const uint8_t* input, uint32_t length) {
        return Isa::template Scan<Encode, true>(output, input, length);
    }
    static uint32_t CopyLiteralRun(char* output, const uint8_t* input, uint32_t length) {
        return Isa::template Scan<Backslash, true>(output, input, length);
    }
    static uint32_t FindBackslash(const uint8_t* input, uint32_t length) {
        return Isa::template Scan<Backslash, false>(nullptr, input, length);
    }
    static void JsonEscape(TextBuffer& output, const uint8_t* input, uint32_t length) {
        EscapeLoop<CopyEscapeRun, typename Isa::template Blocks<Escape>,
                   typename Isa::template Spread<JsonEscapeLetters>>(output, input, length, JsonEscapeTexts);
    }
    static void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
        EscapeLoop<CopyEncodeRun, typename Isa::template Blocks<Encode>,
                   typename Isa::template Spread<JsonEncodeLetters>>(output, input, length, JsonEncodeTexts);
    }
    static void JsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
        UnescapeLoop<CopyLiteralRun, FindBackslash, typename Isa::Unescape>(output, input, length);
    }

    static constexpr ScanKernels Set(const char* name) {
        return {name,          CopyEscapeRun, CopyEncodeRun, CopyLiteralRun,
                FindBackslash, JsonEscape,    JsonEncode,    JsonUnescape};
    }
};

}  // namespace
}  // namespace fxjson
