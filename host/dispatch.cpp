// DispatchAPI: each request code routed to what serves it, and the abort
// point that ends a request at the innermost call.
#include "host/dispatch.h"

#include "host/functions.h"
#include "host/handle_tables.h"
#include "host/host_calls.h"
#include "host/thread_context.h"

namespace fxjson {
namespace {

using CallTwoWords = void(FX_FASTCALL*)(uint32_t first, uint32_t second);
using CallForResult = uint32_t(FX_FASTCALL*)(uint32_t first, void* block);

template <typename Function>
Function AsFunction(uint32_t address) {
    return reinterpret_cast<Function>(static_cast<uintptr_t>(address));
}

void AnswerFunctionTable(HostRequest& request) {
    request.primary = AddressWord(&functionTable);
    request.secondary = InterfaceVersion;
}

void Dispatch(ThreadContext& context, HostRequest& request) {
    uint8_t* block = reinterpret_cast<uint8_t*>(&request) + HostRequestBlockOffset;
    switch (request.code) {
        case RequestInitThread: {
            const uint32_t callback = request.function;
            const uint32_t handleTable = request.primary;
            const uint32_t slotTable = request.secondary;
            context.hostCallback = AsFunction<HostCallback>(callback);
            context.handleTable = WordAddress<uint8_t>(handleTable);
            context.slotTable = WordAddress<uint8_t>(slotTable);
            AnswerFunctionTable(request);
            break;
        }
        case RequestFunctionTable: AnswerFunctionTable(request); break;
        case RequestCallFunction:
            // Called through the handlers' own type: through any other the call
            // is undefined, and the sanitizers stop on it.
            AsFunction<FunctionHandler>(request.function)(reinterpret_cast<ArgumentBlock*>(block));
            break;
        case RequestCallWithWords:
            AsFunction<CallTwoWords>(request.function)(request.primary, request.secondary);
            break;
        case RequestCallForResult: {
            const uint32_t result = AsFunction<CallForResult>(request.function)(request.primary, block);
            request.primary = result;
            break;
        }
        case RequestAllocHandle:
            request.primary = AllocHandle(request.primary, static_cast<uint16_t>(request.secondary));
            break;
        case RequestFreeHandle: FreeHandle(request.primary); break;
        case RequestHandleToPointer: request.primary = AddressWord(HandleToPointer(request.primary)); break;
        case RequestAllocSlot: request.primary = AllocSlot(request.primary); break;
        case RequestFreeSlot: FreeSlot(request.primary); break;
        case RequestSlotValue: request.primary = SlotValue(request.primary); break;
        default: break;
    }
}

}  // namespace
}  // namespace fxjson

extern "C" int32_t FX_HOST_ENTRY DispatchAPI(fxjson::HostRequest* request) {
    using namespace fxjson;
    ThreadContext* context = EnsureThreadContext();
    if (context == nullptr) return 0;
    // The abort point: an abort thrown below this call ends here, at the
    // innermost DispatchAPI call of the thread, and an enclosing call's try
    // block is in force again once this one has returned.
    try {
        Dispatch(*context, *request);
    } catch (...) {
        // HostAbort from CallHost, or anything else: the request ends here.
    }
    return 0;
}
