// Which calls of one service are to fail: the nth counted from when it is
// armed (1 = the very next), and the `more` calls after it. Every call is
// counted, failed ones included. Safe to use from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace fxtest {

class FaultCountdown {
public:
    void Arm(uint32_t nth, uint32_t more = 0) {
        failuresLeft_.store(more);
        untilFailure_.store(nth);
    }
    void Disarm() { Arm(0, 0); }

    // Counts one call; true when this call is to fail.
    bool CallFails() {
        calls_.fetch_add(1);
        if (untilFailure_.load() != 0) return untilFailure_.fetch_sub(1) == 1;
        if (failuresLeft_.load() != 0) {
            failuresLeft_.fetch_sub(1);
            return true;
        }
        return false;
    }

    uint32_t calls() const { return calls_.load(); }

private:
    std::atomic<uint32_t> untilFailure_{0};  // 0: not armed
    std::atomic<uint32_t> failuresLeft_{0};
    std::atomic<uint32_t> calls_{0};
};

}  // namespace fxtest
