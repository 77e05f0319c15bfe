// The library linked into the test and loaded as the platform would load
// it, once per test; and a host thread set up on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/dispatch.h"
#include "host/thread_context.h"
#include "tests/support/fault_injection.h"
#include "tests/support/probes.h"
#include "tools/host_sim/host_sim.h"

namespace fxtest {

// The load steps of the platform's entry point on construction, the unload
// steps on destruction.
class LinkedLibrary {
public:
    LinkedLibrary();
    ~LinkedLibrary();
    LinkedLibrary(const LinkedLibrary&) = delete;
    LinkedLibrary& operator=(const LinkedLibrary&) = delete;
    bool attached() const { return attached_; }
    void Unload();  // early; the destructor then does nothing

private:
    bool loaded_ = false;
    bool attached_ = false;
};

inline const fxjson::DispatchFunction linkedDispatch = DispatchAPI;

// Each test: a freshly loaded library and one set-up host thread.
class HostTest : public ::testing::Test {
public:
    HostTest(const HostTest&) = delete;
    HostTest& operator=(const HostTest&) = delete;

protected:
    HostTest();
    ~HostTest() override;

    fxhost::RequestRecord Request(uint32_t code, uint32_t primary = 0, uint32_t secondary = 0, uint32_t function = 0) {
        return host.Request(code, primary, secondary, function);
    }
    // The handle's data as the host sees it (request 6), or null.
    uint8_t* DataOf(uint32_t handle);

    LinkedLibrary library;
    fxhost::HostThread host{linkedDispatch};
};

// Runs `handler` on `length` bytes of `handle` inside request 11, whose
// function returns a word of its own once the handler has returned: true
// when it did, false when an abort ended the request at the host call.
bool HandlerFinishes(fxhost::HostThread& host, fxjson::FunctionHandler handler, uint32_t handle, uint32_t length);

// The handle table's hint, capacity and entries, read as the host sees them.
uint16_t Hint(const std::vector<uint8_t>& table);
uint32_t Entry(const std::vector<uint8_t>& table, size_t entriesOffset, uint32_t index);

}  // namespace fxtest
