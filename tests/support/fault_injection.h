// Wrappers around the platform services and the text heap for tests: each
// service can be made to fail its Nth call from now (and M more after it),
// and live allocations are counted. The shipped library has no way to reach
// them.
#pragma once

#include <cstdint>

namespace fxtest {

enum class FaultService {
    TlsAlloc,
    ContextAlloc,  // the process-heap allocation of a thread context
    BlockAlloc,
    BlockLock,
    TextAllocate,    // the text buffer's first allocation
    TextReallocate,  // the text buffer's growth
};

// What is allocated and not yet given back, counted since the watch began.
struct LiveCounts {
    int64_t contexts;
    int64_t blocks;
    int64_t textStorage;
    bool operator==(const LiveCounts& other) const {
        return contexts == other.contexts && blocks == other.blocks && textStorage == other.textStorage;
    }
};

// Installs the wrappers (once; later calls do nothing), the text heap's
// being a FakeTextHeap kept to the end of the process. Call while no other
// thread uses the library.
void StartServiceWatch();
// The next `nth`-th call of the service (1 = the very next) fails, and so do
// the `more` calls after it.
void InjectFault(FaultService service, uint32_t nth, uint32_t more = 0);
void ClearFaults();
// Calls of the service since the watch began, failed ones included.
uint32_t ServiceCalls(FaultService service);
LiveCounts CurrentLiveCounts();
// Times the lock was entered since the watch began.
uint32_t LockEntries();

}  // namespace fxtest
