// Per-thread contexts, the TLS index that finds them, the context list and
// its lock, and the load and unload steps.
#pragma once

#include <cstdint>

#include "host/host_records.h"

namespace fxjson {

struct ThreadContext {
    ThreadContext* next;       // older context on the list; written once, under the lock
    HostCallback hostCallback; // from this thread's request 0
    uint8_t* handleTable;      // the host's HandleTable, from request 0
    uint8_t* slotTable;        // the host's SlotTable, from request 0
    const void* abortPoint;    // the innermost active DispatchAPI call (its frame token)
};

// The notices the entry-point handler is given (Win32's values).
enum LibraryNoticeCode : uint32_t {
    NoticeProcessDetach = 0,
    NoticeProcessAttach = 1,
    NoticeThreadAttach = 2,
    NoticeThreadDetach = 3,
};

// The calling thread's context, or null. Creates nothing.
ThreadContext* CurrentThreadContext();
// The calling thread's context, created if it has none; null only when no
// context can be had (no TLS index held, or the heap refused).
ThreadContext* EnsureThreadContext();

// The entry-point handler's work. False only for a refused process attach.
bool LibraryNotice(void* module, uint32_t notice);
// Frees every context, gives back the TLS index and deletes the lock.
// Does nothing when the lock is already gone.
void UnloadCleanup();

// Construction creates the lock; destruction runs UnloadCleanup. The shipped
// library has exactly one, a static object.
class LibraryLifetime {
public:
    LibraryLifetime();
    ~LibraryLifetime();
    LibraryLifetime(const LibraryLifetime&) = delete;
    LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

// For tests: the process-wide state as it stands.
struct LibraryState {
    bool lockAlive;
    bool tlsIndexHeld;
    uint32_t tlsIndex;
    uint32_t contextCount;
    const ThreadContext* contextList;
};
LibraryState CurrentLibraryState();

}  // namespace fxjson
