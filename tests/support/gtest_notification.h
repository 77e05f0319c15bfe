// GoogleTest's Notification for the win32 thread model, whose runtime has no
// std::mutex or std::condition_variable to build the usual one from.
// GoogleTest uses it only to start the threads of its own self-tests; a
// spinning flag is enough there.
#pragma once

#ifdef __cplusplus
#include <atomic>

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    ~Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true, std::memory_order_release); }
    void WaitForNotification() {
        while (!notified_.load(std::memory_order_acquire)) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal

#define GTEST_HAS_NOTIFICATION_ 1
#endif
