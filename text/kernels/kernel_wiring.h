// One kernel set from an instruction set's scan and block forms, so that
// each kernel file wires its set in one line. Included, like the loops,
// inside the kernel file's target region (target_region_begin.h).
#ifndef FX_KERNEL_REGION
#error "include only inside a kernel file's target region"
#endif

namespace fxjson {
namespace {

// Isa gives its vector's Lanes, its Schedule (kernel_schedules.h),
// Scan<Class, Copy>(output, input, length), PairWriter<Letters>, how a window
// writes a block's two-character escapes (PatchOnly, or a form that also
// spreads several and spells the table's blocks whole), UnescapeDrop, how the unescaper's windows store a block
// without one byte (DropByCopy, or a form in one store), and the three
// classes Escape, Encode and Backslash in its own form.
template <class Isa>
struct WiredKernels {
    using Lanes = typename Isa::Lanes;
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
        EscapeLoop<CopyEscapeRun, BlocksOf<Lanes, Escape>, typename Isa::template PairWriter<JsonEscapeLetters>,
                   Isa::Schedule>(output, input, length, JsonEscapeTexts);
    }
    static void JsonEncode(TextBuffer& output, const uint8_t* input, uint32_t length) {
        EscapeLoop<CopyEncodeRun, BlocksOf<Lanes, Encode>, typename Isa::template PairWriter<JsonEncodeLetters>,
                   Isa::Schedule>(output, input, length, JsonEncodeTexts);
    }
    static void JsonUnescape(TextBuffer& output, const uint8_t* input, uint32_t length) {
        UnescapeLoop<CopyLiteralRun, FindBackslash, UnescapeBlocksOf<Lanes, Backslash, typename Isa::UnescapeDrop>,
                     Isa::Schedule>(output, input, length);
    }

    static constexpr ScanKernels Set(const char* name) {
        return {name,          CopyEscapeRun, CopyEncodeRun, CopyLiteralRun,
                FindBackslash, JsonEscape,    JsonEncode,    JsonUnescape};
    }
};

}  // namespace
}  // namespace fxjson
