// The library as Windows XP's loader runs it: LoadLibrary there sets up no
// TLS slot for a DLL and calls none of its TLS callbacks. FX_LIBRARY_FILE is
// a copy of the staged .fll without its TLS directory, which is what that
// loader sees; the library-file tests run on it in this same program.
// FX_STAGED_LIBRARY is the staged file itself, as later loaders see it.
//
// The callbacks' one task for the library (tests/release/fll_tls.py) is to
// free, when a thread ends, the C++ runtime's record of that thread's
// exceptions; a thread has one once a call of its was aborted, since the
// abort crosses the library as an exception. Without the callbacks the
// record stays behind.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "tests/support/test_functions.h"
#include "tests/support/test_thread.h"
#include "tools/host_sim/host_sim.h"

namespace {

// Bytes in use in the C runtime's heap, which the library's runtime shares.
size_t CHeapInUse() {
    _HEAPINFO entry{};
    size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) used += entry._size;
    }
    return used;
}

// One thread after another sets up the library, makes one call, which the
// host aborts when `abort` holds, and ends.
void RunThreads(fxjson::DispatchFunction dispatch, bool abort, int threads) {
    for (int i = 0; i < threads; ++i) {
        fxtest::TestThread thread([dispatch, abort] {
            fxhost::HostThread host(dispatch);
            ASSERT_NE(host.Init(), nullptr);
            if (abort) host.onHostCall = [](fxjson::HostCall& call) { call.code = 83; };
            const uint32_t handle = host.PutBytes("\"");
            host.CallHandler(host.HandlerFor(fxtest::JsonEscapeStr.name), handle, 1);
            host.onHostCall = nullptr;
            host.FreeHandle(handle);
            for (const auto& result : host.results) host.FreeHandle(result.value.handle);
        });
        thread.join();
    }
}

// What each ended thread left in the C heap, on average.
size_t KeptPerThread(const char* file, bool abort) {
    constexpr int threads = 200;
    fxhost::Library library;
    std::string error;
    EXPECT_TRUE(fxhost::OpenLibrary(file, library, error)) << error;
    if (library.dispatch == nullptr) return 0;
    RunThreads(library.dispatch, abort, 8);  // the runtimes' one-time set-up
    const size_t before = CHeapInUse();
    RunThreads(library.dispatch, abort, threads);
    const size_t after = CHeapInUse();
    fxhost::CloseLibrary(library);
    return after > before ? (after - before) / threads : 0;
}

TEST(XpLoaderTest, OnlyAThreadWhoseCallWasAbortedKeepsMemoryWhenItEnds) {
    const struct {
        const char* loader;
        const char* file;
        bool abort;
        size_t least, most;
    } cases[] = {
        {"the staged file, callbacks run", FX_STAGED_LIBRARY, true, 0, 0},
        {"no TLS directory, as XP loads it", FX_LIBRARY_FILE, false, 0, 0},
        {"no TLS directory, as XP loads it", FX_LIBRARY_FILE, true, 100, 250},
    };
    for (const auto& c : cases) {
        const size_t kept = KeptPerThread(c.file, c.abort);
        std::printf("%s, %s: %zu bytes kept per thread that ended\n", c.loader,
                    c.abort ? "each thread's call aborted" : "plain calls", kept);
        EXPECT_GE(kept, c.least) << c.loader << (c.abort ? ", aborted" : ", plain");
        EXPECT_LE(kept, c.most) << c.loader << (c.abort ? ", aborted" : ", plain");
    }
}

}  // namespace
