// Load and unload steps, with the platform refusing one call at a time.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"
#include "tests/support/test_thread.h"

namespace {

using namespace fxjson;
using namespace fxtest;

// No library is loaded by the fixture. Each test builds its own LinkedLibrary in a scope it
// chooses, so it can take counts before the load and after the unload.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { StartServiceWatch(); }
    // A failed ASSERT leaves a test early, possibly with a fault still armed; clearing here keeps
    // that fault from hitting the next test's load.
    void TearDown() override { ClearFaults(); }
};

TEST_F(LifecycleTest, LoadGivesTheLoadingThreadAContextAndUnloadFreesAll) {
    const LiveCounts before = CurrentLiveCounts();
    // Kept outside the scope below because the last check compares it with the index of a second
    // load, after the first library is gone.
    uint32_t heldIndex = 0;
    {
        fxtest::LinkedLibrary library;
        ASSERT_TRUE(library.attached());
        LibraryState state = CurrentLibraryState();
        EXPECT_TRUE(state.lockAlive && state.tlsIndexHeld);
        EXPECT_EQ(state.contextCount, 1u);
        heldIndex = state.tlsIndex;
#ifndef _WIN32
        EXPECT_EQ(heldIndex, 0u) << "the stand-in hands out index 0 first, like an unused TLS space";
#endif
        const ThreadContext* loader = CurrentThreadContext();
        ASSERT_NE(loader, nullptr);

        // The loading thread's first request creates nothing and takes no lock.
        const uint32_t allocations = ServiceCalls(FaultService::ContextAlloc);
        // Both counts are read after the load, which itself allocates a context, so the
        // comparisons below see only what the requests add.
        const uint32_t locks = LockEntries();
        fxhost::HostThread host(fxtest::linkedDispatch);
        host.Init();
        EXPECT_EQ(ServiceCalls(FaultService::ContextAlloc), allocations);
        EXPECT_EQ(LockEntries(), locks);
        EXPECT_EQ(CurrentThreadContext(), loader);

        // Another thread's first call, of a code that does nothing, creates
        // its context under the lock once; later calls take no lock.
        const ThreadContext* other = nullptr;
        // The join comes before `other` is read, so the write to it is finished. The context
        // itself outlives the thread: the count after the join is still 2, the loader's and this
        // one.
        fxtest::TestThread([&] {
            fxhost::HostThread mine(fxtest::linkedDispatch);
            mine.Request(19);
            other = CurrentThreadContext();
            EXPECT_EQ(LockEntries(), locks + 1);
            mine.Init();
            std::string result;
            EXPECT_TRUE(mine.CallFunction(fxtest::JsonEncodeStr.name, "\x80", &result));
            EXPECT_EQ(LockEntries(), locks + 1);
        }).join();
        state = CurrentLibraryState();
        EXPECT_EQ(state.contextCount, 2u);
        EXPECT_EQ(state.contextList, other) << "newest first";
        EXPECT_EQ(state.contextList->next, loader);

        // A second attach on a thread that has a context creates nothing; on
        // one without, it makes that thread's context as the first did.
        EXPECT_TRUE(LibraryNotice(nullptr, NoticeProcessAttach));
        // The calling thread got its context at load, so neither notice may add a second one. A
        // duplicate would show as a count of 3 here.
        EXPECT_TRUE(LibraryNotice(nullptr, NoticeThreadAttach));
        EXPECT_EQ(CurrentLibraryState().contextCount, 2u);
        fxtest::TestThread([&] {
            EXPECT_TRUE(LibraryNotice(nullptr, NoticeProcessAttach));
            EXPECT_NE(CurrentThreadContext(), nullptr);
        }).join();
        // Two contexts from before plus one for this thread, which has already ended.
        EXPECT_EQ(CurrentLibraryState().contextCount, 3u);

        // One detach notice on the loading thread empties the whole list, 3 to 0, including the
        // contexts of two threads that no longer exist.
        EXPECT_TRUE(LibraryNotice(nullptr, NoticeProcessDetach));
        state = CurrentLibraryState();
        EXPECT_EQ(state.contextCount, 0u);
        EXPECT_TRUE(state.tlsIndexHeld) << "the index goes back in the cleanup, after the notice";
    }
    // The library object has gone out of scope by now, so the cleanup that follows the notice has
    // run and the lock and index must be gone too.
    const LibraryState state = CurrentLibraryState();
    EXPECT_FALSE(state.lockAlive || state.tlsIndexHeld);
    EXPECT_EQ(state.tlsIndex, 0u);
    EXPECT_EQ(CurrentLiveCounts(), before);

    // The index was given back: the next load gets the same one.
    fxtest::LinkedLibrary again;
    EXPECT_EQ(CurrentLibraryState().tlsIndex, heldIndex);
}

// Each round refuses a different load step. Whatever the load had already obtained by then must be
// given back, which the lock, index and live counts show.
TEST_F(LifecycleTest, RefusedLoadsLeaveNothingBehind) {
    for (FaultService refused : {FaultService::TlsAlloc, FaultService::ContextAlloc}) {
        const LiveCounts before = CurrentLiveCounts();
        // Armed before the library object is built, because the load runs in its constructor; nth
        // 1 hits the first such call of that load.
        InjectFault(refused, 1);
        fxtest::LinkedLibrary library;
        EXPECT_FALSE(library.attached());
        const LibraryState state = CurrentLibraryState();
        EXPECT_FALSE(state.lockAlive || state.tlsIndexHeld) << static_cast<int>(refused);
        EXPECT_EQ(state.contextCount, 0u);
        EXPECT_EQ(CurrentLiveCounts(), before);

        // Requests on the inert library do nothing and touch no table.
        EXPECT_EQ(CurrentThreadContext(), nullptr);
        fxhost::HostThread host(fxtest::linkedDispatch);
        // Taken before any request, so the comparison at the end of the round covers a function
        // table request, an Init and a handle allocation.
        const std::vector<uint8_t> table = host.handleTable();
        fxhost::RequestRecord record{};
        record.request.code = RequestFunctionTable;
        EXPECT_EQ(DispatchAPI(&record.request), 0);
        EXPECT_EQ(record.request.primary, 0u);
        EXPECT_EQ(host.Init(), nullptr);
        // The request carries the size 4 in `primary`, the field that would also return the
        // handle. A served request would overwrite it with a handle or 0, so reading 4 back proves
        // that nothing was done.
        EXPECT_EQ(host.Request(RequestAllocHandle, 4).request.primary, 4u);
        EXPECT_EQ(host.handleTable(), table);
    }
    // No ClearFaults precedes this load. It succeeds only if the faults were used up and the two
    // refused loads left nothing in its way.
    fxtest::LinkedLibrary library;
    EXPECT_TRUE(library.attached());
}

TEST_F(LifecycleTest, ANewThreadWithoutAContextGetsNothingDone) {
    fxtest::LinkedLibrary library;
    ASSERT_TRUE(library.attached());
    fxtest::TestThread([&] {
        fxhost::HostThread host(fxtest::linkedDispatch);
        // Armed inside the new thread, after the load. Set any earlier, the fault would be spent
        // on the loading thread's context and the load itself would fail.
        InjectFault(FaultService::ContextAlloc, 1);
        EXPECT_EQ(host.Init(), nullptr) << "no context: the request does nothing";
        EXPECT_EQ(CurrentThreadContext(), nullptr);
        ClearFaults();
        EXPECT_NE(host.Init(), nullptr) << "the next call tries again";
        std::string result;
        EXPECT_TRUE(host.CallFunction(fxtest::JsonEscapeStr.name, "\x01", &result));
        EXPECT_EQ(result, "\\u0001");
    }).join();
    // The loader's context and this thread's one. The refused attempt added no entry to the list.
    EXPECT_EQ(CurrentLibraryState().contextCount, 2u);
}

}  // namespace
