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
std::vector<uint8_t> handleTable = fxhost::MakeHandleTable(64);
std::vector<uint8_t> slotTable = fxhost::MakeSlotTable(64);
const fxjson::FunctionTable* functionTable = nullptr;
uint32_t lastResult = 0;
// One record kept across requests, as a host keeps its own: each request
// writes only the fields it uses, and the library reads no others.
fxhost::RequestRecord record{};

uint32_t Send(uint32_t code, uint32_t primary = 0, uint32_t secondary = 0, uint32_t function = 0) {
    record.request.code = code;
    record.request.primary = primary;
    record.request.secondary = secondary;
    record.request.function = function;
    library.dispatch(&record.request);
    return record.request.primary;
}

}  // namespace

void FX_FASTCALL NoteResult(HostCall* call) {
    if (call->code != fxjson::HostCallResult) return;
    HostValue value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(call->word)), sizeof value);
    lastResult = value.handle;
}

const MeasuredFunction MeasuredFunctions[3] = {
    {"JSONESCAPESTR", static_cast<int>(Corpus::Prose)},
    {"JSONENCODESTR", static_cast<int>(Corpus::Latin)},
    {"JSONUNESCAPESTR", static_cast<int>(Corpus::EscapedProse)},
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
    functionTable = reinterpret_cast<const fxjson::FunctionTable*>(static_cast<uintptr_t>(record.request.primary));
    return true;
}

void BareDispatch() { Send(fxjson::RequestFunctionTable); }

void HandleRoundTrip() { Send(fxjson::RequestFreeHandle, Send(fxjson::RequestAllocHandle, 16)); }

bool PrepareCall(const char* name, const std::string& argument, PreparedCall& call) {
    call = PreparedCall{};
    for (uint16_t i = 0; functionTable != nullptr && i < functionTable->count; ++i) {
        const fxjson::FunctionEntry& entry = functionTable->entries[i];
        if (std::strcmp(entry.name, name) == 0) call.handler = AddressWord(reinterpret_cast<const void*>(entry.handler));
    }
    call.length = static_cast<uint32_t>(argument.size());
    call.argument = Send(fxjson::RequestAllocHandle, call.length);
    uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Send(fxjson::RequestHandleToPointer, call.argument)));
    if (call.handler == 0 || data == nullptr) return false;
    std::memcpy(data, argument.data(), argument.size());
    call.value.type = 'C';
    call.value.length = call.length;
    call.value.handle = call.argument;
    return true;
}

bool Call(const PreparedCall& call) {
    std::memcpy(record.block + offsetof(fxjson::ArgumentBlock, first), &call.value, sizeof call.value);
    lastResult = 0;
    Send(fxjson::RequestCallFunction, 0, 0, call.handler);
    if (lastResult == 0) return false;
    Send(fxjson::RequestFreeHandle, lastResult);
    return true;
}

void ReleaseCall(PreparedCall& call) {
    if (call.argument != 0) Send(fxjson::RequestFreeHandle, call.argument);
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
    bool ready = !arguments.empty();
    for (const std::string& argument : arguments) {
        calls_.emplace_back();
        ready = PrepareCall(name, argument, calls_.back()) && ready;
    }
    return ready;
}

void CallSet::Release() {
    for (PreparedCall& call : calls_) ReleaseCall(call);
    calls_.clear();
    next_ = 0;
}

}  // namespace fxbench
