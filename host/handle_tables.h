// The host's HandleTable and SlotTable of the calling thread, and the eight
// operations on them. On a thread without tables (no request 0 yet) every
// operation fails like one on an invalid index and touches no memory.
#pragma once

#include <cstdint>

namespace fxjson {

struct ThreadContext;

// 0: table full, no tables, the block refused, or size + 2 beyond 32 bits.
uint32_t AllocHandle(uint32_t size, uint16_t tag);
void FreeHandle(uint32_t index);
// The address of the handle's data (block + 2), or null.
uint8_t* HandleToPointer(uint32_t index);
// True when the block was locked (and so must be unlocked).
bool LockHandle(uint32_t index);
void UnlockHandle(uint32_t index);

// 0: table full, no tables, or value 0 (a stored 0 would read as free).
uint32_t AllocSlot(uint32_t value);
void FreeSlot(uint32_t index);
uint32_t SlotValue(uint32_t index);

// The registered functions' road, on the context their call found once: each
// block is locked and unlocked once, and its address comes from that lock.
struct LockedHandle {
    uint32_t index;  // 0: none
    uint32_t block;  // the platform's block, for UnlockBlock
    uint8_t* data;   // the handle's data (block + 2), fixed while locked
};
// LockHandle and HandleToPointer in one: the handle's block locked, with the
// address of its data. Index 0 and nothing locked for an invalid handle or a
// block that will not lock.
LockedHandle LockHandleData(ThreadContext& context, uint32_t index);
// AllocHandle whose block stays locked for the caller to fill: the tag is
// written, the data is the block's zero-filled rest. Index 0 as AllocHandle's.
LockedHandle AllocLockedHandle(ThreadContext& context, uint32_t size, uint16_t tag);
void UnlockBlock(const LockedHandle& handle);

}  // namespace fxjson
