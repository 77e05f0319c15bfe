// The host's side of the contract: loading the library, the two tables in
// their byte layouts, requests built and sent, and the callback.
#include "tools/host_sim/host_sim.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fxhost {
namespace {

using namespace fxjson;

// The HostThread whose request is running on this thread; the callback has
// no other way to find it.
thread_local HostThread* currentHost = nullptr;

#ifdef _WIN32
// The system's message for an error code, on one line.
std::string WindowsErrorText(DWORD code) {
    char text[512] = {};
    const DWORD got = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                     sizeof text, nullptr);
    std::string message(text, got);
    // System messages end in a full stop and a line break, so "Access is denied.\r\n" comes out as
    // "Access is denied" and fits inside a longer line. If the lookup gave nothing, the text is
    // empty and the fallback below is used.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "unknown error" : message;
}
#endif

}  // namespace

// Fills library only once the entry point is found. On failure the module is closed again, library
// is left untouched and error holds the reason.
bool OpenLibrary(const std::string& path, Library& library, std::string& error) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        // Read before the message is built, since later system calls may overwrite the thread's
        // last error.
        const DWORD code = GetLastError();
        error = path + ": " + WindowsErrorText(code) + " (error " + std::to_string(code) + ")";
        return false;
    }
    FARPROC entry = GetProcAddress(module, "@DispatchAPI@4");
    if (entry == nullptr) {
        error = path + ": has no @DispatchAPI@4";
        FreeLibrary(module);
        return false;
    }
    library.module = module;
    library.dispatch = reinterpret_cast<DispatchFunction>(reinterpret_cast<void*>(entry));
#else
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of in the middle of a
    // later request.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        error = dlerror();
        return false;
    }
    void* entry = dlsym(module, "DispatchAPI");
    if (entry == nullptr) {
        error = path + ": has no DispatchAPI";
        dlclose(module);
        return false;
    }
    library.module = module;
    library.dispatch = reinterpret_cast<DispatchFunction>(entry);
#endif
    return true;
}

void CloseLibrary(Library& library) {
    if (library.module == nullptr) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library.module));
#else
    dlclose(library.module);
#endif
    // Clearing the record drops the stale dispatch pointer and makes a second call do nothing.
    library = Library{};
}

// Four bytes per entry follow the header, so a capacity of 16 adds 64 bytes. All entries start as
// zero.
std::vector<uint8_t> MakeHandleTable(uint16_t capacity) {
    std::vector<uint8_t> table(HandleTableEntriesOffset + 4u * capacity, 0);
    StoreU16(&table[TableHintOffset], 1);
    StoreU16(&table[HandleTableCapacityOffset], capacity);
    return table;
}

std::vector<uint8_t> MakeSlotTable(uint16_t capacity) {
    std::vector<uint8_t> table(SlotTableEntriesOffset + 4u * capacity, 0);
    StoreU16(&table[TableHintOffset], 1);
    StoreU16(&table[SlotTableCapacityOffset], capacity);
    return table;
}

HostThread::HostThread(DispatchFunction entry, uint16_t handleCapacity, uint16_t slotCapacity)
    : dispatch_(entry), handleTable_(MakeHandleTable(handleCapacity)), slotTable_(MakeSlotTable(slotCapacity)) {}

HostThread::~HostThread() {
    if (currentHost == this) currentHost = nullptr;
}

// The library answers in the same record: primary goes out as the handle table's address and comes
// back as the function table's. The answer counts only if secondary, sent as the slot table's
// address, now holds InterfaceVersion; otherwise the result is null and HandlerFor finds nothing.
const FunctionTable* HostThread::Init() {
    RequestRecord record = Request(RequestInitThread, AddressWord(handleTable_.data()), AddressWord(slotTable_.data()),
                                   AddressWord(reinterpret_cast<const void*>(&HostThread::Callback)));
    functionTable_ =
        record.request.secondary == InterfaceVersion ? WordAddress<FunctionTable>(record.request.primary) : nullptr;
    return functionTable_;
}

// Requests nest: a callback may send its own while the outer one still runs. Putting the previous
// host back, not null, lets the outer request's later callbacks still find their host.
void HostThread::Send(RequestRecord& record) {
    HostThread* outer = currentHost;
    currentHost = this;
    dispatch_(&record.request);
    currentHost = outer;
}

RequestRecord HostThread::Request(uint32_t code, uint32_t primary, uint32_t secondary, uint32_t function) {
    RequestRecord record{};
    SetRequest(record, code, primary, secondary, function);
    Send(record);
    return record;
}

uint32_t HostThread::AllocHandle(uint32_t length, uint16_t tag) {
    return Request(RequestAllocHandle, length, tag).request.primary;
}

uint8_t* HostThread::HandleData(uint32_t handle) {
    return WordAddress<uint8_t>(Request(RequestHandleToPointer, handle).request.primary);
}

// Returns 0 on failure, with nothing left allocated; otherwise the caller must free the handle.
uint32_t HostThread::PutBytes(const std::string& bytes, uint16_t tag) {
    const uint32_t handle = AllocHandle(static_cast<uint32_t>(bytes.size()), tag);
    if (handle == 0) return 0;
    uint8_t* data = HandleData(handle);
    if (data == nullptr) {
        FreeHandle(handle);
        return 0;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    return handle;
}

void HostThread::FreeHandle(uint32_t handle) { Request(RequestFreeHandle, handle); }

FunctionHandler HostThread::HandlerFor(const char* name) {
    if (functionTable_ == nullptr) return nullptr;
    for (uint16_t i = 0; i < functionTable_->count; ++i) {
        const FunctionEntry& entry = functionTable_->entries[i];
        if (std::strcmp(entry.name, name) == 0) return entry.handler;
    }
    return nullptr;
}

// Returns nothing itself: a result arrives during Send, through Callback, and Record appends it to
// results. Callers therefore clear results first and count them afterwards.
void HostThread::CallHandler(FunctionHandler handler, uint32_t handle, uint32_t length) {
    RequestRecord record{};
    SetRequest(record, RequestCallFunction, 0, 0, AddressWord(reinterpret_cast<const void*>(handler)));
    SetArgument(record, StringArgument(handle, length));
    Send(record);
}

bool HostThread::CallFunction(const char* name, const std::string& argument, std::string* result) {
    FunctionHandler handler = HandlerFor(name);
    if (handler == nullptr) return false;
    const uint32_t handle = PutBytes(argument);
    if (handle == 0) return false;
    results.clear();
    CallHandler(handler, handle, static_cast<uint32_t>(argument.size()));
    FreeHandle(handle);
    if (results.size() != 1) return false;
    // The text is the copy Record made, so it outlives the handle freed next; with copyResultText
    // off it is empty. The entry left in results then names a freed handle.
    if (result != nullptr) *result = results[0].text;
    FreeHandle(results[0].value.handle);
    return true;
}

void FX_FASTCALL HostThread::Callback(HostCall* call) {
    // A call that arrives outside any Send on this thread has no host and is ignored.
    if (currentHost != nullptr) currentHost->Record(*call);
}

void HostThread::Record(HostCall& call) {
    ++hostCalls;
    if (call.code == HostCallResult) {
        ResultRecord record{};
        std::memcpy(&record.value, WordAddress<HostValue>(call.word), sizeof record.value);
        // Sends a nested request from inside the callback.
        const uint8_t* data = HandleData(record.value.handle);
        if (data != nullptr) {
            record.tag = LoadU16(data - TagWordBytes);
            if (copyResultText) record.text.assign(reinterpret_cast<const char*>(data), record.value.length);
            // Looks one byte past the text: for a length of 5, data[5] must be readable.
            record.terminated = data[record.value.length] == 0;
        }
        // Stored even when the data pointer is null, so the count of results stays right.
        results.push_back(record);
    }
    // Runs for every call code, after the result is stored, so the hook can already see it in
    // results.
    if (onHostCall) onHostCall(call);
}

}  // namespace fxhost
