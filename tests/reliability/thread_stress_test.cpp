// Threads that all arrive at once: their first requests (of any code) race
// to create contexts, and each then calls the functions with results that
// return, abort or re-enter the library. Run as it is, and under valgrind's
// race detectors (helgrind, drd) in the linux32 build.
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

// One escape on a set-up host thread, with the host's callback answering
// normally, aborting, or re-entering the library with a call of its own;
// true when the result is exact and the thread holds no handle after.
bool EscapeUnderCallbackMode(fxhost::HostThread& host, std::mt19937& random) {
    const std::string input = fxtest::RandomBytes(random, random() % 200, false);
    const std::string expected = fxtest::RunTransform(fxtest::JsonEscapeStr.transform, input);
    const int mode = static_cast<int>(random() % 3);
    std::string nested;
    bool nestedOk = true;
    host.onHostCall = [&](HostCall& call) {
        if (mode == 1) call.code = HostStatusAbort;
        if (mode == 2 && nested.empty()) {
            // Re-enter with a call of its own, then go on.
            nested = "pending";
            const auto outer = std::move(host.results);
            nestedOk = host.CallFunction(fxtest::JsonEncodeStr.name, input, &nested) &&
                       nested == fxtest::RunTransform(fxtest::JsonEncodeStr.transform, input);
            host.results = outer;
        }
    };
    const uint32_t argument = host.PutBytes(input);
    host.results.clear();
    host.CallHandler(host.HandlerFor(fxtest::JsonEscapeStr.name), argument, static_cast<uint32_t>(input.size()));
    host.onHostCall = nullptr;
    host.FreeHandle(argument);
    bool ok = argument != 0 && host.results.size() == 1 && host.results[0].text == expected && nestedOk;
    for (const auto& result : host.results) host.FreeHandle(result.value.handle);
    for (uint32_t h = 1; h < 8; ++h) ok = ok && fxtest::Entry(host.handleTable(), HandleTableEntriesOffset, h) == 0;
    return ok;
}

TEST(ThreadStressTest, FirstCallsAbortsAndNestingOnManyThreads) {
    fxtest::LinkedLibrary library;
    ASSERT_TRUE(library.attached());
    // One transform before the threads start: state the text code sets up on
    // first use (behind the language's own once-only guard, which the race
    // detectors cannot see through) is then in place for all of them.
    fxtest::RunTransform(fxtest::JsonEscapeStr.transform, "warm");
    const LiveCounts before = CurrentLiveCounts();
    const uint32_t contextsBefore = CurrentLibraryState().contextCount;
    const int threadCount = 8;
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<fxtest::TestThread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t) + 1);
            fxhost::HostThread host(fxtest::linkedDispatch, 8, 8);
            static const uint32_t firstCodes[] = {RequestFunctionTable, 19, RequestAllocHandle, RequestSlotValue};
            while (!go.load()) fxtest::YieldThread();
            host.Request(firstCodes[t % 4], 1, 1);
            host.Init();
            for (int i = 0; i < 150; ++i)
                if (!EscapeUnderCallbackMode(host, random)) failures.fetch_add(1);
        });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CurrentLibraryState().contextCount, contextsBefore + threadCount);
    EXPECT_EQ(CurrentLiveCounts().blocks, before.blocks);
    EXPECT_EQ(CurrentLiveCounts().textStorage, before.textStorage);
}

}  // namespace
