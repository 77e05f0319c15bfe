// Handle and slot tables as the host sees them after each request.
#include <gtest/gtest.h>

#include "host/handle_tables.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_thread.h"

namespace {

using namespace fxjson;
using namespace fxtest;
using fxtest::Entry;
using fxtest::Hint;

// Operations go through requests as a host would send them, while the results are checked by
// reading the table bytes directly. Reading sends no request, so checking can't move a hint or
// change a lock count.
class TablesTest : public fxtest::HostTest {
protected:
    // `primary` carries the size in and the handle out; 0 means that no handle was given.
    uint32_t Alloc(uint32_t size = 4, uint32_t tag = 0) {
        return Request(RequestAllocHandle, size, tag).request.primary;
    }
    void Free(uint32_t handle) { Request(RequestFreeHandle, handle); }
    uint32_t AllocSlotOf(uint32_t value) { return Request(RequestAllocSlot, value).request.primary; }
    void FreeSlotAt(uint32_t slot) { Request(RequestFreeSlot, slot); }
    // Returns 0 for a free slot as well as for an invalid index, so a test can't tell the two
    // apart by this alone.
    uint32_t ValueOf(uint32_t slot) { return Request(RequestSlotValue, slot).request.primary; }
    uint32_t BlockOf(uint32_t handle) { return Entry(host.handleTable(), HandleTableEntriesOffset, handle); }
    uint16_t SlotsUsed() { return LoadU16(&host.slotTable()[SlotTableUsedOffset]); }
};

TEST_F(TablesTest, AllocationsHandOutTheLowestFreeIndex) {
    EXPECT_EQ(Alloc(), 1u);
    EXPECT_EQ(Hint(host.handleTable()), 1u) << "hint stays on the entry just filled";
    EXPECT_EQ(Alloc(), 2u);
    EXPECT_EQ(Hint(host.handleTable()), 2u);
    EXPECT_EQ(Alloc(), 3u);
    Free(1);
    // The hint was 3 and falls to the freed entry. The next search therefore finds 1 again, and
    // the one after it passes 2 and 3, still in use, to reach 4.
    EXPECT_EQ(Hint(host.handleTable()), 1u);
    EXPECT_EQ(Alloc(), 1u);
    EXPECT_EQ(Alloc(), 4u);
    Free(4);
    // Freeing 4 can't lower the hint, which is already 4, but freeing 2 pulls it down to 2.
    Free(2);
    EXPECT_EQ(Hint(host.handleTable()), 2u);
    Free(3);
    EXPECT_EQ(Hint(host.handleTable()), 2u) << "freeing above hint leaves it";

    EXPECT_EQ(AllocSlotOf(10), 1u);
    EXPECT_EQ(AllocSlotOf(20), 2u);
    EXPECT_EQ(AllocSlotOf(30), 3u);
    FreeSlotAt(1);
    EXPECT_EQ(AllocSlotOf(40), 1u);
    EXPECT_EQ(AllocSlotOf(50), 4u);
    EXPECT_EQ(ValueOf(1), 40u);
    EXPECT_EQ(ValueOf(3), 30u);
    // Counts the slots in use: three filled, one freed, two filled again, so 3 - 1 + 2 = 4.
    EXPECT_EQ(SlotsUsed(), 4u);
}

TEST_F(TablesTest, DoubleFreesAndInvalidIndicesDoNothing) {
    ASSERT_EQ(Alloc(), 1u);
    ASSERT_EQ(AllocSlotOf(7), 1u);
    // Must equal the capacity of the fixture's tables, since the loop needs the first index past
    // the end, 64, as well as ones far beyond it.
    const uint32_t capacity = 64;
    // 65537 is 0x10001, whose low 16 bits are 1. An index narrowed before its range check would
    // free the live handle 1 and slot 1.
    for (uint32_t bad : {0u, capacity, capacity + 1, 65537u, 0xFFFFFFFFu}) {
        Free(bad);
        FreeSlotAt(bad);
        EXPECT_EQ(DataOf(bad), nullptr) << bad;
        EXPECT_EQ(ValueOf(bad), 0u) << bad;
    }
    EXPECT_NE(DataOf(1), nullptr) << "65537 was not cut to 1";
    EXPECT_EQ(ValueOf(1), 7u);
    EXPECT_EQ(ValueOf(2), 0u) << "a free slot inside the table";
    EXPECT_EQ(DataOf(2), nullptr);

    // The second free must notice that the slot is already empty; otherwise the 16-bit `used`
    // would wrap from 0 to 65535.
    FreeSlotAt(1);
    FreeSlotAt(1);
    EXPECT_EQ(SlotsUsed(), 0u) << "used falls once";
    Free(1);
    Free(1);
    EXPECT_EQ(BlockOf(1), 0u);
}

// Entry 0 is never handed out, so a table of capacity n serves n - 1 handles: none for 0 and 1,
// two for 3.
TEST_F(TablesTest, FullAndTinyTables) {
    for (uint16_t capacity : {uint16_t{0}, uint16_t{1}}) {
        fxhost::HostThread tiny(fxtest::linkedDispatch, capacity, capacity);
        tiny.Init();
        EXPECT_EQ(tiny.Request(RequestAllocHandle, 1).request.primary, 0u);
        EXPECT_EQ(tiny.Request(RequestAllocSlot, 1).request.primary, 0u);
        EXPECT_EQ(tiny.Request(RequestHandleToPointer, 0).request.primary, 0u);
    }
    fxhost::HostThread small(fxtest::linkedDispatch, 3, 3);
    small.Init();
    EXPECT_EQ(small.Request(RequestAllocHandle, 1).request.primary, 1u);
    EXPECT_EQ(small.Request(RequestAllocHandle, 1).request.primary, 2u);
    EXPECT_EQ(small.Request(RequestAllocHandle, 1).request.primary, 0u);
    EXPECT_EQ(Hint(small.handleTable()), 3u) << "a full search leaves hint at capacity";
    // The hint sits at capacity, where a search finds nothing. Only a free that lowers it, here to
    // 2, makes the table usable again.
    small.Request(RequestFreeHandle, 2);
    EXPECT_EQ(Hint(small.handleTable()), 2u);
    EXPECT_EQ(small.Request(RequestAllocHandle, 1).request.primary, 2u);
    // These handles belong to the local host's table, so they are released through it before it
    // goes out of scope.
    small.Request(RequestFreeHandle, 1);
    small.Request(RequestFreeHandle, 2);
}

TEST_F(TablesTest, BlocksAreTaggedZeroFilledAndTwoBytesLonger) {
    const uint32_t empty = Alloc(0, 0x1234);
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(PlatformBlockSize(BlockOf(empty)), 2u);
    const uint8_t* data = DataOf(empty);
    ASSERT_NE(data, nullptr);
    // The tag fills the block's first two bytes and the pointer given out starts right after them,
    // so the tag is read at data - 2. This accounts for the sizes 0 + 2 and 100 + 2.
    EXPECT_EQ(LoadU16(data - 2), 0x1234u);

    const uint32_t sized = Alloc(100, 0xFFFF);
    EXPECT_EQ(PlatformBlockSize(BlockOf(sized)), 102u);
    data = DataOf(sized);
    // With all tag bits set, a tag written too wide or at the wrong offset would show up as a
    // nonzero data byte.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(data[i], 0) << i;
    EXPECT_EQ(PlatformBlockLockCount(BlockOf(sized)), 0u);
}

TEST_F(TablesTest, HandleToPointerKeepsTheLockCount) {
    const uint32_t handle = Alloc();
    // The lock is held first, so that a lookup which dropped one lock too many, or kept its own,
    // would leave 0 or 2 instead of 1.
    ASSERT_TRUE(LockHandle(handle));
    EXPECT_EQ(PlatformBlockLockCount(BlockOf(handle)), 1u);
    EXPECT_NE(DataOf(handle), nullptr);
    EXPECT_EQ(PlatformBlockLockCount(BlockOf(handle)), 1u);
    UnlockHandle(handle);
    EXPECT_EQ(PlatformBlockLockCount(BlockOf(handle)), 0u);
    EXPECT_FALSE(LockHandle(0));
    EXPECT_FALSE(LockHandle(64));
    // Has no result to check; it has to return without touching memory past the table.
    UnlockHandle(64);
    InjectFault(FaultService::BlockLock, 1);
    EXPECT_FALSE(LockHandle(handle)) << "a block the platform will not lock";
    EXPECT_EQ(PlatformBlockLockCount(BlockOf(handle)), 0u);
}

// Called on a thread that DispatchAPI has never seen, and so that has no
// context at all, every operation fails as on an invalid index and no
// thread's tables change.
TEST_F(TablesTest, OperationsOnAThreadWithoutAContext) {
    // The handle and slot are valid on this thread, so the failures below come from the missing
    // context and not from a bad index.
    const uint32_t handle = Alloc();
    const uint32_t slot = AllocSlotOf(7);
    const std::vector<uint8_t> handles = host.handleTable();
    const std::vector<uint8_t> slots = host.slotTable();
    const LiveCounts before = CurrentLiveCounts();
    fxtest::TestThread([&] {
        // A failed ASSERT here returns from the lambda only; the join and the table comparisons
        // after it still run.
        ASSERT_EQ(CurrentThreadContext(), nullptr);
        EXPECT_EQ(AllocHandle(4, 1), 0u);
        EXPECT_EQ(HandleToPointer(handle), nullptr);
        EXPECT_FALSE(LockHandle(handle));
        UnlockHandle(handle);
        FreeHandle(handle);
        EXPECT_EQ(AllocSlot(5), 0u);
        EXPECT_EQ(SlotValue(slot), 0u);
        FreeSlot(slot);
        EXPECT_EQ(CurrentThreadContext(), nullptr) << "nothing made a context";
    }).join();
    EXPECT_EQ(host.handleTable(), handles);
    EXPECT_EQ(host.slotTable(), slots);
    EXPECT_EQ(CurrentLiveCounts(), before);
    EXPECT_EQ(PlatformBlockLockCount(BlockOf(handle)), 0u);
}

TEST_F(TablesTest, RefusedBlocksAndOversizedRequests) {
    ASSERT_EQ(Alloc(), 1u);
    const LiveCounts before = CurrentLiveCounts();
    // The search advances the hint from 1 to 2 before the block is asked for, and the refusal
    // doesn't move it back. That costs nothing, because entry 2 is still the lowest free one.
    InjectFault(FaultService::BlockAlloc, 1);
    EXPECT_EQ(Alloc(), 0u);
    EXPECT_EQ(Hint(host.handleTable()), 2u) << "the search moved; the entry stays free";
    EXPECT_EQ(BlockOf(2), 0u);

    // Here the block has already been allocated when the lock fails. The unchanged live counts
    // show that it is freed again and not just left out of the table.
    InjectFault(FaultService::BlockLock, 1);
    EXPECT_EQ(Alloc(), 0u) << "a block whose tag can't be written is not handed out";
    EXPECT_EQ(BlockOf(2), 0u);
    EXPECT_EQ(CurrentLiveCounts(), before);

    const uint32_t blockCalls = ServiceCalls(FaultService::BlockAlloc);
    // In 32 bits 0xFFFFFFFE + 2 is 0 and 0xFFFFFFFF + 2 is 1. Without the check, a block too small
    // even for its two-byte tag would be requested.
    for (uint32_t size : {0xFFFFFFFEu, 0xFFFFFFFFu}) EXPECT_EQ(Alloc(size), 0u);
    EXPECT_EQ(ServiceCalls(FaultService::BlockAlloc), blockCalls) << "size + 2 overflows: no block asked for";
    // Four refusals in a row have used up no entry: the next allocation still gets 2.
    EXPECT_EQ(Alloc(), 2u);
}

// Our choices: a hint of 0 never hands out entry 0, and the value 0 is
// refused as a slot value (it would read as a free slot).
TEST_F(TablesTest, HintZeroAndSlotValueZero) {
    // Written straight into the tables, since no request sets a hint. Entry 0 is empty, so a
    // search that started there would take it as free.
    StoreU16(&host.handleTable()[TableHintOffset], 0);
    StoreU16(&host.slotTable()[TableHintOffset], 0);
    EXPECT_EQ(Alloc(), 1u);
    EXPECT_EQ(BlockOf(0), 0u);
    EXPECT_EQ(AllocSlotOf(5), 1u);
    EXPECT_EQ(Entry(host.slotTable(), SlotTableEntriesOffset, 0), 0u);

    // The whole table is compared, so a refusal that moved the hint or raised `used` would be
    // caught too.
    const std::vector<uint8_t> before = host.slotTable();
    EXPECT_EQ(AllocSlotOf(0), 0u);
    EXPECT_EQ(host.slotTable(), before);
}

}  // namespace
