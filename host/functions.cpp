// The three registered functions: their FunctionTable, and the steps each
// handler shares from the argument to the result.
#include "host/functions.h"

#include <cstring>
#include <iterator>

#include "host/handle_tables.h"
#include "host/host_calls.h"
#include "host/thread_context.h"
#include "text/json_escape.h"
#include "text/json_unescape.h"

namespace fxjson {
namespace {

using Transform = void (*)(TextBuffer&, const uint8_t*, uint32_t);

// Whether a transform's text may hold a NUL before its end. The escaping
// transforms never write one (they write \u0000), so their text ends at the
// buffer's length; the unescaper copies a NUL of its input, and the result
// ends at the first one.
enum class Nul { NeverWritten, MayBeWritten };

// The length of the text up to its first NUL, as the host will read it (the
// buffer keeps a NUL at data[length]).
uint32_t TextLength(const TextBuffer& buffer, Nul nul) {
    return nul == Nul::NeverWritten ? buffer.length : static_cast<uint32_t>(std::strlen(buffer.data));
}

const char oneString[] = "C";

FunctionEntry functionEntries[] = {
    {"JSONESCAPESTR", JsonEscapeStrHandler, 1, oneString},
    {"JSONUNESCAPESTR", JsonUnescapeStrHandler, 1, oneString},
    {"JSONENCODESTR", JsonEncodeStrHandler, 1, oneString},
};

// The steps all three handlers share, on the context found once for the
// call. The argument's one lock gives its address. The buffer's holder
// releases it on every way out, the abort's unwinding included.
void RunFunction(ArgumentBlock* block, Transform transform, Nul nul) {
    ThreadContext* context = CurrentThreadContext();
    if (context == nullptr) return;
    ScopedTextBuffer buffer;
    uint32_t length = block->first.length;
    const LockedHandle argument = LockHandleData(*context, block->first.handle);
    const uint8_t* bytes = argument.data;
    if (bytes == nullptr && length != 0) {
        // Bytes were promised but none can be read (an invalid handle, or a
        // block the platform would not lock): an empty text would pass for
        // a result, so there is none.
        return;
    }
    if (bytes == nullptr) {
        // An empty argument without an address: nothing to read.
        static const uint8_t nothing = 0;
        bytes = &nothing;
        length = 0;
    }
    transform(buffer.get(), bytes, length);
    if (argument.index != 0) UnlockBlock(argument);
    // A buffer the heap refused holds no whole result: deliver none.
    if (buffer->failed || buffer->data == nullptr) return;
    ReturnText(*context, buffer->data, TextLength(buffer.get(), nul));
}

}  // namespace

FunctionTable functionTable = {0, static_cast<uint16_t>(std::size(functionEntries)), functionEntries};

void FX_HOST_ENTRY JsonEscapeStrHandler(ArgumentBlock* block) { RunFunction(block, JsonEscape, Nul::NeverWritten); }
void FX_HOST_ENTRY JsonUnescapeStrHandler(ArgumentBlock* block) { RunFunction(block, JsonUnescape, Nul::MayBeWritten); }
void FX_HOST_ENTRY JsonEncodeStrHandler(ArgumentBlock* block) { RunFunction(block, JsonEncode, Nul::NeverWritten); }

}  // namespace fxjson
