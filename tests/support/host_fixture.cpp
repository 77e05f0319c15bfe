#include "tests/support/host_fixture.h"

#include "host/host_records.h"

namespace fxtest {

LinkedLibrary::LinkedLibrary() {
    StartServiceWatch();
    attached_ = fxjson::LibraryLoad(nullptr);
    loaded_ = true;
}

LinkedLibrary::~LinkedLibrary() { Unload(); }

void LinkedLibrary::Unload() {
    if (!loaded_) return;
    loaded_ = false;
    fxjson::LibraryUnload();
}

HostTest::HostTest() { host.Init(); }

HostTest::~HostTest() { ClearFaults(); }

uint8_t* HostTest::DataOf(uint32_t handle) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Request(fxjson::RequestHandleToPointer, handle).request.primary));
}


uint16_t Hint(const std::vector<uint8_t>& table) { return fxjson::LoadU16(&table[fxjson::TableHintOffset]); }

uint32_t Entry(const std::vector<uint8_t>& table, size_t entriesOffset, uint32_t index) {
    return fxjson::LoadU32(&table[entriesOffset + 4u * index]);
}

}  // namespace fxtest
