/*
 * Plays a small host that drives the library through its dispatch entry. OpenDispatchHost must
 * succeed first, as it loads the library and finds the function table that PrepareCall searches.
 * After that an argument is prepared once, called repeatedly and released, with CallSet doing so
 * for several arguments in turn. The request record, the tables and the last result are shared by
 * the whole file, so only one call can be under way at a time.
 */
#include "bench/dispatch_calls.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "bench/corpora.h"
#include "tools/host_sim/host_sim.h"

namespace fxbench {

namespace {

using fxjson::AddressWord;
using fxjson::HostCall;
using fxjson::HostValue;

fxhost::Library library;
// Their addresses go to the library at set-up, so these vectors must not be resized afterwards.
std::vector<uint8_t> handleTable = fxhost::MakeHandleTable(64);
std::vector<uint8_t> slotTable = fxhost::MakeSlotTable(64);
const fxjson::FunctionTable* functionTable = nullptr;
uint32_t lastResult = 0;
// One record kept across requests, as a host keeps its own: each request
// writes only the fields it uses, and the library reads no others.
fxhost::RequestRecord record{};

// The answer comes back in the record's primary word, which the next request reuses, so it is
// returned by value.
uint32_t Send(uint32_t code, uint32_t primary = 0, uint32_t secondary = 0, uint32_t function = 0) {
    fxhost::SetRequest(record, code, primary, secondary, function);
    library.dispatch(&record.request);
    return record.request.primary;
}

}  // namespace

// Runs inside Send, while the library is still handling the request. Other host calls are ignored,
// and the value is copied out before its handle is read.
void FX_FASTCALL NoteResult(HostCall* call) {
    if (call->code != fxjson::HostCallResult) return;
    HostValue value;
    std::memcpy(&value, fxjson::WordAddress<const void>(call->word), sizeof value);
    lastResult = value.handle;
}

// As many as there are functions: the declaration's size is theirs.
const MeasuredFunction MeasuredFunctions[] = {
    {fxtest::JsonEscapeStr.name, static_cast<int>(Corpus::Prose)},
    {fxtest::JsonEncodeStr.name, static_cast<int>(Corpus::Latin)},
    {fxtest::JsonUnescapeStr.name, static_cast<int>(Corpus::EscapedProse)},
};
const uint32_t ArgumentSizes[3] = {16, 256, 4096};

bool OpenDispatchHost(const std::string& path, std::string& error) {
    if (!fxhost::OpenLibrary(path, library, error)) return false;
    Send(fxjson::RequestInitThread, AddressWord(handleTable.data()), AddressWord(slotTable.data()),
         AddressWord(reinterpret_cast<const void*>(&NoteResult)));
    if (record.request.secondary != fxjson::InterfaceVersion) {
        error = "request 0 was not answered";
        return false;
    }
    functionTable = fxjson::WordAddress<const fxjson::FunctionTable>(record.request.primary);
    return true;
}

void BareDispatch() { Send(fxjson::RequestFunctionTable); }

// The inner Send completes first, and its answer is the handle that the outer one frees.
void HandleRoundTrip() { Send(fxjson::RequestFreeHandle, Send(fxjson::RequestAllocHandle, 16)); }

bool PrepareCall(const char* name, const std::string& argument, PreparedCall& call) {
    call = PreparedCall{};
    for (uint16_t i = 0; functionTable != nullptr && i < functionTable->count; ++i) {
        const fxjson::FunctionEntry& entry = functionTable->entries[i];
        if (std::strcmp(entry.name, name) == 0)
            call.handler = AddressWord(reinterpret_cast<const void*>(entry.handler));
    }
    call.length = static_cast<uint32_t>(argument.size());
    call.argument = Send(fxjson::RequestAllocHandle, call.length);
    uint8_t* data = fxjson::WordAddress<uint8_t>(Send(fxjson::RequestHandleToPointer, call.argument));
    // On failure the argument's handle stays in call, so the caller must still pass it to
    // ReleaseCall.
    if (call.handler == 0 || data == nullptr) return false;
    std::memcpy(data, argument.data(), argument.size());
    call.value = fxhost::StringArgument(call.argument, call.length);
    return true;
}

bool Call(const PreparedCall& call) {
    fxhost::SetArgument(record, call.value);
    // Cleared first, so that a call that delivers nothing is not credited with the previous call's
    // handle, which has already been freed.
    lastResult = 0;
    Send(fxjson::RequestCallFunction, 0, 0, call.handler);
    if (lastResult == 0) return false;
    Send(fxjson::RequestFreeHandle, lastResult);
    return true;
}

void ReleaseCall(PreparedCall& call) {
    if (call.argument != 0) Send(fxjson::RequestFreeHandle, call.argument);
    // Zeroing the handle keeps a second release from freeing it again.
    call = PreparedCall{};
}

static_assert(ArgumentsPerSet <= CorpusTexts::Count, "the corpus has fewer texts of one size");

std::vector<std::string> ArgumentPieces(int corpus, uint32_t size) {
    const CorpusTexts& texts = Texts(static_cast<Corpus>(corpus), size);
    std::vector<std::string> pieces;
    for (size_t i = 0; i < ArgumentsPerSet; ++i) pieces.push_back(texts.Text(i));
    return pieces;
}

bool CallSet::Prepare(const char* name, const std::vector<std::string>& arguments) {
    Release();
    // An empty set is not ready, because Step takes the remainder by the number of calls.
    bool ready = !arguments.empty();
    for (const std::string& argument : arguments) {
        calls_.emplace_back();
        // PrepareCall stands before the && so that it runs for every argument, even after one has
        // failed. Each entry is already in calls_, so Release frees whatever was allocated.
        ready = PrepareCall(name, argument, calls_.back()) && ready;
    }
    return ready;
}

void CallSet::Release() {
    for (PreparedCall& call : calls_) ReleaseCall(call);
    calls_.clear();
    // The next set starts again at its first argument.
    next_ = 0;
}

}  // namespace fxbench
