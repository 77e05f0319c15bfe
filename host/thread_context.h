// Per-thread contexts, the TLS index that finds them, the context list and
// its lock, and the load and unload steps (LibraryLoad and LibraryUnload,
// which the platform's entry point runs, are declared in
// platform/library_entry.h).
#pragma once

#include <cstdint>

#include "host/host_records.h"

namespace fxjson {

struct ThreadContext {
    ThreadContext* next;        // older context on the list; written once, under the lock
    HostCallback hostCallback;  // from this thread's request 0
    uint8_t* handleTable;       // the host's HandleTable, from request 0
    uint8_t* slotTable;         // the host's SlotTable, from request 0
};

// The notices of a load and an unload (Win32's values).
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

// The load's and the unload's notices: false only for a refused process
// attach. The process attach sets up the calling thread; the detach frees
// every context.
bool LibraryNotice(void* module, uint32_t notice);
// Frees every context, gives back the TLS index and deletes the lock.
// Does nothing when the lock is already gone.
void UnloadCleanup();

}  // namespace fxjson
