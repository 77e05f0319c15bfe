// What the library keeps to itself, read by tests. These functions exist
// only in the copy of the library that programs link in, never in the
// shipped file.
#pragma once

#include <cstdint>

#include "host/thread_context.h"

namespace fxjson {

// The platform's view of a block: its size and lock count.
uint32_t PlatformBlockSize(uint32_t block);
uint32_t PlatformBlockLockCount(uint32_t block);

bool ProbeLockAlive();
bool ProbeTlsIndex(uint32_t& index);  // true while an index is held
const ThreadContext* ProbeContextList();

// The process-wide state as it stands.
struct LibraryState {
    bool lockAlive;
    bool tlsIndexHeld;
    uint32_t tlsIndex;
    uint32_t contextCount;
    const ThreadContext* contextList;
};

inline LibraryState CurrentLibraryState() {
    LibraryState state{};
    state.lockAlive = ProbeLockAlive();
    state.tlsIndexHeld = ProbeTlsIndex(state.tlsIndex);
    state.contextList = ProbeContextList();
    for (const ThreadContext* context = state.contextList; context != nullptr; context = context->next)
        ++state.contextCount;
    return state;
}

}  // namespace fxjson
