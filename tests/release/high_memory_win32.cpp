// The start-up of the large-address-aware test hosts. A large-address-aware
// FoxPro on 64-bit Windows hands out addresses above 2 GiB once its low
// memory is taken; this puts the library and its blocks there from the first
// call on. Before any other static constructor of the program runs, it
// reserves everything below 2 GiB that can still be had and uses up what the
// C runtime's heap and the process heap have left there. Each time the
// program then looks up the library's DispatchAPI it uses up what the heaps
// have had freed there since, checks the library's module handle, and hands
// back a guard around DispatchAPI that checks every block address the library
// gives the host. It prints one address of each kind, and writes them at exit;
// an address below 2 GiB, or a program that is not large-address-aware, ends
// the program with exit code 1.
//
// The program's own image, the system's DLLs and the main thread's stack were
// placed before it ran and stay below 2 GiB, as they do in FoxPro.
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "host/host_records.h"

namespace {

constexpr uintptr_t TwoGiB = uintptr_t{1} << 31;

uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
bool IsHigh(uintptr_t address) { return address >= TwoGiB; }

// Flushed, and the process ended at once, from wherever it is.
[[noreturn]] void Refuse(const char* what, uintptr_t address = 0) {
    std::fprintf(stderr, "high memory: %s", what);
    if (address != 0) std::fprintf(stderr, " at 0x%08" PRIxPTR ", below 2 GiB", address);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
    std::abort();
}

uintptr_t CheckHigh(uintptr_t address, const char* what) {
    if (address == 0) Refuse(what);
    if (!IsHigh(address)) Refuse(what, address);
    return address;
}

// The lowest of many addresses, kept from several threads at once.
struct Lowest {
    std::atomic<uintptr_t> address{UINTPTR_MAX};
    std::atomic<uint32_t> count{0};
    void Note(uintptr_t seen) {
        ++count;
        uintptr_t lowest = address.load();
        while (seen < lowest && !address.compare_exchange_weak(lowest, seen)) {
        }
    }
};

struct Report {
    uint64_t reservedBytes = 0;
    uint32_t reservedRanges = 0;
    uint32_t lowBlocksAtStart = 0;  // heap blocks taken below 2 GiB at start-up
    uint32_t lowBlocksLater = 0;    // and at the lookups after it: space freed there meanwhile
    uintptr_t mallocBlock = 0;
    uintptr_t processHeapBlock = 0;
    uintptr_t globalBlock = 0;
    Lowest modules;  // the library's module handle, at each lookup of DispatchAPI
    Lowest blocks;   // every block address that the library gave the host
} report;

unsigned char* ProgramImage() { return reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr)); }

const IMAGE_NT_HEADERS& ProgramHeaders() {
    const unsigned char* image = ProgramImage();
    return *reinterpret_cast<const IMAGE_NT_HEADERS*>(image +
                                                      reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
}

SYSTEM_INFO SystemInfo() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system;
}

void CheckLargeAddressAware() {
    if ((ProgramHeaders().FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) == 0)
        Refuse("this program is not marked large-address-aware");
    if (!IsHigh(Address(SystemInfo().lpMaximumApplicationAddress)))
        Refuse("the system gives this program no addresses above 2 GiB");
}

// Reserves what it can of [start, end), halving a range that cannot be had
// whole: a region that the system reports as one may hold parts of several.
// The reservations are kept for the program's life. No heap: a block taken
// here and given back would leave room below 2 GiB.
void ReserveRange(uintptr_t start, uintptr_t end, uintptr_t granularity) {
    struct Range {
        uintptr_t start, end;
    } pending[64] = {{start, end}};
    size_t count = 1;
    while (count > 0) {
        const Range range = pending[--count];
        void* const reserved =
            VirtualAlloc(reinterpret_cast<void*>(range.start), range.end - range.start, MEM_RESERVE, PAGE_NOACCESS);
        if (reserved != nullptr) {
            report.reservedBytes += range.end - range.start;
            ++report.reservedRanges;
        } else if (range.end - range.start > granularity) {
            const uintptr_t middle = range.start + (range.end - range.start) / granularity / 2 * granularity;
            pending[count++] = {middle, range.end};
            pending[count++] = {range.start, middle};
        }
    }
}

MEMORY_BASIC_INFORMATION RegionAt(uintptr_t address) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) == 0) Refuse("VirtualQuery failed");
    return region;
}

// Every free region below 2 GiB, and every reserved one that can be taken:
// Wine shows the areas it keeps for libraries at their preferred addresses
// as reserved, and maps a library there all the same. Each from its first
// allocation-granularity boundary on; nothing can be placed before it.
void ReserveBelowTwoGiB() {
    const SYSTEM_INFO system = SystemInfo();
    const uintptr_t granularity = system.dwAllocationGranularity;
    uintptr_t next = Address(system.lpMinimumApplicationAddress);
    while (next < TwoGiB) {
        const MEMORY_BASIC_INFORMATION region = RegionAt(next);
        const uintptr_t base = Address(region.BaseAddress);
        const uintptr_t end = base + region.RegionSize < TwoGiB ? base + region.RegionSize : TwoGiB;
        const uintptr_t start = (base + granularity - 1) / granularity * granularity;
        // cppcheck-suppress knownConditionTrueFalse ; it takes the region for unwritten by VirtualQuery
        if ((region.State == MEM_FREE || region.State == MEM_RESERVE) && start < end)
            ReserveRange(start, end, granularity);
        next = base + region.RegionSize;
    }
}

// Takes blocks of falling sizes, each size until one comes from above 2 GiB,
// and keeps those from below: what the heap has free there is then in pieces
// of less than 8 bytes. The blocks from above go back; the first one's
// address is returned.
template <typename Allocate, typename Release>
uintptr_t UseUpBelowTwoGiB(Allocate allocate, Release release, uint32_t& lowBlocks, const char* heap) {
    uintptr_t first = 0;
    for (size_t size = size_t{256} << 10; size >= 8; size = size > 1024 ? size / 2 : size - 8) {
        void* block = allocate(size);
        for (; block != nullptr && !IsHigh(Address(block)); block = allocate(size)) ++lowBlocks;
        if (block == nullptr) Refuse(heap);
        if (first == 0) first = Address(block);
        release(block);
    }
    return first;
}

void* HeapBlock(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void FreeHeapBlock(void* block) { HeapFree(GetProcessHeap(), 0, block); }

void UseUpHeaps(uint32_t& lowBlocks) {
    report.mallocBlock = UseUpBelowTwoGiB(std::malloc, std::free, lowBlocks, "malloc ran out");
    report.processHeapBlock = UseUpBelowTwoGiB(HeapBlock, FreeHeapBlock, lowBlocks, "the process heap ran out");
}

// GlobalAlloc's movable blocks, the kind the library allocates, come from
// the process heap; their data is where GlobalLock says.
uintptr_t GlobalBlockAddress() {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
    const uintptr_t address = block != nullptr ? Address(GlobalLock(block)) : 0;
    if (block != nullptr) GlobalFree(block);
    return address;
}

fxjson::DispatchFunction libraryDispatch = nullptr;

// Between the host and the library: every block address that request 6 hands
// back is checked.
int32_t FX_HOST_ENTRY GuardedDispatch(fxjson::HostRequest* request) {
    const bool asksForAddress = request->code == fxjson::RequestHandleToPointer;
    const int32_t answer = libraryDispatch(request);
    if (asksForAddress && request->primary != 0) {
        CheckHigh(request->primary, "a block of the library");
        report.blocks.Note(request->primary);
    }
    return answer;
}

const char dispatchName[] = "@DispatchAPI@4";
using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddressFunction systemGetProcAddress = nullptr;

FARPROC WINAPI GuardedGetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC found = systemGetProcAddress(module, name);
    // A name, not an ordinal: an ordinal's high word is zero.
    if (found == nullptr || (Address(name) >> 16) == 0 || std::strcmp(name, dispatchName) != 0) return found;
    report.modules.Note(CheckHigh(Address(module), "the library's module handle"));
    UseUpHeaps(report.lowBlocksLater);
    libraryDispatch = reinterpret_cast<fxjson::DispatchFunction>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GuardedDispatch));
}

// In ASCII: the C runtime's own comparisons set up its locale data on first
// use, which frees blocks below 2 GiB.
bool IsKernel32(const char* name) {
    const char wanted[] = "kernel32.dll";
    for (size_t i = 0; i < sizeof wanted; ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != wanted[i]) return false;
    }
    return true;
}

// Points this program's own import of GetProcAddress at the guard: every
// lookup in the program goes through its import table.
void GuardLookups() {
    unsigned char* const image = ProgramImage();
    const IMAGE_DATA_DIRECTORY& imports = ProgramHeaders().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        if (!IsKernel32(reinterpret_cast<const char*>(image + dll->Name))) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(image + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if ((names->u1.Ordinal & IMAGE_ORDINAL_FLAG) != 0) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "GetProcAddress") != 0) continue;
            DWORD was = 0;
            if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was) == 0)
                Refuse("the import table could not be written");
            systemGetProcAddress = reinterpret_cast<GetProcAddressFunction>(slots->u1.Function);
            slots->u1.Function = static_cast<DWORD>(Address(reinterpret_cast<void*>(&GuardedGetProcAddress)));
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            return;
        }
    }
    Refuse("this program imports no GetProcAddress");
}

std::string Hex(uintptr_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIxPTR, address);
    return text;
}

// The report, on standard error and as one line on the file that
// FX_HIGH_MEMORY_LOG names, for a runner that gathers many processes
// (tests/release/high_memory.py).
void AtExit() {
    if (report.modules.count == 0) Refuse("the program never looked up the library's DispatchAPI");
    if (report.blocks.count == 0) Refuse("the library gave the host no block address");
    const std::pair<const char*, std::string> fields[] = {
        {"malloc", Hex(report.mallocBlock)},
        {"process_heap", Hex(report.processHeapBlock)},
        {"global_alloc", Hex(report.globalBlock)},
        {"library_image", Hex(report.modules.address)},
        {"loads", std::to_string(report.modules.count)},
        {"library_blocks", Hex(report.blocks.address)},
        {"blocks", std::to_string(report.blocks.count)},
        {"low_blocks_later", std::to_string(report.lowBlocksLater)},
    };
    std::string line;
    for (const auto& [name, value] : fields) line += std::string(line.empty() ? "" : " ") + name + "=" + value;
    line += "\n";
    std::fprintf(stderr, "high memory at exit: %s", line.c_str());
    if (const char* log = std::getenv("FX_HIGH_MEMORY_LOG")) {
        FILE* file = std::fopen(log, "a");
        if (file == nullptr || std::fputs(line.c_str(), file) < 0 || std::fclose(file) != 0)
            Refuse("FX_HIGH_MEMORY_LOG could not be written");
    }
    std::fflush(stderr);
}

// Priority 101, the first a program may take: before the test framework's
// and the C++ library's own static constructors.
__attribute__((constructor(101))) void StartInHighMemory() {
    CheckLargeAddressAware();
    ReserveBelowTwoGiB();
    UseUpHeaps(report.lowBlocksAtStart);
    report.globalBlock = CheckHigh(GlobalBlockAddress(), "GlobalAlloc");
    GuardLookups();
    std::fprintf(stderr,
                 "high memory: %" PRIu64
                 " MiB below 2 GiB reserved in %u ranges, %u heap blocks taken there; "
                 "then malloc gave %s, the process heap %s, GlobalAlloc %s\n",
                 report.reservedBytes >> 20, report.reservedRanges, report.lowBlocksAtStart,
                 Hex(report.mallocBlock).c_str(), Hex(report.processHeapBlock).c_str(),
                 Hex(report.globalBlock).c_str());
    if (std::atexit(AtExit) != 0) Refuse("atexit failed");
    // What the start-up's own calls had freed there meanwhile.
    UseUpHeaps(report.lowBlocksAtStart);
}

}  // namespace

#endif  // _WIN32
