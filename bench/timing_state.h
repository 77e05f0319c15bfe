// The part of Google Benchmark's interface that the benchmark bodies use
// (State, DoNotOptimize, ClobberMemory), over a plain timing loop, for the
// mingw build, which has no Google Benchmark library: text_timing.cpp runs
// each body for a given number of iterations and reads back the time that
// the body reported. A body sets its buffers up each time it runs, so its
// first iteration, which touches them first, is a warm-up that is not
// counted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace benchmark {

class State {
public:
    // Runs iterations counted ones after the warm-up, calling warmedUp between.
    State(uint64_t iterations, std::function<void()> warmedUp)
        : left_(iterations + 1), warmedUp_(std::move(warmedUp)) {}

    struct __attribute__((unused)) Iteration {};
    class Iterator {
    public:
        explicit Iterator(State* state) : state_(state) {}
        Iteration operator*() const { return {}; }
        Iterator& operator++() { return *this; }
        bool operator!=(const Iterator&) const { return state_->Next(); }

    private:
        State* state_;
    };
    Iterator begin() { return Iterator(this); }
    static Iterator end() { return Iterator(nullptr); }

    void SetIterationTime(double seconds) {
        if (warm_) seconds_ += seconds;
    }
    void SkipWithError(const char* message) {
        error_ = message;
        left_ = 0;
    }
    void SetBytesProcessed(int64_t) {}

    double Seconds() const { return seconds_; }
    const std::string& Error() const { return error_; }

    std::map<std::string, double> counters;

private:
    bool Next() {
        if (left_ == 0) return false;
        if (started_ && !warm_) {
            warm_ = true;
            warmedUp_();
        }
        started_ = true;
        --left_;
        return true;
    }

    uint64_t left_;
    std::function<void()> warmedUp_;
    bool started_ = false;
    bool warm_ = false;
    double seconds_ = 0;
    std::string error_;
};

// Keeps the compiler from dropping the computation of value, or the stores
// before it, as Google Benchmark's own do.
template <class T>
inline void DoNotOptimize(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
template <class T>
inline void DoNotOptimize(T& value) {
    asm volatile("" : "+r,m"(value) : : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

}  // namespace benchmark
