// The platform services as real Win32 calls.
#ifdef _WIN32

#include <windows.h>

#include <new>

#include "platform/library_entry.h"
#include "platform/platform.h"

namespace fxjson {
namespace {

bool TlsAllocWin32(uint32_t* index) {
    const DWORD got = TlsAlloc();
    if (got == TLS_OUT_OF_INDEXES) return false;
    *index = got;
    return true;
}
void* TlsGetWin32(uint32_t index) { return TlsGetValue(index); }
void TlsSetWin32(uint32_t index, void* value) { TlsSetValue(index, value); }
void TlsFreeWin32(uint32_t index) { TlsFree(index); }
void* HeapAllocZeroedWin32(size_t size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }
void HeapFreeWin32(void* memory) { HeapFree(GetProcessHeap(), 0, memory); }

// A 32-bit process: an HGLOBAL fits the 32-bit block word.
static_assert(sizeof(HGLOBAL) == sizeof(uint32_t), "block handles are 32-bit words");
HGLOBAL AsGlobal(uint32_t block) { return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(block)); }

uint32_t BlockAllocWin32(uint32_t size) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size)));
}
void* BlockLockWin32(uint32_t block) { return GlobalLock(AsGlobal(block)); }
void BlockUnlockWin32(uint32_t block) { GlobalUnlock(AsGlobal(block)); }
void BlockFreeWin32(uint32_t block) { GlobalFree(AsGlobal(block)); }

CRITICAL_SECTION& AsSection(PlatformLock& lock) { return *reinterpret_cast<CRITICAL_SECTION*>(lock.storage); }
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PlatformLock::storage), "lock storage too small");

void LockEnterWin32(PlatformLock& lock) { EnterCriticalSection(&AsSection(lock)); }
void LockLeaveWin32(PlatformLock& lock) { LeaveCriticalSection(&AsSection(lock)); }

constexpr PlatformServices standardServices = {
    TlsAllocWin32,   TlsGetWin32,    TlsSetWin32,      TlsFreeWin32,   HeapAllocZeroedWin32, HeapFreeWin32,
    BlockAllocWin32, BlockLockWin32, BlockUnlockWin32, BlockFreeWin32, LockEnterWin32,       LockLeaveWin32,
};

}  // namespace

// Constant-initialised, so it is ready before any static constructor runs.
PlatformServices platformServices = standardServices;
const PlatformServices& StandardPlatformServices() { return standardServices; }

#ifndef FX_SHIPPED_LIBRARY
// What the platform knows of a block, for the programs that link the
// library in (see tests/support/probes.h).
uint32_t PlatformBlockSize(uint32_t block) { return static_cast<uint32_t>(GlobalSize(AsGlobal(block))); }
uint32_t PlatformBlockLockCount(uint32_t block) { return GlobalFlags(AsGlobal(block)) & GMEM_LOCKCOUNT; }
#endif

// cppcheck-suppress constParameter ; the lock is built in its storage
void PlatformLockCreate(PlatformLock& lock) { InitializeCriticalSection(new (lock.storage) CRITICAL_SECTION); }
void PlatformLockDelete(PlatformLock& lock) { DeleteCriticalSection(&AsSection(lock)); }

void PlatformDisableThreadNotices(void* module) {
    if (module != nullptr) DisableThreadLibraryCalls(static_cast<HMODULE>(module));
}

}  // namespace fxjson

#ifdef FX_SHIPPED_LIBRARY
// The runtime's start-up code calls this after the static constructors, and
// runs the destructors after the detach notice, or at once when the attach
// is refused.
extern "C" BOOL WINAPI __attribute__((force_align_arg_pointer)) DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: return fxjson::LibraryLoad(module) ? TRUE : FALSE;
        case DLL_PROCESS_DETACH: fxjson::LibraryUnload(); return TRUE;
        default: return TRUE;  // thread notices: the load switches them off
    }
}
#endif

#endif  // _WIN32
