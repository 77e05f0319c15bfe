/*
 * Wraps the platform's service table and the text heap so that chosen calls fail on demand and
 * live allocations are counted. StartServiceWatch saves the table and puts the wrappers in;
 * InjectFault then arms a countdown for one service. A wrapper that can fail asks ShouldFail
 * first, and otherwise passes the call on to the saved table or the standard text heap. The
 * counters are atomic, since wrapped calls may come from several threads.
 */
#include "platform/fault_injection.h"

#include <atomic>

#include "platform/platform.h"
#include "text/text_buffer.h"

namespace fxjson {
namespace {

// Countdowns are indexed by the FaultService value without a check, so this must cover every
// enumerator.
constexpr int ServiceCount = 6;

struct Countdown {
    std::atomic<uint32_t> untilFailure{0};  // 0: not armed
    std::atomic<uint32_t> failuresLeft{0};
    std::atomic<uint32_t> calls{0};
};

Countdown countdowns[ServiceCount];
// Signed, because freeing something allocated before the watch began takes a count below zero.
std::atomic<int64_t> liveContexts{0};
std::atomic<int64_t> liveBlocks{0};
std::atomic<int64_t> liveText{0};
std::atomic<uint32_t> lockEntries{0};
PlatformServices original;
bool watching = false;

// One call of the service: true when this call is to fail.
bool ShouldFail(FaultService service) {
    // With untilFailure 2 and failuresLeft 1, the first call passes, the second and third fail,
    // and the fourth passes again.
    Countdown& countdown = countdowns[static_cast<int>(service)];
    countdown.calls.fetch_add(1);
    if (countdown.untilFailure.load() != 0) {
        if (countdown.untilFailure.fetch_sub(1) == 1) return true;
        return false;
    }
    if (countdown.failuresLeft.load() != 0) {
        countdown.failuresLeft.fetch_sub(1);
        return true;
    }
    return false;
}

// An injected failure short-circuits, so no real index is taken and the caller's variable stays
// untouched.
bool WatchedTlsAlloc(uint32_t* index) { return !ShouldFail(FaultService::TlsAlloc) && original.tlsAlloc(index); }

void* WatchedHeapAllocZeroed(size_t size) {
    if (ShouldFail(FaultService::ContextAlloc)) return nullptr;
    void* memory = original.heapAllocZeroed(size);
    if (memory != nullptr) liveContexts.fetch_add(1);
    return memory;
}
void WatchedHeapFree(void* memory) {
    if (memory != nullptr) liveContexts.fetch_sub(1);
    original.heapFree(memory);
}

uint32_t WatchedBlockAlloc(uint32_t size) {
    if (ShouldFail(FaultService::BlockAlloc)) return 0;
    const uint32_t block = original.blockAlloc(size);
    if (block != 0) liveBlocks.fetch_add(1);
    return block;
}
void* WatchedBlockLock(uint32_t block) {
    return ShouldFail(FaultService::BlockLock) ? nullptr : original.blockLock(block);
}
void WatchedBlockFree(uint32_t block) {
    if (block != 0) liveBlocks.fetch_sub(1);
    original.blockFree(block);
}

void* WatchedTextAllocate(size_t size) {
    if (ShouldFail(FaultService::TextAllocate)) return nullptr;
    void* memory = StandardTextHeap().allocate(size);
    if (memory != nullptr) liveText.fetch_add(1);
    return memory;
}
void* WatchedTextReallocate(void* block, size_t size) {
    // A resize leaves liveText alone: one block stands in for another.
    return ShouldFail(FaultService::TextReallocate) ? nullptr : StandardTextHeap().reallocate(block, size);
}
void WatchedTextRelease(void* block) {
    if (block != nullptr) liveText.fetch_sub(1);
    StandardTextHeap().release(block);
}

void WatchedLockEnter(PlatformLock& lock) {
    // Counted before the wait, so a thread still blocked on the lock is included.
    lockEntries.fetch_add(1);
    original.lockEnter(lock);
}

const TextHeap watchedTextHeap = {WatchedTextAllocate, WatchedTextReallocate, WatchedTextRelease};

}  // namespace

void StartServiceWatch() {
    // A second pass would save the wrappers as the originals, and they would then call themselves
    // without end.
    if (watching) return;
    watching = true;
    original = platformServices;
    platformServices.tlsAlloc = WatchedTlsAlloc;
    platformServices.heapAllocZeroed = WatchedHeapAllocZeroed;
    platformServices.heapFree = WatchedHeapFree;
    platformServices.blockAlloc = WatchedBlockAlloc;
    platformServices.blockLock = WatchedBlockLock;
    platformServices.blockFree = WatchedBlockFree;
    platformServices.lockEnter = WatchedLockEnter;
    SetTextHeap(&watchedTextHeap);
}

// Replaces any earlier countdown of the service but keeps its call count. With nth 0, the next
// `more` calls fail at once.
void InjectFault(FaultService service, uint32_t nth, uint32_t more) {
    StartServiceWatch();
    Countdown& countdown = countdowns[static_cast<int>(service)];
    countdown.failuresLeft.store(more);
    countdown.untilFailure.store(nth);
}

// Only disarms: the wrappers stay in place and the counts run on.
void ClearFaults() {
    for (Countdown& countdown : countdowns) {
        countdown.untilFailure.store(0);
        countdown.failuresLeft.store(0);
    }
}

uint32_t ServiceCalls(FaultService service) { return countdowns[static_cast<int>(service)].calls.load(); }

uint32_t LockEntries() { return lockEntries.load(); }

LiveCounts CurrentLiveCounts() { return LiveCounts{liveContexts.load(), liveBlocks.load(), liveText.load()}; }

}  // namespace fxjson
