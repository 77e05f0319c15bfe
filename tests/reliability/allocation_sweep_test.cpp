// Every call the library makes that can fail, failed in turn: a whole
// scenario (load, all three functions on empty and growing arguments, a
// nested call, an abort, a second thread, unload) runs once to count the
// calls of each service, then once for each call with that call failing,
// and once with it and every later call of the service failing. Each run
// must end without a crash and without a leak, each function call with its
// exact result or with none, and the unload with nothing left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/byte_strings.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"
#include "tests/support/test_thread.h"

namespace {

using namespace fxjson;
using namespace fxtest;

const FaultService AllServices[] = {FaultService::TlsAlloc,  FaultService::ContextAlloc, FaultService::BlockAlloc,
                                    FaultService::BlockLock, FaultService::TextAllocate, FaultService::TextReallocate};

const char* NameOf(FaultService service) {
    switch (service) {
        case FaultService::TlsAlloc: return "TLS index";
        case FaultService::ContextAlloc: return "context";
        case FaultService::BlockAlloc: return "block allocation";
        case FaultService::BlockLock: return "block lock";
        case FaultService::TextAllocate: return "buffer first allocation";
        case FaultService::TextReallocate: return "buffer reallocation";
    }
    return "?";
}

struct FunctionCase {
    const char* name;
    fxtest::Transform transform;
    std::string argument;
    std::string expected;  // the text the host receives: up to the first NUL
};

std::vector<FunctionCase> Cases() {
    std::mt19937 random(7);
    // Large enough that every buffer grows by several reallocations.
    const std::string large = fxtest::RandomBytes(random, 40000);
    const std::string escapedLarge = fxtest::RunTransform(JsonEscape, large);
    // Each function on the empty text, then on a large one (escaped text for
    // the unescaper): escape at 0 and 1, unescape at 2 and 3, encode at 4 and 5.
    std::vector<FunctionCase> cases;
    for (const TestFunction& function : TestFunctions) {
        const bool unescapes = function.tableIndex == JsonUnescapeStr.tableIndex;
        cases.push_back({function.name, function.transform, "", ""});
        cases.push_back({function.name, function.transform, unescapes ? escapedLarge : large, ""});
    }
    // Worked out before any call is watched: the scenario itself must not
    // use the text heap.
    for (FunctionCase& c : cases) {
        const std::string all = fxtest::RunTransform(c.transform, c.argument);
        c.expected = all.substr(0, all.find('\0'));
    }
    return cases;
}

// What a scenario run saw; failures are collected, not asserted, so that a
// run goes on to unload whatever happened.
struct RunReport {
    std::vector<std::string> faults;
    uint32_t results = 0;  // function calls that handed back a result
    void Fault(const std::string& what) { faults.push_back(what); }
};

// One function call as the host makes it; its result must be exact or
// absent. A result the host itself cannot read (its own request 6 refused)
// counts as absent.
void CallChecked(fxhost::HostThread& host, const FunctionCase& c, RunReport& report) {
    FunctionHandler handler = host.HandlerFor(c.name);
    if (handler == nullptr) return;
    const uint32_t argument = host.PutBytes(c.argument);
    if (argument == 0) return;
    host.results.clear();
    host.CallHandler(handler, argument, static_cast<uint32_t>(c.argument.size()));
    host.FreeHandle(argument);
    const std::vector<fxhost::ResultRecord> results = std::move(host.results);
    host.results.clear();
    if (results.size() > 1) report.Fault(std::string(c.name) + " handed back more than one result");
    for (const fxhost::ResultRecord& result : results) {
        host.FreeHandle(result.value.handle);
        if (result.tag == 0 && !result.terminated) continue;
        ++report.results;
        if (result.tag != ResultTag || !result.terminated || result.text != c.expected)
            report.Fault(std::string(c.name) + " handed back a wrong result");
    }
}

bool TableIsEmpty(const std::vector<uint8_t>& table) {
    const uint16_t capacity = LoadU16(&table[HandleTableCapacityOffset]);
    for (uint32_t i = 1; i < capacity; ++i)
        if (fxtest::Entry(table, HandleTableEntriesOffset, i) != 0) return false;
    return true;
}

void RunScenario(const std::vector<FunctionCase>& cases, RunReport& report) {
    const LiveCounts before = CurrentLiveCounts();
    {
        fxtest::LinkedLibrary library;
        if (!library.attached()) {
            // A refused load leaves no lock, no index and no context.
            const LibraryState state = CurrentLibraryState();
            if (state.lockAlive || state.tlsIndexHeld || state.contextCount != 0)
                report.Fault("a refused load left state behind");
            if (!(CurrentLiveCounts() == before)) report.Fault("a refused load leaked");
            return;
        }
        {
            fxhost::HostThread host(fxtest::linkedDispatch);
            host.Init();
            for (const FunctionCase& c : cases) CallChecked(host, c, report);

            // A call nested in the result call of another.
            bool nestedDone = false;
            host.onHostCall = [&](HostCall&) {
                if (nestedDone) return;
                nestedDone = true;
                const auto outer = std::move(host.results);
                CallChecked(host, cases[1], report);
                host.results = outer;
            };
            CallChecked(host, cases[3], report);

            // An abort: the result handle stays with the host, which frees it.
            host.onHostCall = [](HostCall& call) { call.code = HostStatusAbort; };
            host.results.clear();
            const uint32_t argument = host.PutBytes(cases[5].argument);
            host.CallHandler(host.HandlerFor(cases[5].name), argument, static_cast<uint32_t>(cases[5].argument.size()));
            for (const fxhost::ResultRecord& result : host.results) host.FreeHandle(result.value.handle);
            host.FreeHandle(argument);
            host.onHostCall = nullptr;

            // A second thread: its first request creates its context.
            fxtest::TestThread([&] {
                fxhost::HostThread other(fxtest::linkedDispatch);
                other.Request(RequestFunctionTable);
                other.Init();
                CallChecked(other, cases[1], report);
                if (!TableIsEmpty(other.handleTable())) report.Fault("the second thread's table kept a handle");
            }).join();

            if (!TableIsEmpty(host.handleTable())) report.Fault("a handle was left in the table");
        }
        const LiveCounts loaded = CurrentLiveCounts();
        if (loaded.blocks != before.blocks) report.Fault("blocks leaked");
        if (loaded.textStorage != before.textStorage) report.Fault("buffer storage leaked");
    }
    const LibraryState state = CurrentLibraryState();
    if (state.lockAlive || state.tlsIndexHeld || state.contextCount != 0) report.Fault("unload left state behind");
    if (!(CurrentLiveCounts() == before)) report.Fault("the unloaded library left memory allocated");
}

TEST(AllocationSweepTest, EveryFailingCallEndsCleanly) {
    StartServiceWatch();
    const std::vector<FunctionCase> cases = Cases();

    uint32_t callsOf[6];
    for (int s = 0; s < 6; ++s) callsOf[s] = ServiceCalls(AllServices[s]);
    RunReport clean;
    RunScenario(cases, clean);
    ASSERT_TRUE(clean.faults.empty()) << clean.faults.front();
    ASSERT_EQ(clean.results, 9u) << "every call of the scenario gives a result when nothing fails";
    for (int s = 0; s < 6; ++s) callsOf[s] = ServiceCalls(AllServices[s]) - callsOf[s];

    for (int s = 0; s < 6; ++s) {
        const FaultService service = AllServices[s];
        ASSERT_GT(callsOf[s], 0u) << NameOf(service) << " is never called by the scenario";
        for (uint32_t nth = 1; nth <= callsOf[s]; ++nth) {
            for (const bool persistent : {false, true}) {
                InjectFault(service, nth, persistent ? 0xFFFFFFFFu : 0);
                RunReport report;
                RunScenario(cases, report);
                ClearFaults();
                for (const std::string& fault : report.faults)
                    ADD_FAILURE() << NameOf(service) << " call " << nth << (persistent ? " and later" : "")
                                  << " failing: " << fault;
            }
        }
        std::printf("%s: %u calls failed in turn\n", NameOf(service), callsOf[s]);
    }
}

}  // namespace
