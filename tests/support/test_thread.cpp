/*
 * Starts a thread in the constructor and waits for it in join, with _beginthreadex on Windows and
 * std::thread elsewhere. The destructor calls join as well, so the state outlives the thread that
 * uses it.
 */
#include "tests/support/test_thread.h"

#include <cstdlib>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <thread>
#endif

namespace fxtest {

#ifdef _WIN32

// Kept on the heap so that its address survives a move of the TestThread: the running thread holds
// a pointer to body.
struct TestThread::State {
    std::function<void()> body;
    HANDLE handle = nullptr;
};

namespace {
unsigned __stdcall RunBody(void* state) {
    static_cast<std::function<void()>*>(state)->operator()();
    return 0;
}
}  // namespace

TestThread::TestThread(std::function<void()> body) : state_(new State{std::move(body)}) {
    // _beginthreadex rather than CreateThread: the C runtime sets up its
    // per-thread data for the new thread.
    const uintptr_t handle = _beginthreadex(nullptr, 0, RunBody, &state_->body, 0, nullptr);
    if (handle == 0) std::abort();
    state_->handle = reinterpret_cast<HANDLE>(handle);
}

void TestThread::join() {
    // The state is null after a move, and the handle is null after an earlier join; in both cases
    // there is nothing to wait for.
    if (!state_ || !state_->handle) return;
    WaitForSingleObject(state_->handle, INFINITE);
    CloseHandle(state_->handle);
    state_->handle = nullptr;
}

void YieldThread() { SwitchToThread(); }

#else

struct TestThread::State {
    std::thread thread;
};

TestThread::TestThread(std::function<void()> body) : state_(new State{std::thread(std::move(body))}) {}

void TestThread::join() {
    if (state_ && state_->thread.joinable()) state_->thread.join();
}

void YieldThread() { std::this_thread::yield(); }

#endif

// Defaulted here rather than in the header, because State is a complete type only in this file.
TestThread::TestThread(TestThread&& other) noexcept = default;

TestThread::~TestThread() { join(); }

}  // namespace fxtest
