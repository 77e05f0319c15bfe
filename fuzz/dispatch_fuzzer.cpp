// Request sequences through DispatchAPI over the Linux stand-in, as a host
// could send them: every request code, handle and slot indices in and out of
// range, sizes up to 0xFFFFFFFF, tables of odd capacities and hints, function
// calls whose result call answers normally, aborts or re-enters the library,
// and requests from a new thread before its request 0. After every request
// the tables must be exactly what a model of them predicts, the record's
// untouched bytes untouched, and at the end of each input nothing may be
// left allocated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/dispatch.h"
#include "host/host_records.h"
#include "host/thread_context.h"
#include "platform/platform.h"
#include "tests/support/fault_injection.h"
#include "tests/support/probes.h"
#include "tests/support/test_functions.h"
#include "tools/host_sim/host_sim.h"

using namespace fxjson;
using namespace fxtest;
using fxfuzz::Bytes;

extern "C" const char* __asan_default_options() {
    // Blocks of nearly 4 GiB are asked for on purpose: the heap must say no.
    return "allocator_may_return_null=1";
}

namespace {

// The input, read from the front; past its end every read gives 0.
struct InputReader {
    const uint8_t* data;
    size_t size;
    size_t at;

    bool done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) word = word << 8 | Byte();
        return word;
    }
    Bytes Take(size_t n) {
        n = std::min(n, size - std::min(at, size));
        Bytes taken(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return taken;
    }
};

// A table as the operations should leave it: the same bytes as the host's
// table, changed by the documented algorithms.
struct TableModel {
    std::vector<uint8_t> bytes;
    size_t capacityOffset;
    size_t entriesOffset;

    uint16_t hint() const { return LoadU16(&bytes[TableHintOffset]); }
    uint16_t capacity() const { return LoadU16(&bytes[capacityOffset]); }
    uint32_t entry(uint32_t index) const { return LoadU32(&bytes[entriesOffset + 4u * index]); }
    void setEntry(uint32_t index, uint32_t value) { StoreU32(&bytes[entriesOffset + 4u * index], value); }
    bool valid(uint32_t index) const { return index != 0 && index < capacity() && entry(index) != 0; }

    // The allocation search: entry 0 is never handed out, so a hint of 0
    // first moves to 1. 0 when the table is full.
    uint32_t Search() {
        const uint16_t found = SearchEnd();
        StoreU16(&bytes[TableHintOffset], found);
        return found < capacity() ? found : 0;
    }
    // Where the search stops, without moving hint.
    uint16_t SearchEnd() const {
        uint16_t at = hint();
        if (at == 0) at = 1;
        while (at < capacity() && entry(at) != 0) ++at;
        return at;
    }
    void Free(uint32_t index) {
        setEntry(index, 0);
        if (index < hint()) StoreU16(&bytes[TableHintOffset], static_cast<uint16_t>(index));
    }
};

// Hostile and ordinary values for an index, chosen by one byte.
uint32_t PickIndex(InputReader& in, uint16_t capacity) {
    const uint8_t choice = in.Byte();
    switch (choice % 10) {
        case 0: return 0;
        case 1: return capacity;
        case 2: return 65535;
        case 3: return 65536;
        case 4: return 65537;
        case 5: return 0xFFFFFFFF;
        case 6: return capacity + 1u;
        case 7: return 0x10000u + (choice >> 4);  // 1 to 15 if cut to 16 bits
        default: return capacity == 0 ? choice : 1u + in.Byte() % capacity;
    }
}

// A data size: small ones, ones the heap gives, and ones it cannot.
uint32_t PickSize(InputReader& in) {
    const uint8_t choice = in.Byte();
    switch (choice % 8) {
        case 0: return 0;
        case 1: return 0xFFFFFFFFu - (choice >> 3) % 16;  // 0xFFFFFFF0 to 0xFFFFFFFF
        case 2: return 4096u + in.Byte() * 251u;
        default: return in.Byte() % 200;
    }
}

// The largest capacity costs the model a copy of 256 KiB per request: rare.
uint16_t PickCapacity(InputReader& in) {
    static const uint16_t capacities[] = {0, 1, 2, 3, 4, 5, 8, 16};
    const uint8_t choice = in.Byte();
    return choice == 0xFF ? 65535 : capacities[choice % 8];
}

uint16_t PickHint(InputReader& in, uint16_t capacity) {
    const uint8_t choice = in.Byte();
    switch (choice % 6) {
        case 0: return 0;
        case 1: return capacity;
        case 2: return static_cast<uint16_t>(capacity + 1);
        case 3: return capacity == 0 ? 0 : static_cast<uint16_t>(capacity - 1);
        default: return 1;
    }
}

// What the function should hand back: the transform's text up to its NUL.
Bytes ExpectedResult(const TestFunction& function, const Bytes& argument) {
    ScopedTextBuffer buffer;
    function.transform(buffer.get(), fxfuzz::BytesOf(argument), static_cast<uint32_t>(argument.size()));
    return Bytes(buffer->data);
}

uint32_t wordsSeen[2];
void FX_FASTCALL TakeWords(uint32_t first, uint32_t second) {
    wordsSeen[0] = first;
    wordsSeen[1] = second;
}
uint32_t FX_FASTCALL AnswerForResult(uint32_t first, void* block) { return first ^ AddressWord(block) ^ 0x5A5A5A5Au; }

// One pair of host tables, as a host thread holds them, and their models.
struct TableSet {
    explicit TableSet(InputReader& in) : host(DispatchAPI, PickCapacity(in), PickCapacity(in)) {
        auto& handles = host.handleTable();
        auto& slots = host.slotTable();
        StoreU16(&handles[TableHintOffset], PickHint(in, LoadU16(&handles[HandleTableCapacityOffset])));
        StoreU16(&slots[TableHintOffset], PickHint(in, LoadU16(&slots[SlotTableCapacityOffset])));
        handleModel = TableModel{handles, HandleTableCapacityOffset, HandleTableEntriesOffset};
        slotModel = TableModel{slots, SlotTableCapacityOffset, SlotTableEntriesOffset};
    }

    fxhost::HostThread host;
    TableModel handleModel;
    TableModel slotModel;
};

class Session {
public:
    explicit Session(InputReader& in) : in_(in), sets_{TableSet(in), TableSet(in)} {
        for (TableSet& set : sets_) set.host.onHostCall = [this](HostCall& call) { OnHostCall(call); };
    }
    void Run();

private:
    TableSet& active() { return sets_[active_]; }
    void Step(int depth);
    void CheckTables(const char* when);
    // Sends the record with canaries in every byte the library must leave
    // alone; primary and secondary may change only where the flags say.
    void Send(fxhost::RequestRecord& record, bool writesPrimary, bool writesSecondary);
    static fxhost::RequestRecord Fresh(uint32_t code, uint32_t primary = 0, uint32_t secondary = 0,
                                       uint32_t function = 0);

    void InitThread();
    void AllocHandle();
    void FreeHandle();
    void HandleToPointer();
    void AllocSlot();
    void FreeSlot();
    void SlotValue();
    // With `faulty`, one platform or heap call of the request fails.
    void CallFunction(int depth, bool faulty);
    void OnHostCall(HostCall& hostCall);
    void CallOther();
    void Unlisted();
    void NewThread();
    void FreeEverything();

    void Check(bool holds, const char* what) const {
        if (!holds) fxfuzz::Fail(what, Bytes(reinterpret_cast<const char*>(in_.data), in_.size));
    }

    // One per function call under way, the innermost last.
    struct PendingCall {
        TableSet* set;
        Bytes expected;
        uint8_t answer;
        int depth;
        bool called;
        bool faulty;
    };

    InputReader& in_;
    TableSet sets_[2];
    int active_ = 0;
    std::vector<PendingCall*> pending_;
};

fxhost::RequestRecord Session::Fresh(uint32_t code, uint32_t primary, uint32_t secondary, uint32_t function) {
    fxhost::RequestRecord record;
    std::memset(&record, 0xA5, sizeof record);
    fxhost::SetRequest(record, code, primary, secondary, function);
    return record;
}

void Session::Send(fxhost::RequestRecord& record, bool writesPrimary, bool writesSecondary) {
    fxhost::RequestRecord before = record;
    active().host.Send(record);
    if (writesPrimary) before.request.primary = record.request.primary;
    if (writesSecondary) before.request.secondary = record.request.secondary;
    Check(std::memcmp(&before, &record, sizeof record) == 0, "a request wrote bytes it must leave alone");
}

void Session::CheckTables(const char* when) {
    TableSet& set = active();
    Check(set.host.handleTable() == set.handleModel.bytes, when);
    Check(set.host.slotTable() == set.slotModel.bytes, when);
}

void Session::InitThread() {
    active_ = in_.Byte() & 1;
    const FunctionTable* table = active().host.Init();
    Check(table != nullptr && table->count == std::size(TestFunctions), "request 0 answered no function table");
    CheckTables("after request 0");
}

void Session::AllocHandle() {
    const uint32_t size = PickSize(in_);
    const uint32_t tag = in_.Word();
    TableModel& model = active().handleModel;
    fxhost::RequestRecord record = Fresh(RequestAllocHandle, size, tag);
    Send(record, true, false);
    const uint32_t handle = record.request.primary;
    if (size > 0xFFFFFFFDu) {
        // size + 2 is beyond 32 bits: refused, before or after the search.
        Check(handle == 0, "a block smaller than size + 2 was handed out");
        if (active().host.handleTable() != model.bytes) model.Search();
        CheckTables("a refused size changed the table");
        return;
    }
    const uint32_t expected = model.Search();
    if (size >= 0xFFFFFFF0u) {
        Check(handle == 0, "a 4 GiB block was handed out");
    } else {
        Check(handle == expected, "AllocHandle did not give the lowest free index from hint");
    }
    if (handle != 0) {
        const uint32_t block = LoadU32(&active().host.handleTable()[HandleTableEntriesOffset + 4u * handle]);
        Check(block != 0 && PlatformBlockSize(block) == size + 2, "the block is not size + 2 bytes");
        Check(PlatformBlockLockCount(block) == 0, "the new block is left locked");
        const uint8_t* address = static_cast<uint8_t*>(PlatformBlockLock(block));
        PlatformBlockUnlock(block);
        Check(LoadU16(address) == static_cast<uint16_t>(tag), "the tag word is not the low 16 bits");
        for (uint32_t i = 0; i < std::min<uint32_t>(size, 64); ++i) Check(address[2 + i] == 0, "data not zero");
        model.setEntry(handle, block);
    }
    CheckTables("after AllocHandle");
}

void Session::FreeHandle() {
    TableModel& model = active().handleModel;
    const uint32_t index = PickIndex(in_, model.capacity());
    fxhost::RequestRecord record = Fresh(RequestFreeHandle, index);
    Send(record, false, false);
    if (model.valid(index)) model.Free(index);
    CheckTables("after FreeHandle");
}

void Session::HandleToPointer() {
    TableModel& model = active().handleModel;
    const uint32_t index = PickIndex(in_, model.capacity());
    fxhost::RequestRecord record = Fresh(RequestHandleToPointer, index);
    Send(record, true, false);
    if (!model.valid(index)) {
        Check(record.request.primary == 0, "an address for an invalid handle");
    } else {
        const uint32_t block = model.entry(index);
        const uint8_t* address = static_cast<uint8_t*>(PlatformBlockLock(block));
        PlatformBlockUnlock(block);
        Check(record.request.primary == AddressWord(address + 2), "not the address after the tag");
        Check(PlatformBlockLockCount(block) == 0, "HandleToPointer left the block locked");
    }
    CheckTables("after HandleToPointer");
}

void Session::AllocSlot() {
    TableModel& model = active().slotModel;
    const uint32_t value = in_.Byte() % 4 == 0 ? 0 : in_.Word() | 1;
    fxhost::RequestRecord record = Fresh(RequestAllocSlot, value);
    Send(record, true, false);
    // A value of 0 would read as a free slot: refused.
    const uint32_t expected = value == 0 ? 0 : model.Search();
    Check(record.request.primary == expected, "AllocSlot did not give the lowest free index from hint");
    if (expected != 0) {
        model.setEntry(expected, value);
        StoreU16(&model.bytes[SlotTableUsedOffset],
                 static_cast<uint16_t>(LoadU16(&model.bytes[SlotTableUsedOffset]) + 1));
    }
    CheckTables("after AllocSlot");
}

void Session::FreeSlot() {
    TableModel& model = active().slotModel;
    const uint32_t index = PickIndex(in_, model.capacity());
    fxhost::RequestRecord record = Fresh(RequestFreeSlot, index);
    Send(record, false, false);
    if (model.valid(index)) {
        model.Free(index);
        StoreU16(&model.bytes[SlotTableUsedOffset],
                 static_cast<uint16_t>(LoadU16(&model.bytes[SlotTableUsedOffset]) - 1));
    }
    CheckTables("after FreeSlot");
}

void Session::SlotValue() {
    const TableModel& model = active().slotModel;
    const uint32_t index = PickIndex(in_, model.capacity());
    fxhost::RequestRecord record = Fresh(RequestSlotValue, index);
    Send(record, true, false);
    Check(record.request.primary == (model.valid(index) ? model.entry(index) : 0), "SlotValue gave another value");
    CheckTables("after SlotValue");
}

void Session::CallFunction(int depth, bool faulty) {
    TableSet& set = active();
    TableModel& model = set.handleModel;
    const TestFunction& function = TestFunctions[in_.Byte() % std::size(TestFunctions)];
    // The argument: a live handle with a length that its data holds, filled
    // from the input, or an index that gives no address with any length.
    uint32_t handle = PickIndex(in_, model.capacity());
    uint32_t length = 0;
    Bytes argument;
    if (model.valid(handle)) {
        const uint32_t block = model.entry(handle);
        const uint32_t room = PlatformBlockSize(block) - 2;
        uint8_t* data = static_cast<uint8_t*>(PlatformBlockLock(block)) + 2;
        PlatformBlockUnlock(block);
        if (in_.Byte() % 2 == 0) {
            const Bytes fill = in_.Take(std::min<uint32_t>(room, in_.Byte()));
            std::memcpy(data, fill.data(), fill.size());
        }
        length = in_.Byte() % 4 == 0 ? room : std::min<uint32_t>(room, in_.Byte());
        argument.assign(reinterpret_cast<const char*>(data), length);
    } else {
        length = in_.Byte() % 2 == 0 ? 0 : in_.Word();
    }
    PendingCall call{&set, ExpectedResult(function, argument), in_.Byte(), depth, false, faulty};
    if (faulty) call.answer &= 3;  // no requests from inside a failing call

    fxhost::RequestRecord record =
        Fresh(RequestCallFunction, in_.Word(), in_.Word(),
              AddressWord(reinterpret_cast<const void*>(set.host.HandlerFor(function.name))));
    fxhost::SetArgument(record, fxhost::StringArgument(handle, length));
    // Bytes promised behind no address give no result; an empty argument
    // without one gives the empty string.
    const bool readable = model.valid(handle) || length == 0;
    const bool tableHasRoom = model.SearchEnd() < model.capacity();

    const std::vector<uint8_t> tableBefore = set.host.handleTable();
    if (faulty) {
        static const FaultService services[] = {FaultService::BlockAlloc, FaultService::BlockLock,
                                                FaultService::TextAllocate, FaultService::TextReallocate};
        const uint8_t choice = in_.Byte();
        InjectFault(services[choice % 4], 1u + (choice >> 2) % 4);
    }
    pending_.push_back(&call);
    Send(record, false, false);
    pending_.pop_back();
    ClearFaults();
    if (faulty && !call.called) {
        // No result: the table is as it was, or its hint moved by the search
        // for a result handle that could not be had.
        TableModel searched = model;
        searched.Search();
        Check(set.host.handleTable() == tableBefore || set.host.handleTable() == searched.bytes,
              "a failed call changed the table beyond its search");
        model.bytes = set.host.handleTable();
    } else {
        if (readable && !tableHasRoom) model.Search();  // the failed search still moved hint
        Check(call.called == (readable && tableHasRoom), "a result call came when none should, or none came");
    }
    if (model.valid(handle)) Check(PlatformBlockLockCount(model.entry(handle)) == 0, "the argument is left locked");
    CheckTables("after a function call");
}

// The callback's side of the innermost function call: the result as it
// should be, then the host's answer, which may first send more requests.
void Session::OnHostCall(HostCall& hostCall) {
    Check(!pending_.empty(), "a host call outside a function call");
    PendingCall& call = *pending_.back();
    Check(!call.called, "more than one host call for one function call");
    call.called = true;
    if (call.faulty) ClearFaults();  // the result is here: nothing more may fail
    TableSet& set = *call.set;
    TableModel& model = set.handleModel;
    Check(hostCall.code == HostCallResult && hostCall.reserved == 0, "not a result call as sent");
    const HostValue& value = *WordAddress<HostValue>(hostCall.word);
    Check(value.type == ResultValueType && value.width == 0 && value.length == call.expected.size(),
          "the result value is not type H, width 0, the text's length");
    const uint32_t index = model.Search();
    Check(index != 0 && value.handle == index, "the result handle is not the lowest free index");
    const uint32_t block = LoadU32(&set.host.handleTable()[HandleTableEntriesOffset + 4u * index]);
    model.setEntry(index, block);
    CheckTables("at the result call");
    Check(PlatformBlockSize(block) == call.expected.size() + 3, "the result block is not tag, text and NUL");
    // Read here, not through the host's record, whose own lock may be the
    // one that fails.
    const uint8_t* address = static_cast<uint8_t*>(PlatformBlockLock(block));
    PlatformBlockUnlock(block);
    Check(
        LoadU16(address) == ResultTag && std::memcmp(address + 2, call.expected.data(), call.expected.size() + 1) == 0,
        "the result block does not hold tag 16, the text and a NUL");
    set.host.results.clear();
    // 0 returns normally, 1 and 2 abort (83, 84), 3 answers another status;
    // bit 2 first sends more requests from inside the callback.
    if ((call.answer & 4) && call.depth < 3) {
        for (int i = in_.Byte() % 4; i >= 0 && !in_.done(); --i) Step(call.depth + 1);
    }
    static const uint32_t statuses[] = {HostCallResult, HostStatusAbort, HostStatusAbortToo, 0};
    hostCall.code = (call.answer & 3) == 3 ? in_.Word() : statuses[call.answer & 3];
}

void Session::CallOther() {
    const uint32_t primary = in_.Word();
    const uint32_t secondary = in_.Word();
    if (in_.Byte() % 2 == 0) {
        wordsSeen[0] = wordsSeen[1] = 0;
        fxhost::RequestRecord record =
            Fresh(RequestCallWithWords, primary, secondary, AddressWord(reinterpret_cast<const void*>(&TakeWords)));
        Send(record, false, false);
        Check(wordsSeen[0] == primary && wordsSeen[1] == secondary, "request 10 passed other words");
    } else {
        fxhost::RequestRecord record = Fresh(RequestCallForResult, primary, secondary,
                                             AddressWord(reinterpret_cast<const void*>(&AnswerForResult)));
        Send(record, true, false);
        Check(record.request.primary == (primary ^ AddressWord(record.block) ^ 0x5A5A5A5Au),
              "request 11 stored another result");
    }
    CheckTables("after requests 10 and 11");
}

void Session::Unlisted() {
    static const uint32_t codes[] = {3, 5, 7, 8, 9, 12, 13, 15, 19, 20, 0x80000000u, 0xFFFFFFFFu, RequestFunctionTable};
    const uint32_t code = codes[in_.Byte() % 13];
    fxhost::RequestRecord record = Fresh(code, in_.Word(), in_.Word(), in_.Word());
    const bool answers = code == RequestFunctionTable;
    Send(record, answers, answers);
    if (answers) Check(record.request.secondary == InterfaceVersion, "request 14 answered no version");
    CheckTables("after an unlisted code");
}

// A request on a thread that has never sent request 0 must fail like an
// invalid index and touch nothing; after its request 0 the thread works.
void Session::NewThread() {
    static const uint32_t codes[] = {RequestAllocHandle, RequestFreeHandle, RequestHandleToPointer, RequestAllocSlot,
                                     RequestFreeSlot,    RequestSlotValue,  RequestCallFunction,    3};
    const uint32_t code = codes[in_.Byte() % 8];
    const uint32_t primary = in_.Byte() % 4;
    const uint32_t function = AddressWord(reinterpret_cast<const void*>(active().host.HandlerFor(JsonEscapeStr.name)));
    std::thread thread([&] {
        fxhost::HostThread host(DispatchAPI, 4, 4);
        fxhost::RequestRecord record = Fresh(code, primary, 1, code == RequestCallFunction ? function : 0);
        const fxhost::RequestRecord before = record;
        host.Send(record);
        const bool answered = code == RequestAllocHandle || code == RequestHandleToPointer ||
                              code == RequestAllocSlot || code == RequestSlotValue;
        Check(answered ? record.request.primary == 0 : record.request.primary == before.request.primary,
              "a request before request 0 did more than fail");
        Check(host.hostCalls == 0, "a host call before request 0");
        host.Init();
        Check(host.Request(RequestAllocHandle, 8, 1).request.primary == 1, "a new thread's own table fails");
        host.FreeHandle(1);
    });
    thread.join();
    CheckTables("after another thread's requests");
}

void Session::Step(int depth) {
    switch (in_.Byte() % 12) {
        case 0: InitThread(); break;
        case 1: AllocHandle(); break;
        case 2: FreeHandle(); break;
        case 3: HandleToPointer(); break;
        case 4: AllocSlot(); break;
        case 5: FreeSlot(); break;
        case 6: SlotValue(); break;
        case 7: CallFunction(depth, false); break;
        case 8: CallFunction(depth, depth == 0 && in_.Byte() % 2 == 0); break;
        case 9: CallOther(); break;
        case 10: Unlisted(); break;
        default:
            if (in_.Byte() % 8 == 0) NewThread();
            break;
    }
}

// The host frees what it holds, through the library, table by table.
void Session::FreeEverything() {
    for (int set = 0; set < 2; ++set) {
        active_ = set;
        active().host.Init();
        TableModel& model = active().handleModel;
        for (uint32_t index = 1; index < model.capacity(); ++index) {
            if (model.entry(index) == 0) continue;
            fxhost::RequestRecord freeing = Fresh(RequestFreeHandle, index);
            Send(freeing, false, false);
            model.Free(index);
        }
        CheckTables("after freeing every handle");
    }
}

void Session::Run() {
    // Requests before a thread's request 0 are sent by NewThread.
    InitThread();
    while (!in_.done()) Step(0);
    FreeEverything();
}

LiveCounts baseline;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartServiceWatch();
    if (!LibraryLoad(nullptr)) std::abort();
    baseline = CurrentLiveCounts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in{data, size, 0};
    {
        Session session(in);
        session.Run();
    }
    // New threads keep their contexts until unload; nothing else may stay.
    const LiveCounts now = CurrentLiveCounts();
    fxfuzz::Check(now.blocks == baseline.blocks && now.textStorage == baseline.textStorage,
                  "blocks or text storage left allocated", Bytes(reinterpret_cast<const char*>(data), size));
    return 0;
}
