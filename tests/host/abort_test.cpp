// Statuses 83 and 84 end the request at once and resume the innermost
// DispatchAPI call; nested calls abort on their own level.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/platform.h"
#include "tests/support/host_fixture.h"

namespace {

using namespace fxjson;
using namespace fxtest;

class AbortTest : public fxtest::HostTest {
protected:
    const void* AbortPoint() { return CurrentThreadContext()->abortPoint; }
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
            resultHandle = reinterpret_cast<HostValue*>(static_cast<uintptr_t>(call.word))->handle;
            call.code = c.status;
        };
        const uint32_t argument = Call("JSONESCAPESTR", input);
        host.onHostCall = nullptr;
        EXPECT_EQ(AbortPoint(), nullptr) << "status " << c.status;
        ASSERT_NE(resultHandle, 0u);
        EXPECT_NE(Entry(resultHandle), 0u) << "the result handle stays with the host";
        EXPECT_EQ(PlatformBlockLockCount(Entry(argument)), 0u);
        host.FreeHandle(resultHandle);
        host.FreeHandle(argument);
        EXPECT_EQ(CurrentLiveCounts(), before) << "the buffer is released on both paths";
    }
}

// Each level's callback runs the next deeper call first, then answers; the
// levels given abort. Every level's abort point must be its own call's, and
// the enclosing one's again once a nested call has returned.
TEST_F(AbortTest, NestedCallsAbortOnTheirOwnLevel) {
    for (uint32_t abortMask : {0x0u, 0x1u, 0x2u, 0x15u, 0x2Au, 0x3Fu}) {
        const int depth = 6;
        int level = 0;
        int results = 0;
        bool pointsRestored = true;
        const LiveCounts before = CurrentLiveCounts();
        host.onHostCall = [&](HostCall& call) {
            if (call.code != HostCallResult) return;
            ++results;
            const int mine = level;
            const void* point = AbortPoint();
            if (level + 1 < depth) {
                ++level;
                const uint32_t inner = Call("JSONENCODESTR", "\xE9");
                host.FreeHandle(inner);
                level = mine;
            }
            pointsRestored = pointsRestored && AbortPoint() == point && point != nullptr;
            if (abortMask & (1u << mine)) call.code = 83;
        };
        host.results.clear();
        const uint32_t outer = Call("JSONUNESCAPESTR", "\\u00e9");
        host.onHostCall = nullptr;
        EXPECT_EQ(results, depth);
        EXPECT_TRUE(pointsRestored) << "mask " << abortMask;
        EXPECT_EQ(AbortPoint(), nullptr);
        EXPECT_EQ(host.results.size(), static_cast<size_t>(depth));
        host.FreeHandle(outer);
        for (const auto& result : host.results) host.FreeHandle(result.value.handle);
        EXPECT_EQ(CurrentLiveCounts(), before);
    }
}

TEST_F(AbortTest, AbortDuringRequestElevenLeavesPrimary) {
    // Request 11 calls its function with primary and the block: give it a
    // handler and an ArgumentBlock's address, so the result call happens
    // inside request 11.
    const uint32_t argument = host.PutBytes("abc");
    ArgumentBlock block{};
    block.first.length = 3;
    block.first.handle = argument;
    for (uint32_t status : {83u, 84u, 11u}) {
        host.onHostCall = [&](HostCall& call) { call.code = status; };
        fxhost::RequestRecord record{};
        record.request.code = RequestCallForResult;
        record.request.primary = AddressWord(&block);
        record.request.function = AddressWord(reinterpret_cast<void*>(host.HandlerFor("JSONESCAPESTR")));
        host.results.clear();
        host.Send(record);
        ASSERT_EQ(host.results.size(), 1u);
        if (status == 11) {
            EXPECT_NE(record.request.primary, AddressWord(&block)) << "a normal return stores the result";
        } else {
            EXPECT_EQ(record.request.primary, AddressWord(&block)) << "status " << status;
        }
        host.FreeHandle(host.results[0].value.handle);
    }
    host.onHostCall = nullptr;
    host.FreeHandle(argument);
}

}  // namespace
