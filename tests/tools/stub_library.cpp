// A library with the entry point and nothing behind it, for fxhost's table.
// Built twice: answering request 0 with no function table, and with a table
// that lists no functions (FX_STUB_EMPTY_TABLE).
#include "host/dispatch.h"

#ifdef FX_STUB_EMPTY_TABLE
namespace {
fxjson::FunctionTable emptyTable{};
}
#endif

extern "C" FX_EXPORT int32_t FX_HOST_ENTRY DispatchAPI(fxjson::HostRequest* request) {
#ifdef FX_STUB_EMPTY_TABLE
    if (request->code == fxjson::RequestInitThread) {
        request->primary = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&emptyTable));
        request->secondary = fxjson::InterfaceVersion;
    }
#else
    (void)request;
#endif
    return 0;
}
