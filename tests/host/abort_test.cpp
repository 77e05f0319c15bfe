// Statuses 83 and 84 end the request at once and resume the innermost
// DispatchAPI call; nested calls abort on their own level.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "host/host_calls.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"
#include "tests/support/test_thread.h"

namespace {

using namespace fxjson;
using namespace fxtest;

// A function for request 11 that hands the host a result and then returns a
// word of its own: the request stores that word only if the host's answer
// let the function finish.
constexpr uint32_t FinishedWord = 0x600DF00Du;
uint32_t FX_FASTCALL ResultThenFinish(uint32_t, void*) {
    ReturnString("done");
    return FinishedWord;
}

// A function for request 11 that sends one host call of its own and returns
// the host's word.
uint32_t FX_FASTCALL SendsHostCallFive(uint32_t argument, void*) { return CallHost(5, argument); }

class AbortTest : public fxtest::HostTest {
protected:
    uint32_t Entry(uint32_t index) { return fxtest::Entry(host.handleTable(), HandleTableEntriesOffset, index); }
    uint32_t Call(const char* name, const std::string& argument) {
        const uint32_t handle = host.PutBytes(argument);
        host.CallHandler(host.HandlerFor(name), handle, static_cast<uint32_t>(argument.size()));
        return handle;
    }
};

TEST_F(AbortTest, AbortStatusesEndTheRequestAndOthersDoNot) {
    struct StatusCase {
        uint32_t status;
        bool aborts;
    };
    for (const StatusCase c : {StatusCase{83, true}, StatusCase{84, true}, StatusCase{11, false}, StatusCase{0, false},
                               StatusCase{85, false}, StatusCase{0x53000000, false}, StatusCase{0x00005453, false}}) {
        const std::string input(3000, 'x');  // big enough that the buffer has grown
        const LiveCounts before = CurrentLiveCounts();
        uint32_t resultHandle = 0;
        host.onHostCall = [&](HostCall& call) {
            EXPECT_EQ(call.reserved, 0u);
            resultHandle = WordAddress<HostValue>(call.word)->handle;
            call.code = c.status;
        };
        const uint32_t argument = Call(fxtest::JsonEscapeStr.name, input);
        ASSERT_NE(resultHandle, 0u);
        EXPECT_NE(Entry(resultHandle), 0u) << "the result handle stays with the host";
        EXPECT_EQ(PlatformBlockLockCount(Entry(argument)), 0u);
        host.FreeHandle(resultHandle);
        host.FreeHandle(argument);
        EXPECT_EQ(CurrentLiveCounts(), before) << "the buffer is released on both paths";

        // Whether the request ended at the host call shows in request 11:
        // only a function that finished has its word stored.
        const fxhost::RequestRecord record = host.Request(
            RequestCallForResult, 0x12345678u, 0, AddressWord(reinterpret_cast<const void*>(&ResultThenFinish)));
        host.onHostCall = nullptr;
        EXPECT_EQ(record.request.primary, c.aborts ? 0x12345678u : FinishedWord) << "status " << c.status;
        host.FreeHandle(resultHandle);
    }
}

// A host call carries its word and code to the host and returns the host's
// word; an abort status ends the request there. A thread with no callback
// calls nothing, and a thread without a context has no result to hand over.
TEST_F(AbortTest, HostCallsNeedACallbackAndReturnTheHostsWord) {
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // code and word as the host got them
    uint32_t status = 0;
    host.onHostCall = [&](HostCall& call) {
        seen.emplace_back(call.code, call.word);
        call.word = 0x7777;
        call.code = status;
    };
    const auto send = [&] {
        return host
            .Request(RequestCallForResult, 0x1234, 0, AddressWord(reinterpret_cast<const void*>(&SendsHostCallFive)))
            .request.primary;
    };
    EXPECT_EQ(send(), 0x7777u);
    status = 83;
    EXPECT_EQ(send(), 0x1234u) << "the abort ended the request before the function returned";
    host.onHostCall = nullptr;
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{5u, 0x1234u}, {5u, 0x1234u}}));

    const LiveCounts before = CurrentLiveCounts();
    fxtest::TestThread([&] {
        EXPECT_EQ(ReturnString("x"), 0u) << "no context";
        EXPECT_EQ(CallHost(5, 1), 0u);
        fxhost::HostThread uninitialised(fxtest::linkedDispatch);
        uninitialised.Request(19);  // a context, but no request 0: no callback
        ASSERT_NE(CurrentThreadContext(), nullptr);
        EXPECT_EQ(CallHost(5, 1), 0u);
        EXPECT_EQ(uninitialised.hostCalls, 0u);
    }).join();
    EXPECT_EQ(host.hostCalls, 2u) << "no other thread's call reached this thread's host";
    EXPECT_EQ(CurrentLiveCounts().blocks, before.blocks);
}

// Each level's callback runs the next deeper call first, then answers; the
// levels given abort. An abort ends its own level's call only: the callback
// around it goes on, and its own answer acts on its own call.
TEST_F(AbortTest, NestedCallsAbortOnTheirOwnLevel) {
    for (uint32_t abortMask : {0x0u, 0x1u, 0x2u, 0x15u, 0x2Au, 0x3Fu}) {
        const int depth = 6;
        int level = 0;
        int results = 0;
        uint32_t resumed = 0;  // the levels whose callback went on after its nested call
        const LiveCounts before = CurrentLiveCounts();
        host.onHostCall = [&](HostCall& call) {
            if (call.code != HostCallResult) return;
            ++results;
            const int mine = level;
            if (level + 1 < depth) {
                ++level;
                const uint32_t inner = Call(fxtest::JsonEncodeStr.name, "\xE9");
                host.FreeHandle(inner);
                level = mine;
                resumed |= 1u << mine;
            }
            if (abortMask & (1u << mine)) call.code = 83;
        };
        host.results.clear();
        const uint32_t outer = Call(fxtest::JsonUnescapeStr.name, "\\u00e9");
        host.onHostCall = nullptr;
        EXPECT_EQ(results, depth);
        EXPECT_EQ(resumed, (1u << (depth - 1)) - 1) << "mask " << abortMask;
        EXPECT_EQ(host.results.size(), static_cast<size_t>(depth));
        host.FreeHandle(outer);
        for (const auto& result : host.results) host.FreeHandle(result.value.handle);
        EXPECT_EQ(CurrentLiveCounts(), before);
    }
}

// The abort unwinds the handler and the function around it: request 11
// stores no word, and the handler's buffer and argument lock are let go.
TEST_F(AbortTest, AbortDuringRequestElevenLeavesPrimary) {
    const uint32_t argument = host.PutBytes("abc");
    for (uint32_t status : {83u, 84u, 11u}) {
        host.onHostCall = [&](HostCall& call) { call.code = status; };
        host.results.clear();
        const LiveCounts before = CurrentLiveCounts();
        EXPECT_EQ(HandlerFinishes(host, host.HandlerFor(fxtest::JsonEscapeStr.name), argument, 3), status == 11)
            << status;
        ASSERT_EQ(host.results.size(), 1u);
        EXPECT_EQ(host.results[0].text, "abc");
        host.FreeHandle(host.results[0].value.handle);
        EXPECT_EQ(CurrentLiveCounts(), before);
        EXPECT_EQ(PlatformBlockLockCount(Entry(argument)), 0u);
    }
    host.onHostCall = nullptr;
    host.FreeHandle(argument);
}

}  // namespace
