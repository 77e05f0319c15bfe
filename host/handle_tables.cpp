// The eight table operations on the calling thread's HandleTable and
// SlotTable, read and written byte by byte in the host's layout.
#include "host/handle_tables.h"

#include "host/host_records.h"
#include "host/thread_context.h"
#include "platform/platform.h"

namespace fxjson {
namespace {

// One table seen through its header fields and entry array.
struct TableView {
    uint8_t* hint;
    uint8_t* capacity;
    uint8_t* entries;
};

// On false the view is left unset, so callers test the result before they touch it.
bool HandleTableOf(const ThreadContext* context, TableView& view) {
    if (context == nullptr || context->handleTable == nullptr) return false;
    uint8_t* table = context->handleTable;
    view = TableView{table + TableHintOffset, table + HandleTableCapacityOffset, table + HandleTableEntriesOffset};
    return true;
}

// The used count is handed out beside the view because only the slot table has one.
bool SlotTableOf(TableView& view, uint8_t*& used) {
    ThreadContext* context = CurrentThreadContext();
    if (context == nullptr || context->slotTable == nullptr) return false;
    uint8_t* table = context->slotTable;
    view = TableView{table + TableHintOffset, table + SlotTableCapacityOffset, table + SlotTableEntriesOffset};
    used = table + SlotTableUsedOffset;
    return true;
}

// Entry 0 takes up space although it is never handed out, so index 3 lies 12 bytes past entries,
// at byte 18 of a slot table.
uint8_t* EntryAt(const TableView& view, uint32_t index) { return view.entries + 4 * index; }

// Whole 32-bit index against the zero-extended capacity; 0 is never valid.
bool IndexInRange(const TableView& view, uint32_t index) { return index != 0 && index < LoadU16(view.capacity); }

// The shared search: steps hint past entries in use, writing each step back.
// Entry 0 is never handed out, so a hint of 0 first moves to 1. Result: the
// free index at hint, or 0 when the table is full.
uint32_t SearchFreeEntry(const TableView& view) {
    uint16_t hint = LoadU16(view.hint);
    const uint16_t capacity = LoadU16(view.capacity);
    if (hint == 0) {
        hint = 1;
        StoreU16(view.hint, hint);
    }
    // The search only moves forward, so it relies on no free entry lying below hint, which
    // LowerHint maintains. With hint 2, capacity 5 and entries 2 and 3 in use, it stops at 4. In a
    // full table hint is left at capacity until an entry is freed.
    while (hint < capacity && LoadU32(EntryAt(view, hint)) != 0) {
        ++hint;
        StoreU16(view.hint, hint);
    }
    return hint < capacity ? hint : 0;
}

// With hint 7, freeing entry 3 moves hint to 3, while freeing entry 9 leaves it alone. The cast
// loses nothing, as freed is below a 16-bit value here.
void LowerHint(const TableView& view, uint32_t freed) {
    if (freed < LoadU16(view.hint)) StoreU16(view.hint, static_cast<uint16_t>(freed));
}

bool HandleTableOf(TableView& view) { return HandleTableOf(CurrentThreadContext(), view); }

// The block of a valid handle, else 0.
uint32_t BlockOf(const ThreadContext* context, uint32_t index) {
    TableView view;
    if (!HandleTableOf(context, view) || !IndexInRange(view, index)) return 0;
    return LoadU32(EntryAt(view, index));
}

uint32_t BlockOf(uint32_t index) { return BlockOf(CurrentThreadContext(), index); }

}  // namespace

LockedHandle AllocLockedHandle(ThreadContext& context, uint32_t size, uint16_t tag) {
    TableView view;
    // A size of 0xFFFFFFFE plus the two tag bytes would wrap to 0, so the largest size let through
    // is 0xFFFFFFFD.
    if (size > UINT32_MAX - TagWordBytes || !HandleTableOf(&context, view)) return LockedHandle{};
    // The entry is found before the block is allocated, so a full table leaves no block to give
    // back.
    const uint32_t index = SearchFreeEntry(view);
    if (index == 0) return LockedHandle{};
    const uint32_t block = PlatformBlockAlloc(size + TagWordBytes);
    if (block == 0) return LockedHandle{};
    auto* address = static_cast<uint8_t*>(PlatformBlockLock(block));
    if (address == nullptr) {
        // A block whose tag can't be written is not handed out.
        PlatformBlockFree(block);
        return LockedHandle{};
    }
    // The entry is filled only once nothing can fail any more; until then it stays 0 and the index
    // remains free. Hint still names this index, and the next search steps past it.
    StoreU32(EntryAt(view, index), block);
    StoreU16(address, tag);
    return LockedHandle{index, block, address + TagWordBytes};
}

// Works from the block kept in the handle and does not look at the table again.
void UnlockBlock(const LockedHandle& handle) { PlatformBlockUnlock(handle.block); }

uint32_t AllocHandle(uint32_t size, uint16_t tag) {
    ThreadContext* context = CurrentThreadContext();
    if (context == nullptr) return 0;
    const LockedHandle handle = AllocLockedHandle(*context, size, tag);
    if (handle.index != 0) UnlockBlock(handle);
    return handle.index;
}

void FreeHandle(uint32_t index) {
    TableView view;
    if (!HandleTableOf(view) || !IndexInRange(view, index)) return;
    uint8_t* entry = EntryAt(view, index);
    const uint32_t block = LoadU32(entry);
    // Freeing a handle twice ends here, before the platform or the hint is touched.
    if (block == 0) return;
    PlatformBlockFree(block);
    StoreU32(entry, 0);
    LowerHint(view, index);
}

uint8_t* HandleToPointer(uint32_t index) {
    const uint32_t block = BlockOf(index);
    if (block == 0) return nullptr;
    // The lock is taken only to learn the address and is given back before returning, so the
    // caller has nothing to unlock.
    auto* address = static_cast<uint8_t*>(PlatformBlockLock(block));
    if (address == nullptr) return nullptr;
    PlatformBlockUnlock(block);
    return address + TagWordBytes;
}

LockedHandle LockHandleData(ThreadContext& context, uint32_t index) {
    const uint32_t block = BlockOf(&context, index);
    auto* address = block != 0 ? static_cast<uint8_t*>(PlatformBlockLock(block)) : nullptr;
    if (address == nullptr) return LockedHandle{};
    return LockedHandle{index, block, address + TagWordBytes};
}

bool LockHandle(uint32_t index) {
    const uint32_t block = BlockOf(index);
    return block != 0 && PlatformBlockLock(block) != nullptr;
}

// The block is looked up again from the index, so this has to run before FreeHandle: afterwards
// the entry reads 0 and nothing is unlocked.
void UnlockHandle(uint32_t index) {
    const uint32_t block = BlockOf(index);
    if (block != 0) PlatformBlockUnlock(block);
}

uint32_t AllocSlot(uint32_t value) {
    TableView view;
    uint8_t* used = nullptr;
    if (value == 0 || !SlotTableOf(view, used)) return 0;
    const uint32_t index = SearchFreeEntry(view);
    if (index == 0) return 0;
    // The count rises only when an entry is about to be filled, and FreeSlot lowers it only for a
    // filled one, which keeps the two in step.
    StoreU16(used, static_cast<uint16_t>(LoadU16(used) + 1));
    StoreU32(EntryAt(view, index), value);
    return index;
}

void FreeSlot(uint32_t index) {
    TableView view;
    uint8_t* used = nullptr;
    if (!SlotTableOf(view, used) || !IndexInRange(view, index)) return;
    uint8_t* entry = EntryAt(view, index);
    if (LoadU32(entry) == 0) return;
    StoreU16(used, static_cast<uint16_t>(LoadU16(used) - 1));
    StoreU32(entry, 0);
    LowerHint(view, index);
}

uint32_t SlotValue(uint32_t index) {
    TableView view;
    uint8_t* used = nullptr;
    if (!SlotTableOf(view, used) || !IndexInRange(view, index)) return 0;
    // A free entry reads as 0, the same answer as a bad index. AllocSlot refuses 0, so no value it
    // stores can be mistaken for that.
    return LoadU32(EntryAt(view, index));
}

}  // namespace fxjson
