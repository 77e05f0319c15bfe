// The three registered functions end to end through request 1: the result
// arrives as host call 11 in a fresh handle, and nothing stays behind.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/functions.h"
#include "platform/platform.h"
#include "tests/support/byte_strings.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"
#include "tests/support/test_thread.h"

namespace {

using namespace fxjson;
using namespace fxtest;
using fxtest::Hex;

// Runs the registered functions through their handlers and compares what reaches the host with the
// same transform run directly on the same bytes. Each call puts the argument in a handle, invokes
// the handler and reads the result the host recorded; the test then frees both handles where it
// checks for leaks. Other tests swap the platform's lock service to catch reads past the argument,
// or make one platform service fail to see that the host isn't called.
class FunctionsTest : public fxtest::HostTest {
protected:
    // Calls the function with the bytes in a new handle; keeps both handles.
    uint32_t Call(const char* name, const std::string& argument) {
        const uint32_t handle = host.PutBytes(argument);
        EXPECT_NE(handle, 0u);
        // Cleared right before the call, so results[0] belongs to this call and not to an earlier
        // one.
        host.results.clear();
        host.CallHandler(host.HandlerFor(name), handle, static_cast<uint32_t>(argument.size()));
        return handle;
    }
    // Reads the raw table entry, which is the platform block behind the handle, so that lock
    // counts and sizes can be asked of the platform itself.
    uint32_t BlockOf(uint32_t handle) { return fxtest::Entry(host.handleTable(), HandleTableEntriesOffset, handle); }
};

TEST_F(FunctionsTest, EachFunctionDeliversItsTransformAsAResultHandle) {
    std::mt19937 random(7);
    const std::string inputs[] = {"",
                                  "plain",
                                  "q\"b\\s/\x01\x1F\x7F",
                                  "\x81\x8D\x8F\x90\x9D\xAD\xE9\xFF",
                                  "\\u00e9\\uD83D\\uDE00\\n\\x",
                                  fxtest::RandomBytes(random, 5000, false)};
    // The host's own numbers are written out here, not taken from
    // host_records.h, whose constants a check would otherwise follow: host
    // call 11 with reserved 0, a value of type 'H' (0x48) and width 0, in a
    // handle whose tag is 16.
    std::vector<std::pair<uint32_t, uint32_t>> hostCalls;  // code and reserved, as the callback was entered
    host.onHostCall = [&](const HostCall& call) { hostCalls.emplace_back(call.code, call.reserved); };
    const LiveCounts before = CurrentLiveCounts();
    for (const TestFunction& function : TestFunctions) {
        for (const auto& input : inputs) {
            hostCalls.clear();
            const uint32_t argument = Call(function.name, input);
            ASSERT_EQ(host.results.size(), 1u) << function.name;
            EXPECT_EQ(hostCalls, (std::vector<std::pair<uint32_t, uint32_t>>{{11u, 0u}})) << function.name;
            const fxhost::ResultRecord& result = host.results[0];
            const std::string expected = fxtest::RunTransform(function.transform, input);
            EXPECT_EQ(Hex(result.text), Hex(expected)) << function.name;
            EXPECT_EQ(result.value.type, 0x48);
            EXPECT_EQ(result.value.width, 0u);
            EXPECT_EQ(result.value.length, expected.size());
            EXPECT_EQ(result.tag, 16u);
            EXPECT_TRUE(result.terminated);
            EXPECT_EQ(PlatformBlockSize(BlockOf(result.value.handle)), expected.size() + 3);
            EXPECT_EQ(PlatformBlockLockCount(BlockOf(argument)), 0u) << "the argument is unlocked again";
            host.FreeHandle(result.value.handle);
            host.FreeHandle(argument);
        }
    }
    host.onHostCall = nullptr;
    EXPECT_EQ(CurrentLiveCounts(), before) << "only result handles outlive a call";
}

// A handler run outside DispatchAPI, on a thread the library has never seen,
// finds no context: it reads nothing, allocates nothing and calls no host.
TEST_F(FunctionsTest, AHandlerOnAThreadWithoutAContextDoesNothing) {
    const uint32_t argument = host.PutBytes("abc");
    const LiveCounts before = CurrentLiveCounts();
    fxtest::TestThread([&] {
        ArgumentBlock block{};
        block.first = fxhost::StringArgument(argument, 3);
        for (const TestFunction& function : TestFunctions) host.HandlerFor(function.name)(&block);
        EXPECT_EQ(CurrentThreadContext(), nullptr);
    }).join();
    EXPECT_EQ(host.hostCalls, 0u);
    EXPECT_EQ(CurrentLiveCounts(), before);
    EXPECT_EQ(PlatformBlockLockCount(BlockOf(argument)), 0u);
}

TEST_F(FunctionsTest, ANulByteInTheArgumentEndsTheResult) {
    // The explicit length 7 keeps the bytes after the NUL, which a plain literal would lose. The
    // handler is given all seven, yet the escape and "cd" behind the NUL don't reach the result.
    Call(fxtest::JsonUnescapeStr.name, std::string("ab\0\\ncd", 7));
    ASSERT_EQ(host.results.size(), 1u);
    EXPECT_EQ(host.results[0].text, "ab");
    EXPECT_EQ(host.results[0].value.length, 2u);
}

// The argument's bytes end at an inaccessible page: reading one byte past
// the length faults.
uint8_t* guardedArgument = nullptr;
uint32_t guardedBlock = 0;
void* (*lockBeforeGuard)(uint32_t) = nullptr;
// Stands in for the platform's lock. The real lock is still taken, so lock and unlock stay paired,
// and a null answer is passed on. For the chosen block the address returned lies two bytes before
// the guarded bytes, because the caller steps over a two-byte tag to reach the text.
void* LockGivingGuardedBytes(uint32_t block) {
    void* address = lockBeforeGuard(block);
    return block == guardedBlock && address != nullptr ? guardedArgument - 2 : address;
}

TEST_F(FunctionsTest, ArgumentBytesPastTheLengthAreNeverRead) {
    lockBeforeGuard = platformServices.blockLock;
    for (const TestFunction& function : TestFunctions) {
        for (const std::string input : {"x", "\\", "\\u12", "\\uD83D\\uDE0", "abc\"\xFF"}) {
            fxtest::GuardedBytes guarded(input);
            // The block behind this handle holds no text; the swapped lock supplies the guarded
            // bytes instead.
            const uint32_t handle = host.PutBytes("");
            guardedArgument = const_cast<uint8_t*>(guarded.data());
            guardedBlock = BlockOf(handle);
            // Swapped in for the handler call alone, so that creating and freeing handles goes
            // through the real lock. It must be put back before the ASSERT below, which can leave
            // the test early.
            platformServices.blockLock = LockGivingGuardedBytes;
            host.results.clear();
            host.CallHandler(host.HandlerFor(function.name), handle, guarded.size());
            platformServices.blockLock = lockBeforeGuard;
            ASSERT_EQ(host.results.size(), 1u);
            EXPECT_EQ(Hex(host.results[0].text), Hex(fxtest::RunTransform(function.transform, input)));
            host.FreeHandle(host.results[0].value.handle);
            host.FreeHandle(handle);
        }
    }
}

TEST_F(FunctionsTest, NoResultWhenNoHandleOrNoBufferCanBeHad) {
    // Index 0 is not handed out, so a table of 2 has room for a single handle. The argument takes
    // it and none is left for the result.
    fxhost::HostThread full(fxtest::linkedDispatch, 2, 2);
    full.Init();
    const uint32_t argument = full.PutBytes("abc");
    ASSERT_EQ(argument, 1u);
    const LiveCounts before = CurrentLiveCounts();
    full.CallHandler(full.HandlerFor(fxtest::JsonEscapeStr.name), argument, 3);
    EXPECT_EQ(full.hostCalls, 0u) << "a full table: the host is not called";
    EXPECT_EQ(CurrentLiveCounts(), before);
    full.FreeHandle(argument);

    // One way for a call to fail: the nth use of the service, counted from when the fault is set,
    // is refused for an argument of inputSize bytes.
    struct Refusal {
        FaultService service;
        uint32_t nth;
        size_t inputSize;
    };
    // Locks in order: the argument's (which gives its address), then the
    // result block's (its tag and text).
    const Refusal refusals[] = {{FaultService::TextAllocate, 1, 10},
                                {FaultService::TextReallocate, 1, 3000},
                                {FaultService::BlockAlloc, 1, 10},
                                {FaultService::BlockLock, 1, 10},
                                {FaultService::BlockLock, 2, 10}};
    for (const Refusal& refusal : refusals) {
        for (const TestFunction& function : TestFunctions) {
            const std::string input(refusal.inputSize, 'a');
            const uint32_t handle = host.PutBytes(input);
            const std::vector<uint8_t> table = host.handleTable();
            const LiveCounts held = CurrentLiveCounts();
            const uint32_t hostCalls = host.hostCalls;
            // Set after the argument has its handle, since creating it also needs a block and
            // would use up the refusal. Cleared straight after the call, so that the checks and
            // the free run normally.
            InjectFault(refusal.service, refusal.nth);
            host.CallHandler(host.HandlerFor(function.name), handle, static_cast<uint32_t>(input.size()));
            ClearFaults();
            EXPECT_EQ(host.hostCalls, hostCalls) << function.name << " service " << static_cast<int>(refusal.service);
            EXPECT_EQ(CurrentLiveCounts(), held);
            EXPECT_EQ(host.handleTable(), table);
            EXPECT_EQ(PlatformBlockLockCount(BlockOf(handle)), 0u);
            host.FreeHandle(handle);
        }
    }
}

}  // namespace
