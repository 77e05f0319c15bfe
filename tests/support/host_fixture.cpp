/*
 * Loads the linked library for a test, unloads it afterwards, and runs handlers through a host
 * thread. The service watch is started before the load, so that the load's own service calls pass
 * through the wrappers. HandlerFinishes tells from the word a request leaves behind whether the
 * handler returned.
 */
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
    // The destructor's call after an early Unload stops here, so one load never gets two unloads.
    if (!loaded_) return;
    loaded_ = false;
    fxjson::LibraryUnload();
}

HostTest::HostTest() { host.Init(); }

// Runs before the members are destroyed, so no injected fault is left when the host thread, and
// then the library, are torn down.
HostTest::~HostTest() { ClearFaults(); }

uint8_t* HostTest::DataOf(uint32_t handle) { return host.HandleData(handle); }

namespace {

constexpr uint32_t FinishedWord = 0x600DF00Du;
// HandlerThenFinish receives only the argument word, so the handler reaches it through this
// variable, set on the thread that makes the request.
thread_local fxjson::FunctionHandler handlerInside = nullptr;

uint32_t FX_FASTCALL HandlerThenFinish(uint32_t first, void*) {
    handlerInside(fxjson::WordAddress<fxjson::ArgumentBlock>(first));
    return FinishedWord;
}

}  // namespace

bool HandlerFinishes(fxhost::HostThread& host, fxjson::FunctionHandler handler, uint32_t handle, uint32_t length) {
    fxjson::ArgumentBlock block{};
    block.first = fxhost::StringArgument(handle, length);
    handlerInside = handler;
    // The block's address goes in as the primary word. FinishedWord replaces it once the handler
    // has returned; after an abort the address is still there.
    const uint32_t unchanged = fxjson::AddressWord(&block);
    const uint32_t primary = host.Request(fxjson::RequestCallForResult, unchanged, 0,
                                          fxjson::AddressWord(reinterpret_cast<const void*>(&HandlerThenFinish)))
                                 .request.primary;
    EXPECT_TRUE(primary == FinishedWord || primary == unchanged) << "request 11 stored another word: " << primary;
    return primary == FinishedWord;
}

uint16_t Hint(const std::vector<uint8_t>& table) { return fxjson::LoadU16(&table[fxjson::TableHintOffset]); }

uint32_t Entry(const std::vector<uint8_t>& table, size_t entriesOffset, uint32_t index) {
    return fxjson::LoadU32(&table[entriesOffset + 4u * index]);
}

}  // namespace fxtest
