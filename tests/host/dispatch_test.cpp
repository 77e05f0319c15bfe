// DispatchAPI's requests: what each code reads and writes, and nothing more.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "host/functions.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"
#include "tests/support/test_thread.h"

namespace {

using namespace fxjson;

// Checks DispatchAPI one request at a time: a patterned record goes in, and afterwards both the
// answer words and the bytes that had to stay put are compared. Requests that call a function are
// pointed at small recorders, which note their arguments in a shared global that a test resets
// before counting. The later tests move from one record to whole threads: a second set of tables
// on the same thread, and a thread that has not registered tables yet. The fixture's host is the
// bystander there, whose tables and call count must stay unchanged.
constexpr size_t RecordBytes = sizeof(fxhost::RequestRecord);

struct Seen {
    int calls;
    uint32_t first;
    uint32_t second;
};
// Shared by the three recorders below and not reset between tests, so a test that counts calls has
// to clear it first.
Seen seen;

// The return value is a marker: if the request stored results, primary would turn into 0xDEADBEEF
// instead of keeping the value sent.
uint32_t FX_FASTCALL OneWord(void* block) {
    seen = Seen{seen.calls + 1, AddressWord(block), 0};
    return 0xDEADBEEF;
}
uint32_t FX_FASTCALL TwoWords(uint32_t first, uint32_t second) {
    seen = Seen{seen.calls + 1, first, second};
    return 0xDEADBEEF;
}
// Takes its word first and the block address second, and returns a value that the test expects to
// find in primary.
uint32_t FX_FASTCALL ForResult(uint32_t first, void* block) {
    seen = Seen{seen.calls + 1, first, AddressWord(block)};
    return 0x12345678;
}

// A record whose every byte is patterned, then the fields given.
fxhost::RequestRecord Patterned(uint32_t code, uint32_t primary, uint32_t secondary, uint32_t function) {
    fxhost::RequestRecord record;
    // Byte i gets 0xA0 + i, so neighbouring bytes differ and a stray write or a shifted copy shows
    // up. The fields are set afterwards, over the pattern.
    for (size_t i = 0; i < RecordBytes; ++i) reinterpret_cast<uint8_t*>(&record)[i] = static_cast<uint8_t>(0xA0 + i);
    fxhost::SetRequest(record, code, primary, secondary, function);
    return record;
}

// Sends the record straight to DispatchAPI and checks it returned 0 and
// changed no byte but primary and secondary.
fxhost::RequestRecord& SendInPlace(fxhost::RequestRecord& record) {
    const fxhost::RequestRecord before = record;
    EXPECT_EQ(DispatchAPI(&record.request), 0);
    const auto* was = reinterpret_cast<const uint8_t*>(&before);
    const auto* now = reinterpret_cast<const uint8_t*>(&record);
    // Starts at 8 because primary and secondary fill the first eight bytes. A test that cares
    // whether those two changed has to check them itself.
    for (size_t i = 8; i < RecordBytes; ++i) {
        EXPECT_EQ(now[i], was[i]) << "byte " << i << " of a request with code " << before.request.code;
    }
    return record;
}
// Works on a copy, so the caller's record keeps its old contents and the dispatched one has
// another address. Use SendInPlace where the test compares addresses inside the record.
fxhost::RequestRecord SendChecked(fxhost::RequestRecord record) { return SendInPlace(record); }

class DispatchTest : public fxtest::HostTest {};

TEST_F(DispatchTest, UnlistedCodesDoNothingAndReturnZero) {
    // 0x10000 and 0x10001 have 0 and 1 in their low 16 bits, so they would run as real requests if
    // the code were cut to a 16-bit word. 0xFFFFFFFF covers a code that is negative when read as
    // signed.
    for (uint32_t code : {3u, 5u, 7u, 8u, 9u, 12u, 13u, 15u, 19u, 20u, 0x10000u, 0x10001u, 0xFFFFFFFFu}) {
        const auto record = Patterned(code, 0x11111111, 0x22222222, 0x33333333);
        const auto after = SendChecked(record);
        // Compares the whole record, including the first eight bytes that SendInPlace leaves out.
        EXPECT_EQ(std::memcmp(&after, &record, RecordBytes), 0) << "code " << code;
    }
}

TEST_F(DispatchTest, InitThreadAndFunctionTableAnswerAlike) {
    const uint32_t handleTable = AddressWord(host.handleTable().data());
    const uint32_t slotTable = AddressWord(host.slotTable().data());
    // The callback word is only stored here, never called.
    auto zero = SendChecked(Patterned(RequestInitThread, handleTable + 4, slotTable + 4, 0x12345678));
    const ThreadContext* context = CurrentThreadContext();
    EXPECT_EQ(AddressWord(reinterpret_cast<void*>(context->hostCallback)), 0x12345678u);
    EXPECT_EQ(AddressWord(context->handleTable), handleTable + 4);
    EXPECT_EQ(AddressWord(context->slotTable), slotTable + 4);
    auto fourteen = SendChecked(Patterned(RequestFunctionTable, 1, 2, 3));
    EXPECT_EQ(zero.request.primary, AddressWord(&functionTable));
    // The interface version as the host expects it, not the library's constant.
    EXPECT_EQ(zero.request.secondary, 5000u);
    EXPECT_EQ(fourteen.request.primary, zero.request.primary);
    EXPECT_EQ(fourteen.request.secondary, 5000u);

    const auto* table = &functionTable;
    EXPECT_EQ(table->link, 0u);
    ASSERT_EQ(table->count, std::size(fxtest::TestFunctions));
    for (const fxtest::TestFunction& function : fxtest::TestFunctions) {
        ASSERT_LT(function.tableIndex, table->count);
        // Fields of a packed record are copied out: gtest binds references.
        const FunctionEntry entry = table->entries[function.tableIndex];
        const char* name = entry.name;
        const uint16_t parameterCount = entry.parameterCount;
        const char* parameterTypes = entry.parameterTypes;
        FunctionHandler handler = entry.handler;
        EXPECT_STREQ(name, function.name);
        EXPECT_EQ(parameterCount, 1u);
        EXPECT_STREQ(parameterTypes, "C");
        EXPECT_NE(handler, nullptr);
    }
}

TEST_F(DispatchTest, CallsPassTheirWordsAndOnlyRequestElevenStoresAResult) {
    seen = Seen{};
    // The handler is given an address inside this very record, so it has to be sent in place; a
    // copy would make the address check fail.
    auto record = Patterned(RequestCallFunction, 5, 6, AddressWord(reinterpret_cast<void*>(OneWord)));
    SendInPlace(record);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.first, AddressWord(&record) + HostRequestBlockOffset);
    // 5 and 6 are still there, so the handler's 0xDEADBEEF was dropped.
    EXPECT_EQ(record.request.primary, 5u);
    EXPECT_EQ(record.request.secondary, 6u);

    // Both words travel as plain values, so sending a copy is fine here.
    record = SendChecked(Patterned(RequestCallWithWords, 7, 8, AddressWord(reinterpret_cast<void*>(TwoWords))));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.first, 7u);
    EXPECT_EQ(seen.second, 8u);
    EXPECT_EQ(record.request.primary, 7u);
    EXPECT_EQ(record.request.secondary, 8u);

    record = Patterned(RequestCallForResult, 9, 10, AddressWord(reinterpret_cast<void*>(ForResult)));
    SendInPlace(record);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.first, 9u);
    EXPECT_EQ(seen.second, AddressWord(&record) + HostRequestBlockOffset);
    // The handler's return value replaces the 9 that was sent, while secondary keeps its 10.
    EXPECT_EQ(record.request.primary, 0x12345678u);
    EXPECT_EQ(record.request.secondary, 10u);
}

TEST_F(DispatchTest, TableRequestsWriteOnlyPrimary) {
    // The upper half of secondary, 0xABCD, is there to show that just the low half, 0x0007, ends
    // up in the tag.
    auto record = SendChecked(Patterned(RequestAllocHandle, 3, 0xABCD0007, 0));
    const uint32_t handle = record.request.primary;
    // The first handle from an empty table is 1. Zero is left for failure, as the lookups after
    // the frees show.
    ASSERT_EQ(handle, 1u);
    EXPECT_EQ(record.request.secondary, 0xABCD0007u);
    const uint8_t* data = DataOf(handle);
    ASSERT_NE(data, nullptr);
    // The two-byte tag sits directly in front of the data that the handle leads to.
    EXPECT_EQ(LoadU16(data - 2), 7u) << "the tag is the low 16 bits of secondary";
    EXPECT_EQ(SendChecked(Patterned(RequestHandleToPointer, handle, 0, 0)).request.primary, AddressWord(data));

    record = SendChecked(Patterned(RequestAllocSlot, 0x5555AAAA, 0, 0));
    const uint32_t slot = record.request.primary;
    ASSERT_EQ(slot, 1u);
    EXPECT_EQ(SendChecked(Patterned(RequestSlotValue, slot, 0, 0)).request.primary, 0x5555AAAAu);

    // Freeing leaves the index in primary, so that answer says nothing about success. The two
    // lookups that follow prove the entries are gone, because they now give 0.
    EXPECT_EQ(SendChecked(Patterned(RequestFreeHandle, handle, 0, 0)).request.primary, handle);
    EXPECT_EQ(SendChecked(Patterned(RequestFreeSlot, slot, 0, 0)).request.primary, slot);
    EXPECT_EQ(SendChecked(Patterned(RequestHandleToPointer, handle, 0, 0)).request.primary, 0u);
    EXPECT_EQ(SendChecked(Patterned(RequestSlotValue, slot, 0, 0)).request.primary, 0u);
}

TEST_F(DispatchTest, ASecondInitThreadReplacesCallbackAndTables) {
    fxhost::HostThread second(fxtest::linkedDispatch, 8, 8);
    second.Init();
    // Index 1 is free in both sets of tables, so the number alone doesn't tell which was used; the
    // entry checks below do.
    EXPECT_EQ(second.Request(RequestAllocHandle, 1).request.primary, 1u);
    EXPECT_EQ(second.Request(RequestAllocSlot, 9).request.primary, 1u);
    EXPECT_NE(fxtest::Entry(second.handleTable(), HandleTableEntriesOffset, 1), 0u);
    EXPECT_EQ(fxtest::Entry(host.handleTable(), HandleTableEntriesOffset, 1), 0u);
    EXPECT_EQ(fxtest::Entry(host.slotTable(), SlotTableEntriesOffset, 1), 0u);

    std::string result;
    EXPECT_TRUE(second.CallFunction(fxtest::JsonEscapeStr.name, "a", &result));
    EXPECT_EQ(host.hostCalls, 0u) << "the first callback is no longer used";
}

// A thread that never sent request 0 has a context but no tables: its table
// requests fail like an invalid index, function calls deliver nothing and
// allocate nothing, and no other thread's tables are touched. Its own
// request 0 then makes it work like any thread.
TEST_F(DispatchTest, AThreadWithoutInitThreadTouchesNoTable) {
    const std::vector<uint8_t> handlesBefore = host.handleTable();
    const std::vector<uint8_t> slotsBefore = host.slotTable();
    const uint32_t contextsBefore = CurrentLibraryState().contextCount;
    const fxtest::LiveCounts before = fxtest::CurrentLiveCounts();
    // Looked up out here because the new thread has to stay without a request 0 of its own.
    const auto handler = host.HandlerFor(fxtest::JsonEscapeStr.name);
    fxtest::TestThread([&] {
        EXPECT_EQ(CurrentThreadContext(), nullptr);
        // 65537 is 0x10001, which would become index 1 if it were cut to 16 bits.
        for (uint32_t index : {1u, 65537u}) {
            for (uint32_t code : {2u, 6u, 16u, 18u}) {
                EXPECT_EQ(SendChecked(Patterned(code, index, 16, 0)).request.primary, 0u) << "code " << code;
            }
            // These two codes leave primary as it was sent, so the index itself comes back instead
            // of 0.
            for (uint32_t code : {4u, 17u}) EXPECT_EQ(SendChecked(Patterned(code, index, 0, 0)).request.primary, index);
        }
        // Length 0 is tried as well, since an empty argument must not slip past the missing tables
        // and deliver an empty result.
        for (uint32_t length : {0u, 4u}) {
            auto call = Patterned(RequestCallFunction, 0, 0, AddressWord(reinterpret_cast<const void*>(handler)));
            fxhost::SetArgument(call, fxhost::StringArgument(1, length));
            SendChecked(call);
        }

        const auto table = SendChecked(Patterned(RequestFunctionTable, 0, 0, 0));
        EXPECT_EQ(table.request.primary, AddressWord(&functionTable));
        // The requests above gave this thread a context, but without request 0 its three pointers
        // are still null.
        const ThreadContext* context = CurrentThreadContext();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->hostCallback, nullptr);
        EXPECT_EQ(context->handleTable, nullptr);
        EXPECT_EQ(context->slotTable, nullptr);
        EXPECT_EQ(fxtest::CurrentLiveCounts().blocks, before.blocks);
        EXPECT_EQ(fxtest::CurrentLiveCounts().textStorage, before.textStorage);

        fxhost::HostThread late(fxtest::linkedDispatch, 4, 4);
        ASSERT_NE(late.Init(), nullptr);
        std::string out;
        EXPECT_TRUE(late.CallFunction(fxtest::JsonEscapeStr.name, "a\"b", &out));
        EXPECT_EQ(out, "a\\\"b");
    }).join();
    // Read after the join: the context stays on the library's list although its thread has ended.
    EXPECT_EQ(CurrentLibraryState().contextCount, contextsBefore + 1);
    EXPECT_EQ(host.handleTable(), handlesBefore);
    EXPECT_EQ(host.slotTable(), slotsBefore);
    EXPECT_EQ(host.hostCalls, 0u) << "another thread's calls never reach this thread's callback";
    EXPECT_EQ(CurrentThreadContext()->handleTable, host.handleTable().data());
}

}  // namespace
