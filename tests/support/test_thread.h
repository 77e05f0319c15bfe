// A joinable thread for tests. The Windows build's runtime has no
// std::thread (its threads are Win32 threads, so the shipped library needs
// nothing newer than the oldest Windows it supports); there a TestThread is
// a Win32 thread, elsewhere a std::thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace fxtest {

class TestThread {
public:
    explicit TestThread(std::function<void()> body);
    TestThread(TestThread&& other) noexcept;
    TestThread& operator=(TestThread&&) = delete;
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    ~TestThread();  // joins, if join() was not called

    void join();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Gives up the rest of this thread's time slice.
void YieldThread();

// A lock for tests, usable with std::lock_guard; std::mutex is missing from
// the same runtime. It spins, yielding, so hold it only briefly.
class SpinLock {
public:
    void lock() {
        while (held_.test_and_set(std::memory_order_acquire)) YieldThread();
    }
    void unlock() { held_.clear(std::memory_order_release); }

private:
    std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

}  // namespace fxtest
