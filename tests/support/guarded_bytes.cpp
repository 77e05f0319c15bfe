/*
 * Allocates whole pages for the data plus one more, takes away access to that last page, and
 * copies the bytes so that they end exactly where it begins. Windows uses VirtualAlloc, other
 * systems mmap. The destructor frees the region from its base address, which is why that is kept
 * apart from the data pointer.
 */
#include "tests/support/guarded_bytes.h"

#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fxtest {

namespace {
size_t PageSize() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}
}  // namespace

GuardedBytes::GuardedBytes(const std::string& bytes) {
    const size_t page = PageSize();
    // With 4096-byte pages, 5000 bytes need (5000 + 4095) / 4096 = 2 data pages: the region is
    // 12288 bytes and the data starts at offset 8192 - 5000 = 3192.
    const size_t dataPages = (bytes.size() + page - 1) / page;
    regionSize_ = (dataPages + 1) * page;
#ifdef _WIN32
    region_ = VirtualAlloc(nullptr, regionSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (region_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
    DWORD old;
    VirtualProtect(static_cast<char*>(region_) + dataPages * page, page, PAGE_NOACCESS, &old);
#else
    region_ = mmap(nullptr, regionSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    mprotect(static_cast<char*>(region_) + dataPages * page, page, PROT_NONE);
#endif
    // Empty input has no data pages, so this is the start of the guard page: not null, but not to
    // be read.
    uint8_t* start = static_cast<uint8_t*>(region_) + dataPages * page - bytes.size();
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    data_ = start;
    size_ = static_cast<uint32_t>(bytes.size());
}

GuardedBytes::~GuardedBytes() {
#ifdef _WIN32
    VirtualFree(region_, 0, MEM_RELEASE);
#else
    munmap(region_, regionSize_);
#endif
}

}  // namespace fxtest
