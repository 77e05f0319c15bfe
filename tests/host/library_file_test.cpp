// The shipped file, loaded by path as a host loads it: its load steps run,
// its DispatchAPI serves the whole road, and unloading it runs the rest.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

#include "tests/support/byte_strings.h"
#include "tests/support/test_functions.h"
#include "tests/support/test_thread.h"
#include "tools/host_sim/host_sim.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

using namespace fxjson;

class LibraryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(fxhost::OpenLibrary(FX_LIBRARY_FILE, library, error)) << error;
    }
    void TearDown() override { fxhost::CloseLibrary(library); }
    // Opens the file again, closed before, and sees it escape one input.
    void OpenAndEscape(const std::string& input, const std::string& expected) {
        std::string error;
        ASSERT_TRUE(fxhost::OpenLibrary(FX_LIBRARY_FILE, library, error)) << error;
        fxhost::HostThread host(library.dispatch);
        ASSERT_NE(host.Init(), nullptr);
        std::string result;
        EXPECT_TRUE(host.CallFunction(fxtest::JsonEscapeStr.name, input, &result));
        EXPECT_EQ(result, expected);
    }
    fxhost::Library library;
};

TEST_F(LibraryFileTest, ServesTheThreeFunctionsOnEveryThread) {
    std::vector<fxtest::TestThread> threads;
    // Room for all eight up front, so that the vector doesn't have to move thread objects while
    // earlier ones are running.
    threads.reserve(8);
    // One counter per thread: each writes its own element, so no lock is needed, and the counts
    // are read after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            fxhost::HostThread host(library.dispatch, 8, 8);
            if (host.Init() == nullptr) {
                ++failures[t];
                return;
            }
            std::mt19937 random(static_cast<uint32_t>(t));
            for (int i = 0; i < 200; ++i) {
                const fxtest::TestFunction& function = fxtest::TestFunctions[i % std::size(fxtest::TestFunctions)];
                const std::string input = fxtest::RandomBytes(random, random() % 4000);
                std::string result;
                const std::string expected = fxtest::RunTransform(function.transform, input);
                // A result ends at the first NUL byte, so the expected text is cut there too.
                // Without a NUL, find gives npos and substr keeps the whole string.
                if (!host.CallFunction(function.name, input, &result) ||
                    result != expected.substr(0, expected.find('\0'))) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The abort crosses the library's own frames as an exception: it must
// unwind in the shipped file too (under Wine for the DLL).
TEST_F(LibraryFileTest, AbortsUnwindInsideTheFile) {
    fxhost::HostThread host(library.dispatch);
    ASSERT_NE(host.Init(), nullptr);
    int depth = 0;
    // Runs inside the library's call to the host. The first call starts another function from
    // here, that one does the same, and so on until depth is 3. The abort code is set after the
    // nested call has returned, so the innermost call unwinds first while the outer ones are still
    // active.
    host.onHostCall = [&](HostCall& call) {
        if (depth < 3) {
            ++depth;
            const uint32_t handle = host.PutBytes("\\u00e9");
            host.CallHandler(host.HandlerFor(fxtest::JsonUnescapeStr.name), handle, 6);
            host.FreeHandle(handle);
        }
        call.code = depth % 2 == 0 ? 83 : 84;
    };
    const uint32_t handle = host.PutBytes("\"");
    host.CallHandler(host.HandlerFor(fxtest::JsonEscapeStr.name), handle, 1);
    // The outer call plus three nested ones. Aborted calls have already delivered their result, so
    // their handles must be freed like others.
    EXPECT_EQ(host.results.size(), 4u);
    host.FreeHandle(handle);
    for (const auto& result : host.results) host.FreeHandle(result.value.handle);
    // Removed so that the next call runs to its normal end and shows the library still works after
    // the aborts.
    host.onHostCall = nullptr;
    std::string after;
    EXPECT_TRUE(host.CallFunction(fxtest::JsonEncodeStr.name, "\xFF", &after));
    EXPECT_EQ(after, "\\u00FF");
}

TEST_F(LibraryFileTest, LoadsAgainAfterAnUnload) {
    for (int round = 0; round < 3; ++round) {
        fxhost::CloseLibrary(library);
        OpenAndEscape("\x7F", "\\u007F");
    }
}

// Takes every thread-local index the process has left, so that a start-up
// finds none: Win32's TLS slots, or on Linux the system's thread keys,
// which the stand-in's indices are made from.
class NoTlsIndexLeft {
public:
    NoTlsIndexLeft() {
#ifdef _WIN32
        for (DWORD index; held_.size() < 5000 && (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;) held_.push_back(index);
#else
        for (pthread_key_t key; held_.size() < 100000 && pthread_key_create(&key, nullptr) == 0;) held_.push_back(key);
#endif
    }
    ~NoTlsIndexLeft() {
#ifdef _WIN32
        for (DWORD index : held_) TlsFree(index);
#else
        for (pthread_key_t key : held_) pthread_key_delete(key);
#endif
    }
    NoTlsIndexLeft(const NoTlsIndexLeft&) = delete;
    NoTlsIndexLeft& operator=(const NoTlsIndexLeft&) = delete;

private:
#ifdef _WIN32
    std::vector<DWORD> held_;
#else
    std::vector<pthread_key_t> held_;
#endif
};

// A start-up without a TLS index: Windows refuses the .fll's load; the .so,
// which no loader can refuse, stays loaded but inert, and every request
// does nothing. Either way the next load, with an index to be had, works.
TEST_F(LibraryFileTest, AStartUpWithoutATlsIndex) {
    // The host's own thread-local state, made before the indices run out.
    fxhost::HostThread warm(library.dispatch);
    ASSERT_NE(warm.Init(), nullptr);
    fxhost::CloseLibrary(library);
    {
        const NoTlsIndexLeft none;
        std::string error;
        const bool opened = fxhost::OpenLibrary(FX_LIBRARY_FILE, library, error);
#ifdef _WIN32
        EXPECT_FALSE(opened) << "the load was not refused";
#else
        ASSERT_TRUE(opened) << error;
        fxhost::HostThread host(library.dispatch);
        EXPECT_EQ(host.Init(), nullptr) << "request 0 answered on an inert library";
        fxhost::RequestRecord record{};
        fxhost::SetRequest(record, RequestAllocHandle, 4);
        host.Send(record);
        EXPECT_EQ(record.request.primary, 4u) << "request 2 did something";
#endif
        fxhost::CloseLibrary(library);
    }
    OpenAndEscape("\n", "\\n");
}

}  // namespace
