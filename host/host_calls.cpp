#include "host/host_calls.h"

#include <cstring>

#include "host/handle_tables.h"
#include "host/host_records.h"
#include "host/thread_context.h"

namespace fxjson {

uint32_t CallHost(uint32_t code, uint32_t argument) {
    ThreadContext* context = CurrentThreadContext();
    if (context == nullptr || context->hostCallback == nullptr) return 0;
    HostCall call{};
    call.word = argument;
    call.code = code;
    call.reserved = 0;
    context->hostCallback(&call);
    if (call.code == HostStatusAbort || call.code == HostStatusAbortToo) throw HostAbort{};
    return call.word;
}

uint32_t ReturnString(const char* text) {
    // Without a callback the result could reach no one: allocate nothing.
    ThreadContext* context = CurrentThreadContext();
    if (context == nullptr || context->hostCallback == nullptr) return 0;
    HostValue value{};
    value.type = ResultValueType;
    value.width = 0;
    value.length = static_cast<uint32_t>(std::strlen(text));
    value.handle = AllocHandle(value.length + 1, ResultTag);
    if (value.handle == 0) return 0;
    uint8_t* data = HandleToPointer(value.handle);
    if (data == nullptr) {
        FreeHandle(value.handle);
        return 0;
    }
    std::memcpy(data, text, value.length + 1);
    return CallHost(HostCallResult, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value)));
}

}  // namespace fxjson
