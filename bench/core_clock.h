// The clock the core runs at, as a benchmark sees it: this shared machine
// moves it between runs and within one, and figures bound by the core's own
// work (a scan with nothing to escape, say) move with it while memcpy, bound
// by memory, moves much less. Each figure is reported with the clock
// measured beside it, so that a ratio can be read against its machine state.
#pragma once

#include <chrono>
#include <cstdint>

namespace fxbench {

// Gigahertz, from the time of a chain of dependent adds, one cycle each on
// every x86 core. The best of a few short chains, since a chain can only be
// slowed (by a preemption, say), never sped up: about 1.5 ms in all, spent
// between timed calls, never in them. 0 where the chain is not written for
// the target.
inline double CoreClockGHz() {
#if defined(__i386__) || defined(__x86_64__)
    constexpr uint32_t Chains = 4;
    constexpr uint32_t Loops = 1u << 16;  // 16 adds each
    double best = 0;
    for (uint32_t chain = 0; chain < Chains; ++chain) {
        uint32_t value = 0;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < Loops; ++i) {
            asm volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(value));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 0 && 16.0 * Loops / seconds / 1e9 > best) best = 16.0 * Loops / seconds / 1e9;
    }
    return best;
#else
    return 0;
#endif
}

}  // namespace fxbench
