// Every record the host sees, byte for byte: little-endian, no gaps. The
// offsets are the interface, so each one is checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The host's calling convention: 32-bit fastcall, and a stack that the host's
// compiler aligns to 4 bytes only. Everything the host or the platform calls
// directly realigns it.
#define FX_FASTCALL __attribute__((fastcall))
#define FX_HOST_ENTRY __attribute__((fastcall, force_align_arg_pointer))

namespace fxjson {

static_assert(sizeof(void*) == 4, "the host interface is 32-bit only");

#pragma pack(push, 1)

// Unread and unwritten bytes are named gap*.
struct HostRequest {
    uint32_t primary;    // main argument in, main result out
    uint32_t secondary;  // second argument in; InterfaceVersion out
    uint8_t gap8[12];
    uint32_t code;      // request code
    uint32_t function;  // callback (request 0) or function to call (1, 10, 11)
    uint8_t gap28[8];
    // block: the embedded block starts at byte 36 and runs to the record's end
};
constexpr size_t HostRequestBlockOffset = 36;

struct HostCall {
    uint32_t word;  // argument in, host's result out
    uint8_t gap4[12];
    uint32_t code;      // host-call code in, host's status out
    uint32_t reserved;  // 0 when the callback is entered
    uint8_t gap24[4];
};

struct HostValue {
    uint8_t type;  // 'H' in results
    uint8_t gap1;
    uint16_t width;   // 0 in results
    uint32_t length;  // bytes of text, no NUL
    uint8_t gap8[20];
    uint32_t handle;  // index in the thread's HandleTable
    uint8_t gap32[4];
};

struct ArgumentBlock {
    uint16_t lead;    // not read
    HostValue first;  // the first argument
};

using FunctionHandler = void(FX_FASTCALL*)(ArgumentBlock* block);

struct FunctionEntry {
    const char* name;
    FunctionHandler handler;
    uint16_t parameterCount;
    const char* parameterTypes;
};

struct FunctionTable {
    uint32_t link;  // 0; never read
    uint16_t count;
    const FunctionEntry* entries;
};

#pragma pack(pop)

static_assert(offsetof(HostRequest, primary) == 0 && offsetof(HostRequest, secondary) == 4 &&
                  offsetof(HostRequest, gap8) == 8 && offsetof(HostRequest, code) == 20 &&
                  offsetof(HostRequest, function) == 24 && offsetof(HostRequest, gap28) == 28 &&
                  sizeof(HostRequest) == HostRequestBlockOffset,
              "HostRequest layout");
static_assert(offsetof(HostCall, word) == 0 && offsetof(HostCall, gap4) == 4 && offsetof(HostCall, code) == 16 &&
                  offsetof(HostCall, reserved) == 20 && offsetof(HostCall, gap24) == 24 && sizeof(HostCall) == 28,
              "HostCall layout");
static_assert(offsetof(HostValue, type) == 0 && offsetof(HostValue, gap1) == 1 && offsetof(HostValue, width) == 2 &&
                  offsetof(HostValue, length) == 4 && offsetof(HostValue, gap8) == 8 &&
                  offsetof(HostValue, handle) == 28 && offsetof(HostValue, gap32) == 32 && sizeof(HostValue) == 36,
              "HostValue layout");
static_assert(offsetof(ArgumentBlock, lead) == 0 && offsetof(ArgumentBlock, first) == 2 &&
                  offsetof(ArgumentBlock, first) + offsetof(HostValue, length) == 6 &&
                  offsetof(ArgumentBlock, first) + offsetof(HostValue, handle) == 30 && sizeof(ArgumentBlock) == 38,
              "ArgumentBlock layout");
static_assert(offsetof(FunctionEntry, name) == 0 && offsetof(FunctionEntry, handler) == 4 &&
                  offsetof(FunctionEntry, parameterCount) == 8 && offsetof(FunctionEntry, parameterTypes) == 10 &&
                  sizeof(FunctionEntry) == 14,
              "FunctionEntry layout");
static_assert(offsetof(FunctionTable, link) == 0 && offsetof(FunctionTable, count) == 4 &&
                  offsetof(FunctionTable, entries) == 6 && sizeof(FunctionTable) == 10,
              "FunctionTable layout");

// The two tables have a variable number of entries, so they are addressed as
// bytes: a fixed header, then 32-bit entries.
//   HandleTable: u16 hint @0, u16 capacity @2, u32 blocks[capacity] @4
//   SlotTable:   u16 hint @0, u16 used @2, u16 capacity @4, u32 values[capacity] @6
//                (its entries are unaligned)
constexpr size_t TableHintOffset = 0;
constexpr size_t HandleTableCapacityOffset = 2;
constexpr size_t HandleTableEntriesOffset = 4;
constexpr size_t SlotTableUsedOffset = 2;
constexpr size_t SlotTableCapacityOffset = 4;
constexpr size_t SlotTableEntriesOffset = 6;

// An address as the 32-bit word a record carries it in, and back.
inline uint32_t AddressWord(const void* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }
template <typename T>
T* WordAddress(uint32_t word) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(word));
}

inline uint16_t LoadU16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline uint32_t LoadU32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline void StoreU16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
inline void StoreU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// Request codes.
enum RequestCode : uint32_t {
    RequestInitThread = 0,
    RequestCallFunction = 1,
    RequestAllocHandle = 2,
    RequestFreeHandle = 4,
    RequestHandleToPointer = 6,
    RequestCallWithWords = 10,
    RequestCallForResult = 11,
    RequestFunctionTable = 14,
    RequestAllocSlot = 16,
    RequestFreeSlot = 17,
    RequestSlotValue = 18,
};

constexpr uint32_t InterfaceVersion = 5000;
constexpr uint32_t HostCallResult = 11;
constexpr uint32_t HostStatusAbort = 83;
constexpr uint32_t HostStatusAbortToo = 84;
constexpr uint8_t ResultValueType = 0x48;
constexpr uint16_t ResultTag = 16;

// Every handle's block starts with its 16-bit tag word; the handle's data
// follows it.
constexpr uint32_t TagWordBytes = sizeof(uint16_t);

using HostCallback = void(FX_FASTCALL*)(HostCall* call);
using DispatchFunction = int32_t(FX_FASTCALL*)(HostRequest* request);

}  // namespace fxjson
