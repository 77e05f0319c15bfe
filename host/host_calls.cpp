// Host calls through the thread's callback, and a string result handed to
// the host in a new handle.
#include "host/host_calls.h"

#include <cstring>

#include "host/handle_tables.h"
#include "host/host_records.h"
#include "host/thread_context.h"

namespace fxjson {

uint32_t CallHost(ThreadContext& context, uint32_t code, uint32_t argument) {
    if (context.hostCallback == nullptr) return 0;
    HostCall call{};
    call.word = argument;
    call.code = code;
    call.reserved = 0;
    context.hostCallback(&call);
    if (call.code == HostStatusAbort || call.code == HostStatusAbortToo) throw HostAbort{};
    return call.word;
}

uint32_t CallHost(uint32_t code, uint32_t argument) {
    ThreadContext* context = CurrentThreadContext();
    return context != nullptr ? CallHost(*context, code, argument) : 0;
}

uint32_t ReturnText(ThreadContext& context, const char* text, uint32_t length) {
    // Without a callback the result could reach no one: allocate nothing.
    if (context.hostCallback == nullptr) return 0;
    HostValue value{};
    value.type = ResultValueType;
    value.width = 0;
    value.length = length;
    // The block is locked once: its tag, the text and the NUL go in together.
    const LockedHandle result = AllocLockedHandle(context, value.length + 1, ResultTag);
    if (result.index == 0) return 0;
    std::memcpy(result.data, text, value.length + 1);
    UnlockBlock(result);
    value.handle = result.index;
    return CallHost(context, HostCallResult, AddressWord(&value));
}

uint32_t ReturnString(const char* text) {
    ThreadContext* context = CurrentThreadContext();
    return context != nullptr ? ReturnText(*context, text, static_cast<uint32_t>(std::strlen(text))) : 0;
}

}  // namespace fxjson
