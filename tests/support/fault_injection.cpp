/*
 * Puts counting, refusable wrappers between the library and its platform services.
 * StartServiceWatch fills the process-wide service table with them and creates the fake text heap.
 * From then on each wrapper asks its countdown whether to fail, and otherwise calls through
 * `original` and adjusts the live counts. Text-heap faults and counts are handed to the fake
 * instead, so the public functions first sort a service into one of the two groups.
 */
#include "tests/support/fault_injection.h"

#include <atomic>

#include "platform/platform.h"
#include "tests/support/fault_countdown.h"
#include "tests/support/text_heap_fake.h"

namespace fxtest {
namespace {

using fxjson::PlatformLock;
using fxjson::PlatformServices;

// The platform services that can be refused; the text heap's two are the fake's.
FaultCountdown tlsAllocs;
FaultCountdown contextAllocs;
FaultCountdown blockAllocs;
FaultCountdown blockLocks;
std::atomic<int64_t> liveContexts{0};
std::atomic<int64_t> liveBlocks{0};
std::atomic<uint32_t> lockEntries{0};
PlatformServices original;         // the platform's own calls, which the wrappers call through
FakeTextHeap* textHeap = nullptr;  // made by the watch and kept to the end of the process

// The short circuit keeps a refused call from reaching the platform, so no index is taken.
bool WatchedTlsAlloc(uint32_t* index) { return !tlsAllocs.CallFails() && original.tlsAlloc(index); }

void* WatchedHeapAllocZeroed(size_t size) {
    if (contextAllocs.CallFails()) return nullptr;
    void* memory = original.heapAllocZeroed(size);
    if (memory != nullptr) liveContexts.fetch_add(1);
    return memory;
}
void WatchedHeapFree(void* memory) {
    // Freeing null leaves the count alone, matching the allocator, which counts only successes.
    if (memory != nullptr) liveContexts.fetch_sub(1);
    original.heapFree(memory);
}

uint32_t WatchedBlockAlloc(uint32_t size) {
    if (blockAllocs.CallFails()) return 0;
    const uint32_t block = original.blockAlloc(size);
    if (block != 0) liveBlocks.fetch_add(1);
    return block;
}
void* WatchedBlockLock(uint32_t block) { return blockLocks.CallFails() ? nullptr : original.blockLock(block); }
void WatchedBlockFree(uint32_t block) {
    if (block != 0) liveBlocks.fetch_sub(1);
    original.blockFree(block);
}

void WatchedLockEnter(PlatformLock& lock) {
    // Counted before the lock is obtained, so a thread still waiting is already included.
    lockEntries.fetch_add(1);
    original.lockEnter(lock);
}

FaultCountdown& PlatformCountdown(FaultService service) {
    switch (service) {
        case FaultService::TlsAlloc: return tlsAllocs;
        case FaultService::ContextAlloc: return contextAllocs;
        case FaultService::BlockAlloc: return blockAllocs;
        // BlockLock lands here, but so would the text services; callers must rule those out with
        // IsTextService first.
        default: return blockLocks;
    }
}

bool IsTextService(FaultService service) {
    return service == FaultService::TextAllocate || service == FaultService::TextReallocate;
}
HeapCall TextCall(FaultService service) {
    return service == FaultService::TextAllocate ? HeapCall::Allocate : HeapCall::Reallocate;
}

}  // namespace

void StartServiceWatch() {
    // The heap pointer doubles as the installed flag; only one FakeTextHeap may exist at a time.
    if (textHeap != nullptr) return;
    textHeap = new FakeTextHeap();  // never deleted: buffers may outlive every test
    PlatformServices& services = fxjson::platformServices;
    // Must be filled before any wrapper goes into the table, since the wrappers call through it.
    original = fxjson::StandardPlatformServices();
    services.tlsAlloc = WatchedTlsAlloc;
    services.heapAllocZeroed = WatchedHeapAllocZeroed;
    services.heapFree = WatchedHeapFree;
    services.blockAlloc = WatchedBlockAlloc;
    services.blockLock = WatchedBlockLock;
    services.blockFree = WatchedBlockFree;
    services.lockEnter = WatchedLockEnter;
}

// With nth 2 and more 1, the next call passes, the second and third fail, and the fourth passes
// again.
void InjectFault(FaultService service, uint32_t nth, uint32_t more) {
    StartServiceWatch();
    if (IsTextService(service)) {
        textHeap->Fail(TextCall(service), nth, more);
    } else {
        PlatformCountdown(service).Arm(nth, more);
    }
}

void ClearFaults() {
    // Disarming leaves the call totals as they are.
    for (FaultCountdown* countdown : {&tlsAllocs, &contextAllocs, &blockAllocs, &blockLocks}) countdown->Disarm();
    if (textHeap != nullptr) textHeap->ClearFaults();
}

uint32_t ServiceCalls(FaultService service) {
    if (!IsTextService(service)) return PlatformCountdown(service).calls();
    return textHeap != nullptr ? textHeap->Calls(TextCall(service)) : 0;
}

uint32_t LockEntries() { return lockEntries.load(); }

LiveCounts CurrentLiveCounts() {
    // Three separate loads, so the counts agree with each other only while no other thread
    // allocates or frees.
    return LiveCounts{liveContexts.load(), liveBlocks.load(), textHeap != nullptr ? textHeap->LiveBlocks() : 0};
}

}  // namespace fxtest
