// Our stand-in for the Win32 services on Linux, with their semantics: TLS
// indices from a small index space that starts at 0, like TlsAlloc's; a
// mutex; a calloc heap; movable blocks as a handle table of
// {address, size, lockCount} where a lock gives the address.
#ifndef _WIN32

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/library_entry.h"
#include "platform/platform.h"

namespace fxjson {
namespace {

constexpr uint32_t TlsIndexCount = 128;

struct TlsIndexSlot {
    bool used;
    pthread_key_t key;
};

pthread_mutex_t tlsMutex = PTHREAD_MUTEX_INITIALIZER;
TlsIndexSlot tlsSlots[TlsIndexCount];

bool TlsAllocLinux(uint32_t* index) {
    pthread_mutex_lock(&tlsMutex);
    bool got = false;
    for (uint32_t i = 0; i < TlsIndexCount && !got; ++i) {
        if (tlsSlots[i].used) continue;
        if (pthread_key_create(&tlsSlots[i].key, nullptr) != 0) break;
        tlsSlots[i].used = true;
        *index = i;
        got = true;
    }
    pthread_mutex_unlock(&tlsMutex);
    return got;
}

// Like TlsGetValue, an index never handed out reads as null.
void* TlsGetLinux(uint32_t index) {
    if (index >= TlsIndexCount || !tlsSlots[index].used) return nullptr;
    return pthread_getspecific(tlsSlots[index].key);
}

void TlsSetLinux(uint32_t index, void* value) {
    if (index >= TlsIndexCount || !tlsSlots[index].used) return;
    pthread_setspecific(tlsSlots[index].key, value);
}

void TlsFreeLinux(uint32_t index) {
    pthread_mutex_lock(&tlsMutex);
    if (index < TlsIndexCount && tlsSlots[index].used) {
        pthread_key_delete(tlsSlots[index].key);
        tlsSlots[index].used = false;
    }
    pthread_mutex_unlock(&tlsMutex);
}

void* HeapAllocZeroedLinux(size_t size) { return std::calloc(1, size); }
void HeapFreeLinux(void* memory) { std::free(memory); }

// Movable blocks. Handle h names entry h - 1; a free entry has no address
// and links to the next free entry. The entries lie in chunks that never
// move while the library is loaded, so that locking and unlocking find theirs
// without the mutex and change only its lock count, atomically, as any number
// of threads may lock one block at once. Allocating and freeing take the
// mutex, as the heap's own lock guards GlobalAlloc and GlobalFree. Plain
// calloc'd chunks with no static destructor, so blocks the host still holds
// outlive the library's unload.
struct BlockEntry {
    void* address;
    uint32_t size;
    std::atomic<uint32_t> lockCount;
    uint32_t nextFree;  // handle of the next free entry, 0 for none
};

constexpr uint32_t ChunkBits = 10;
constexpr uint32_t ChunkEntries = 1u << ChunkBits;
constexpr uint32_t ChunkCount = 4096;  // room for 4M blocks at once

pthread_mutex_t blockMutex = PTHREAD_MUTEX_INITIALIZER;
// A chunk, once published, stays until unload.
std::atomic<BlockEntry*> blockChunks[ChunkCount];
uint32_t blockEntryCount = 0;  // entries ever handed out; under the mutex
uint32_t firstFreeBlock = 0;
uint32_t liveBlockCount = 0;

// Gives the bookkeeping back at unload when no block is left in it.
struct BlockTableRelease {
    BlockTableRelease() = default;
    BlockTableRelease(const BlockTableRelease&) = delete;
    BlockTableRelease& operator=(const BlockTableRelease&) = delete;
    ~BlockTableRelease() {
        pthread_mutex_lock(&blockMutex);
        if (liveBlockCount == 0) {
            for (std::atomic<BlockEntry*>& chunk : blockChunks) std::free(chunk.exchange(nullptr));
            blockEntryCount = firstFreeBlock = 0;
        }
        pthread_mutex_unlock(&blockMutex);
    }
} blockTableRelease;

// The entry of a handle, used or free; null beyond every chunk made.
BlockEntry* EntryOf(uint32_t block) {
    if (block == 0 || ((block - 1) >> ChunkBits) >= ChunkCount) return nullptr;
    BlockEntry* chunk = blockChunks[(block - 1) >> ChunkBits].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[(block - 1) & (ChunkEntries - 1)] : nullptr;
}

BlockEntry* FindBlock(uint32_t block) {
    BlockEntry* entry = EntryOf(block);
    return entry != nullptr && entry->address != nullptr ? entry : nullptr;
}

// Under the mutex.
uint32_t TakeFreeEntry() {
    if (firstFreeBlock != 0) {
        const uint32_t block = firstFreeBlock;
        firstFreeBlock = EntryOf(block)->nextFree;
        return block;
    }
    if (blockEntryCount == ChunkEntries * ChunkCount) return 0;
    std::atomic<BlockEntry*>& chunk = blockChunks[blockEntryCount >> ChunkBits];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
        auto* made = static_cast<BlockEntry*>(std::calloc(ChunkEntries, sizeof(BlockEntry)));
        if (made == nullptr) return 0;
        chunk.store(made, std::memory_order_release);
    }
    return ++blockEntryCount;
}

uint32_t BlockAllocLinux(uint32_t size) {
    // GlobalAlloc hands out a (discarded) block even for size 0; so do we.
    void* address = std::calloc(1, size == 0 ? 1 : size);
    if (address == nullptr) return 0;
    pthread_mutex_lock(&blockMutex);
    const uint32_t block = TakeFreeEntry();
    if (block != 0) {
        BlockEntry* entry = EntryOf(block);
        entry->address = address;
        entry->size = size;
        entry->lockCount.store(0, std::memory_order_relaxed);
        entry->nextFree = 0;
        ++liveBlockCount;
    }
    pthread_mutex_unlock(&blockMutex);
    if (block == 0) std::free(address);
    return block;
}

void* BlockLockLinux(uint32_t block) {
    BlockEntry* entry = FindBlock(block);
    // A movable block of size 0 has no memory behind it: it cannot be locked.
    if (entry == nullptr || entry->size == 0) return nullptr;
    entry->lockCount.fetch_add(1, std::memory_order_relaxed);
    return entry->address;
}

void BlockUnlockLinux(uint32_t block) {
    BlockEntry* entry = FindBlock(block);
    if (entry == nullptr) return;
    // Like GlobalUnlock, a count already at 0 stays there.
    uint32_t count = entry->lockCount.load(std::memory_order_relaxed);
    while (count > 0 && !entry->lockCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
}

void BlockFreeLinux(uint32_t block) {
    pthread_mutex_lock(&blockMutex);
    BlockEntry* entry = FindBlock(block);
    void* address = nullptr;
    if (entry != nullptr) {
        address = entry->address;
        entry->address = nullptr;
        entry->size = 0;
        entry->lockCount.store(0, std::memory_order_relaxed);
        entry->nextFree = firstFreeBlock;
        firstFreeBlock = block;
        --liveBlockCount;
    }
    pthread_mutex_unlock(&blockMutex);
    std::free(address);
}

pthread_mutex_t* AsMutex(PlatformLock& lock) { return reinterpret_cast<pthread_mutex_t*>(lock.storage); }
static_assert(sizeof(pthread_mutex_t) <= sizeof(PlatformLock::storage), "lock storage too small");

void LockEnterLinux(PlatformLock& lock) { pthread_mutex_lock(AsMutex(lock)); }
void LockLeaveLinux(PlatformLock& lock) { pthread_mutex_unlock(AsMutex(lock)); }

constexpr PlatformServices standardServices = {
    TlsAllocLinux,   TlsGetLinux,    TlsSetLinux,      TlsFreeLinux,   HeapAllocZeroedLinux, HeapFreeLinux,
    BlockAllocLinux, BlockLockLinux, BlockUnlockLinux, BlockFreeLinux, LockEnterLinux,       LockLeaveLinux,
};

}  // namespace

// Constant-initialised, so it is ready before any static constructor runs.
PlatformServices platformServices = standardServices;
const PlatformServices& StandardPlatformServices() { return standardServices; }

#ifndef FX_SHIPPED_LIBRARY
// What the platform knows of a block, for the programs that link the
// library in (see tests/support/probes.h).
uint32_t PlatformBlockSize(uint32_t block) {
    pthread_mutex_lock(&blockMutex);
    const BlockEntry* entry = FindBlock(block);
    const uint32_t size = entry != nullptr ? entry->size : 0;
    pthread_mutex_unlock(&blockMutex);
    return size;
}

uint32_t PlatformBlockLockCount(uint32_t block) {
    const BlockEntry* entry = FindBlock(block);
    return entry != nullptr ? entry->lockCount.load(std::memory_order_relaxed) : 0;
}
#endif

// cppcheck-suppress constParameter ; the lock is built in its storage
void PlatformLockCreate(PlatformLock& lock) { pthread_mutex_init(new (lock.storage) pthread_mutex_t, nullptr); }
void PlatformLockDelete(PlatformLock& lock) { pthread_mutex_destroy(AsMutex(lock)); }

// Linux sends no thread notices to a shared object.
void PlatformDisableThreadNotices(void*) {}

}  // namespace fxjson

#ifdef FX_SHIPPED_LIBRARY
namespace {

// Stand for the platform's attach and detach notices. A loader here cannot
// refuse the load: a refused one leaves the library inert, every request
// then doing nothing.
__attribute__((constructor)) void LoadLibrary() { fxjson::LibraryLoad(nullptr); }
__attribute__((destructor)) void UnloadLibrary() { fxjson::LibraryUnload(); }

}  // namespace
#endif

#endif  // !_WIN32
