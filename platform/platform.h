// The few operating-system services the library needs, behind one narrow
// interface: thread-local storage, the one lock, the process heap, movable
// zero-filled memory blocks with lock counts and the thread notices.
// platform_win32.cpp holds the real calls, platform_linux.cpp our stand-in
// with the same semantics.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxjson {

// The one lock: a critical section on Windows, a mutex in the stand-in.
struct PlatformLock {
    alignas(8) unsigned char storage[48];
};

// Calls that can fail go through this table, so that a test can wrap any one
// of them (see tests/support/fault_injection.h). The library calls them only through it.
struct PlatformServices {
    bool (*tlsAlloc)(uint32_t* index);  // false: no index to give
    void* (*tlsGet)(uint32_t index);
    void (*tlsSet)(uint32_t index, void* value);
    void (*tlsFree)(uint32_t index);
    void* (*heapAllocZeroed)(size_t size);  // process heap; null: refused
    void (*heapFree)(void* memory);
    uint32_t (*blockAlloc)(uint32_t size);  // movable, zero-filled; 0: refused
    void* (*blockLock)(uint32_t block);     // raises the lock count; null: failed
    void (*blockUnlock)(uint32_t block);    // lowers the lock count
    void (*blockFree)(uint32_t block);
    void (*lockEnter)(PlatformLock& lock);
    void (*lockLeave)(PlatformLock& lock);
};

extern PlatformServices platformServices;
// The table as the platform file fills it, for putting it back after a wrap.
const PlatformServices& StandardPlatformServices();

inline bool PlatformTlsAlloc(uint32_t* index) { return platformServices.tlsAlloc(index); }
inline void* PlatformTlsGet(uint32_t index) { return platformServices.tlsGet(index); }
inline void PlatformTlsSet(uint32_t index, void* value) { platformServices.tlsSet(index, value); }
inline void PlatformTlsFree(uint32_t index) { platformServices.tlsFree(index); }
inline void* PlatformHeapAllocZeroed(size_t size) { return platformServices.heapAllocZeroed(size); }
inline void PlatformHeapFree(void* memory) { platformServices.heapFree(memory); }
inline uint32_t PlatformBlockAlloc(uint32_t size) { return platformServices.blockAlloc(size); }
inline void* PlatformBlockLock(uint32_t block) { return platformServices.blockLock(block); }
inline void PlatformBlockUnlock(uint32_t block) { platformServices.blockUnlock(block); }
inline void PlatformBlockFree(uint32_t block) { platformServices.blockFree(block); }

// The lock's other operations (enter and leave go through the table).
void PlatformLockCreate(PlatformLock& lock);
inline void PlatformLockEnter(PlatformLock& lock) { platformServices.lockEnter(lock); }
inline void PlatformLockLeave(PlatformLock& lock) { platformServices.lockLeave(lock); }
void PlatformLockDelete(PlatformLock& lock);

// Switches off the thread-attach and thread-detach notices of a module.
void PlatformDisableThreadNotices(void* module);

}  // namespace fxjson
