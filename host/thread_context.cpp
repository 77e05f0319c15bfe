// Per-thread contexts found through one TLS index, the list that holds
// them all, and the library's load and unload steps.
#include "host/thread_context.h"

#include "platform/library_entry.h"
#include "platform/platform.h"

namespace fxjson {
namespace {

PlatformLock contextListLock;
bool lockAlive = false;
// The platform may hand out index 0, so whether an index is held is kept
// apart from its value.
uint32_t tlsIndex = 0;
bool tlsIndexHeld = false;
ThreadContext* contextList = nullptr;

ThreadContext* NewContext() { return static_cast<ThreadContext*>(PlatformHeapAllocZeroed(sizeof(ThreadContext))); }

void LinkContext(ThreadContext* context) {
    context->next = contextList;
    contextList = context;
}

// The caller holds the lock.
void FreeAllContexts() {
    while (contextList != nullptr) {
        ThreadContext* head = contextList;
        contextList = head->next;
        PlatformHeapFree(head);
    }
}

bool ProcessAttach(void* module) {
    PlatformDisableThreadNotices(module);
    if (!tlsIndexHeld) {
        uint32_t index = 0;
        if (!PlatformTlsAlloc(&index)) return false;
        tlsIndex = index;
        tlsIndexHeld = true;
    } else if (PlatformTlsGet(tlsIndex) != nullptr) {
        return true;
    }
    ThreadContext* context = NewContext();
    if (context == nullptr) {
        // Refuse the load and leave nothing behind: the index goes back now.
        PlatformTlsFree(tlsIndex);
        tlsIndex = 0;
        tlsIndexHeld = false;
        return false;
    }
    PlatformTlsSet(tlsIndex, context);
    LinkContext(context);
    return true;
}

}  // namespace

ThreadContext* CurrentThreadContext() {
    if (!tlsIndexHeld) return nullptr;
    return static_cast<ThreadContext*>(PlatformTlsGet(tlsIndex));
}

ThreadContext* EnsureThreadContext() {
    if (!tlsIndexHeld) return nullptr;
    auto* context = static_cast<ThreadContext*>(PlatformTlsGet(tlsIndex));
    if (context != nullptr) return context;
    context = NewContext();
    if (context == nullptr) return nullptr;
    PlatformTlsSet(tlsIndex, context);
    PlatformLockEnter(contextListLock);
    LinkContext(context);
    PlatformLockLeave(contextListLock);
    return context;
}

bool LibraryNotice(void* module, uint32_t notice) {
    if (!lockAlive) return notice != NoticeProcessAttach;
    PlatformLockEnter(contextListLock);
    bool answer = true;
    if (notice == NoticeProcessAttach) {
        answer = ProcessAttach(module);
    } else if (notice == NoticeProcessDetach) {
        FreeAllContexts();
    }
    PlatformLockLeave(contextListLock);
    return answer;
}

void UnloadCleanup() {
    if (!lockAlive) return;
    PlatformLockEnter(contextListLock);
    FreeAllContexts();
    if (tlsIndexHeld) {
        PlatformTlsFree(tlsIndex);
        tlsIndex = 0;
        tlsIndexHeld = false;
    }
    PlatformLockLeave(contextListLock);
    PlatformLockDelete(contextListLock);
    lockAlive = false;
}

bool LibraryLoad(void* module) {
    PlatformLockCreate(contextListLock);
    lockAlive = true;
    if (LibraryNotice(module, NoticeProcessAttach)) return true;
    UnloadCleanup();
    return false;
}

void LibraryUnload() {
    LibraryNotice(nullptr, NoticeProcessDetach);
    UnloadCleanup();
}

#ifndef FX_SHIPPED_LIBRARY
// What the library keeps to itself, for the programs that link it in (see
// tests/support/probes.h). Not in the shipped library.
bool ProbeLockAlive() { return lockAlive; }
bool ProbeTlsIndex(uint32_t& index) {
    index = tlsIndex;
    return tlsIndexHeld;
}
const ThreadContext* ProbeContextList() { return contextList; }
#endif

}  // namespace fxjson
