// Host input that keeps to the shape of the protocol but not to its sense:
// indices at and past every bound, sizes at the top of 32 bits, tables of
// capacity 0, 1 and 65535, hints past the capacity, and arguments with no
// address. (A thread before its request 0 is dispatch_test's.)
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/platform.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"

// Sizes near 4 GiB are asked for on purpose: under AddressSanitizer the
// heap must answer no rather than stop the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace fxjson;
using namespace fxtest;

const uint32_t HostileIndices[] = {0, 65535, 65536, 65537, 0xFFFFFFFFu};

class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override { StartServiceWatch(); }
    void TearDown() override { ClearFaults(); }

    // Requests 4, 6, 17 and 18 on an index that is not valid: the frees do
    // nothing, the others answer 0, and neither table changes.
    static void ExpectRefused(fxhost::HostThread& host, uint32_t index) {
        const std::vector<uint8_t> handles = host.handleTable();
        const std::vector<uint8_t> slots = host.slotTable();
        EXPECT_EQ(host.Request(RequestFreeHandle, index).request.primary, index);
        EXPECT_EQ(host.Request(RequestHandleToPointer, index).request.primary, 0u) << index;
        EXPECT_EQ(host.Request(RequestFreeSlot, index).request.primary, index);
        EXPECT_EQ(host.Request(RequestSlotValue, index).request.primary, 0u) << index;
        EXPECT_EQ(host.handleTable(), handles) << index;
        EXPECT_EQ(host.slotTable(), slots) << index;
    }

    fxtest::LinkedLibrary library;
};

TEST_F(HostileInputTest, IndicesAtAndPastEveryBound) {
    for (const uint16_t capacity : {uint16_t{0}, uint16_t{1}, uint16_t{8}, uint16_t{65535}}) {
        fxhost::HostThread host(fxtest::linkedDispatch, capacity, capacity);
        host.Init();
        for (const uint32_t index : HostileIndices) ExpectRefused(host, index);
        ExpectRefused(host, capacity);
        // Capacity 0 and 1 have no valid index; the others hand out 1 first.
        const uint32_t first = capacity > 1 ? 1u : 0u;
        EXPECT_EQ(host.Request(RequestAllocHandle, 4, 1).request.primary, first) << capacity;
        EXPECT_EQ(host.Request(RequestAllocSlot, 9).request.primary, first) << capacity;
        if (first != 0) {
            // 65537 would be 1 if cut to 16 bits.
            ExpectRefused(host, 65537);
            host.FreeHandle(1);
        }
    }
}

TEST_F(HostileInputTest, TheLastIndexOfTheLargestTable) {
    fxhost::HostThread host(fxtest::linkedDispatch, 65535, 65535);
    StoreU16(&host.handleTable()[TableHintOffset], 65534);
    StoreU16(&host.slotTable()[TableHintOffset], 65534);
    host.Init();
    const LiveCounts before = CurrentLiveCounts();
    EXPECT_EQ(host.Request(RequestAllocHandle, 1, 1).request.primary, 65534u);
    EXPECT_EQ(host.Request(RequestAllocHandle, 1, 1).request.primary, 0u) << "65535 is the capacity";
    EXPECT_EQ(host.Request(RequestAllocSlot, 5).request.primary, 65534u);
    EXPECT_EQ(host.Request(RequestSlotValue, 65534).request.primary, 5u);
    ExpectRefused(host, 65535);
    host.FreeHandle(65534);
    EXPECT_EQ(CurrentLiveCounts(), before);
}

TEST_F(HostileInputTest, SizesAtTheTopOf32Bits) {
    fxhost::HostThread host(fxtest::linkedDispatch, 8, 8);
    host.Init();
    const LiveCounts before = CurrentLiveCounts();
    for (const uint32_t size : {0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        EXPECT_EQ(host.Request(RequestAllocHandle, size, 1).request.primary, 0u) << size;
        EXPECT_EQ(CurrentLiveCounts(), before) << size;
    }
    // Size 0 is a block of the tag alone.
    const uint32_t empty = host.Request(RequestAllocHandle, 0, 0x1234).request.primary;
    ASSERT_EQ(empty, 1u);
    const uint32_t block = fxtest::Entry(host.handleTable(), HandleTableEntriesOffset, empty);
    EXPECT_EQ(PlatformBlockSize(block), 2u);
    host.FreeHandle(empty);
}

// A hint of 0 is tables_test's.
TEST_F(HostileInputTest, HintsPastTheCapacity) {
    for (const uint16_t hint : {uint16_t{4}, uint16_t{5}, uint16_t{65535}}) {
        fxhost::HostThread past(fxtest::linkedDispatch, 4, 4);
        StoreU16(&past.handleTable()[TableHintOffset], hint);
        StoreU16(&past.slotTable()[TableHintOffset], hint);
        past.Init();
        const std::vector<uint8_t> handles = past.handleTable();
        EXPECT_EQ(past.Request(RequestAllocHandle, 1, 1).request.primary, 0u) << hint;
        EXPECT_EQ(past.Request(RequestAllocSlot, 7).request.primary, 0u) << hint;
        EXPECT_EQ(past.handleTable(), handles) << "a search from past the end moves nothing";
    }
}

TEST_F(HostileInputTest, ArgumentsWithoutAnAddress) {
    fxhost::HostThread host(fxtest::linkedDispatch, 8, 8);
    host.Init();
    for (const TestFunction& function : TestFunctions) {
        const char* name = function.name;
        // The hostile indices, and a free one inside the table.
        std::vector<uint32_t> handles(std::begin(HostileIndices), std::end(HostileIndices));
        handles.push_back(7);
        for (const uint32_t handle : handles) {
            // Length 0 reads nothing: the empty string.
            host.results.clear();
            host.CallHandler(host.HandlerFor(name), handle, 0);
            ASSERT_EQ(host.results.size(), 1u) << name << " " << handle;
            EXPECT_EQ(host.results[0].text, "");
            EXPECT_EQ(host.results[0].value.length, 0u);
            host.FreeHandle(host.results[0].value.handle);
            // A length with nothing behind it: no result, nothing read.
            for (const uint32_t length : {1u, 0xFFFFFFFFu}) {
                host.results.clear();
                host.CallHandler(host.HandlerFor(name), handle, length);
                EXPECT_TRUE(host.results.empty()) << name << " " << handle << " " << length;
            }
        }
    }
    EXPECT_EQ(fxtest::Hint(host.handleTable()), 1u);
}

}  // namespace
