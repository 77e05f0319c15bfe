// A small in-process host of our own: it follows the host's side of the
// library's contract step by step, for the tests, for fxhost and for other
// tools (fuzzers, benchmarks).
//
//   fxhost::Library library;                  // or use DispatchAPI linked in
//   fxhost::OpenLibrary("build/linux32/fxjson.so", library, error);
//   fxhost::HostThread host(library.dispatch); // one per thread
//   host.Init();                              // request 0
//   std::string out;
//   host.CallFunction("JSONESCAPESTR", "a\"b", &out);
//   fxhost::CloseLibrary(library);
//
// A HostThread owns one HandleTable and one SlotTable in their exact byte
// layouts, and a callback that records every host call 11 (the value, the
// result block's tag and text). onHostCall may answer a host call with a
// status (83/84 abort the request) or re-enter the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host_records.h"

namespace fxhost {

using fxjson::DispatchFunction;
using fxjson::HostCall;
using fxjson::HostRequest;
using fxjson::HostValue;

struct Library {
    void* module = nullptr;
    DispatchFunction dispatch = nullptr;
};

// Loads the library file (dlopen, or LoadLibrary on Windows) and finds its
// entry point. False with "PATH: why" in error when either fails, the why in
// the loader's or the system's own words.
bool OpenLibrary(const std::string& path, Library& library, std::string& error);
void CloseLibrary(Library& library);

// One result as the callback received it.
struct ResultRecord {
    HostValue value;
    uint16_t tag;      // the result block's tag word
    std::string text;  // value.length bytes of the block's data
    bool terminated;   // the byte after them is a NUL
};

// A HostRequest with room for an ArgumentBlock behind it.
struct RequestRecord {
    HostRequest request;
    uint8_t block[64];
};

// Where every request is built: the four fields a request is read by, the
// record's other bytes left as they are. Inline, for the benchmarks' sake.
inline void SetRequest(RequestRecord& record, uint32_t code, uint32_t primary = 0, uint32_t secondary = 0,
                       uint32_t function = 0) {
    record.request.code = code;
    record.request.primary = primary;
    record.request.secondary = secondary;
    record.request.function = function;
}
// A string argument as request 1 carries it: `length` bytes of `handle`.
inline HostValue StringArgument(uint32_t handle, uint32_t length) {
    HostValue argument{};
    argument.type = 'C';
    argument.length = length;
    argument.handle = handle;
    return argument;
}
// Puts the value in the record's ArgumentBlock as its first argument.
inline void SetArgument(RequestRecord& record, const HostValue& argument) {
    std::memcpy(record.block + offsetof(fxjson::ArgumentBlock, first), &argument, sizeof argument);
}

class HostThread {
public:
    explicit HostThread(DispatchFunction entry, uint16_t handleCapacity = 64, uint16_t slotCapacity = 64);
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Request 0 with this object's tables and callback; returns the
    // FunctionTable address the library answered (null if it answered none).
    const fxjson::FunctionTable* Init();
    // Sends one record as it stands (this thread's callback is the one bound).
    void Send(RequestRecord& record);
    // A fresh zeroed record with these fields, sent; returns it as answered.
    RequestRecord Request(uint32_t code, uint32_t primary = 0, uint32_t secondary = 0, uint32_t function = 0);

    // Request 2 then 6: a handle holding the bytes (0 on failure).
    uint32_t PutBytes(const std::string& bytes, uint16_t tag = 0);
    // Request 2: a handle of `length` bytes, contents unset (0 on failure).
    uint32_t AllocHandle(uint32_t length, uint16_t tag = 0);
    // Request 6: where the handle's bytes are now (null for a bad handle).
    // Valid until the next request that may move memory.
    uint8_t* HandleData(uint32_t handle);
    void FreeHandle(uint32_t handle);  // request 4
    // The handler for a name, read from the FunctionTable (null if absent).
    fxjson::FunctionHandler HandlerFor(const char* name);
    // Request 1 on a handler with an argument of `length` bytes in `handle`.
    void CallHandler(fxjson::FunctionHandler handler, uint32_t handle, uint32_t length);
    // The whole road: argument handle, request 1, result taken, both handles
    // freed. True when a result arrived; its text in *result.
    bool CallFunction(const char* name, const std::string& argument, std::string* result);

    std::vector<uint8_t>& handleTable() { return handleTable_; }
    std::vector<uint8_t>& slotTable() { return slotTable_; }
    DispatchFunction dispatch() const { return dispatch_; }

    std::vector<ResultRecord> results;  // host calls 11 since the last clear
    // False: results keep the value and tag but not a copy of the text, for
    // a caller that reads a large result from its handle.
    bool copyResultText = true;
    uint32_t hostCalls = 0;  // every host call received
    // Runs for every host call after it is recorded; may write the status
    // (bytes 16-19) or the result word, or call Send again.
    std::function<void(HostCall&)> onHostCall;

private:
    static void FX_FASTCALL Callback(HostCall* call);
    void Record(HostCall& call);

    DispatchFunction dispatch_;
    std::vector<uint8_t> handleTable_;
    std::vector<uint8_t> slotTable_;
    const fxjson::FunctionTable* functionTable_ = nullptr;
};

// Makes a table of the given capacity, hint 1, all entries free.
std::vector<uint8_t> MakeHandleTable(uint16_t capacity);
std::vector<uint8_t> MakeSlotTable(uint16_t capacity);

}  // namespace fxhost
