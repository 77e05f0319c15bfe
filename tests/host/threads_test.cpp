// Many host threads at once, each with its own tables and callback.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "tests/support/byte_strings.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"
#include "tests/support/test_thread.h"

namespace {

using namespace fxjson;
using namespace fxtest;

// Runs twelve host threads against one loaded library and checks that none sees another's tables
// or results. Each worker builds its own host, waits for a shared start flag, then encodes and
// unescapes random texts while holding one slot. Workers only add to an atomic failure count, and
// the main thread checks it after joining them all, together with the library's context and memory
// counts.
class ThreadsTest : public fxtest::HostTest {};

TEST_F(ThreadsTest, ConcurrentThreadsEachUseTheirOwnTables) {
    const int threadCount = 12;
    const uint32_t contextsBefore = CurrentLibraryState().contextCount;
    const LiveCounts before = CurrentLiveCounts();
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<fxtest::TestThread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Handle capacities run from 8 to 19, so the tables differ in size from thread to
            // thread.
            fxhost::HostThread mine(fxtest::linkedDispatch, static_cast<uint16_t>(8 + t), 16);
            while (!go.load()) fxtest::YieldThread();
            mine.Init();
            // Seeding with the thread's number gives each thread its own inputs, the same on every
            // run.
            std::mt19937 random(static_cast<uint32_t>(t));
            // The value is unique to the thread, 1000 to 1011, and stays stored through all 400
            // rounds. Reading another thread's slot table would give a different number.
            const uint32_t slot = mine.Request(RequestAllocSlot, 1000u + static_cast<uint32_t>(t)).request.primary;
            for (int i = 0; i < 400; ++i) {
                const std::string input = fxtest::RandomBytes(random, random() % 300, false);
                std::string escaped;
                std::string back;
                // No NUL in the input: unescaping gives all of it back.
                bool ok = mine.CallFunction(JsonEncodeStr.name, input, &escaped) &&
                          escaped == fxtest::RunTransform(JsonEncodeStr.transform, input) &&
                          mine.CallFunction(JsonUnescapeStr.name, escaped, &back) && back == input &&
                          mine.Request(RequestSlotValue, slot).request.primary == 1000u + static_cast<uint32_t>(t);
                // Every result handle came back: this thread's table is empty again.
                for (uint32_t h = 1; h < 8u + static_cast<uint32_t>(t); ++h) {
                    ok = ok && fxtest::Entry(mine.handleTable(), HandleTableEntriesOffset, h) == 0;
                }
                if (!ok) failures.fetch_add(1);
            }
            mine.Request(RequestFreeSlot, slot);
        });
    }
    // Released only once all threads have been created, so that their first requests, which set up
    // contexts, overlap.
    go.store(true);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CurrentLibraryState().contextCount, contextsBefore + threadCount)
        << "ended threads keep their contexts until unload";
    EXPECT_EQ(CurrentLiveCounts().blocks, before.blocks);
    EXPECT_EQ(CurrentLiveCounts().textStorage, before.textStorage);
    // The fixture's own host made no function call, so a callback counted here would have gone to
    // the wrong thread's host.
    EXPECT_EQ(host.hostCalls, 0u);
}

}  // namespace
