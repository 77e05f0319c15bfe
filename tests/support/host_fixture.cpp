#include "tests/support/host_fixture.h"

#include "host/host_records.h"

namespace fxtest {

LinkedLibrary::LinkedLibrary() {
    fxtest::StartServiceWatch();
    lifetime_ = std::make_unique<fxjson::LibraryLifetime>();
    attached_ = fxjson::LibraryNotice(nullptr, fxjson::NoticeProcessAttach);
    // A refused load runs the cleanup at once, as the runtime would.
    if (!attached_) lifetime_.reset();
}

LinkedLibrary::~LinkedLibrary() { Unload(); }

void LinkedLibrary::Unload() {
    if (!lifetime_) return;
    fxjson::LibraryNotice(nullptr, fxjson::NoticeProcessDetach);
    lifetime_.reset();
}

HostTest::HostTest() { host.Init(); }

HostTest::~HostTest() { fxtest::ClearFaults(); }

uint8_t* HostTest::DataOf(uint32_t handle) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Request(fxjson::RequestHandleToPointer, handle).request.primary));
}


uint16_t Hint(const std::vector<uint8_t>& table) { return fxjson::LoadU16(&table[fxjson::TableHintOffset]); }

uint32_t Entry(const std::vector<uint8_t>& table, size_t entriesOffset, uint32_t index) {
    return fxjson::LoadU32(&table[entriesOffset + 4u * index]);
}

}  // namespace fxtest
