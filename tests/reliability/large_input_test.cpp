// The largest arguments a 32-bit process can hand over: 64 MiB through each
// function, and the escaping worst case, which grows six-fold, from beyond
// what a buffer may hold down to what fits. Every call ends with the right
// result or, when memory runs out, with none and nothing leaked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"

namespace {

using namespace fxjson;
using namespace fxtest;

constexpr uint32_t MiB = 1024 * 1024;

// A result as the host received it: results are checked in place, through
// their handles, since a second copy of them would not fit.
struct Result {
    bool delivered = false;
    uint32_t handle = 0;
    uint32_t length = 0;
};

constexpr uint16_t HandleCapacity = 8;

// The shared host with room for a few handles, keeping no copy of a
// result's text.
class LargeHost : public fxhost::HostThread {
public:
    LargeHost() : HostThread(fxtest::linkedDispatch, HandleCapacity, 2) {
        copyResultText = false;
        Init();
    }
    // Request 1 on the function with `length` bytes of `handle`.
    Result Call(const TestFunction& function, uint32_t handle, uint32_t length) {
        results.clear();
        CallHandler(HandlerFor(function.name), handle, length);
        if (results.size() != 1) return Result{};
        return {true, results[0].value.handle, results[0].value.length};
    }
    bool Empty() {
        for (uint32_t i = 1; i < HandleCapacity; ++i)
            if (fxtest::Entry(handleTable(), HandleTableEntriesOffset, i) != 0) return false;
        return true;
    }
};

class LargeInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartServiceWatch();
        before_ = CurrentLiveCounts();
    }
    // Once the host has freed what it holds, nothing of the library's is left.
    void ExpectNothingHeld(LargeHost& host) {
        EXPECT_TRUE(host.Empty());
        EXPECT_EQ(CurrentLiveCounts(), before_);
    }

    fxtest::LinkedLibrary library;
    LiveCounts before_{};
};

// 64 MiB of text with every kind of byte the escapers treat apart (no NUL,
// so the round trip is exact), escaped or encoded and then unescaped again.
TEST_F(LargeInputTest, SixtyFourMiBThroughEachFunction) {
    LargeHost host;
    const uint32_t size = 64 * MiB;
    const uint32_t argument = host.AllocHandle(size);
    ASSERT_NE(argument, 0u);
    uint8_t* text = host.HandleData(argument);
    static const uint8_t special[] = {'"', '\\', '\n', 0x01, 0x1F, 0x7F, 0x80, 0x81, 0xAD, 0xE9, 0xFF, '/'};
    for (uint32_t i = 0; i < size; ++i)
        text[i] = i % 13 == 0 ? special[(i / 13) % sizeof special] : static_cast<uint8_t>('a' + i % 26);

    for (const TestFunction& function : {JsonEscapeStr, JsonEncodeStr}) {
        const Result escapedResult = host.Call(function, argument, size);
        const uint32_t escaped = escapedResult.handle, escapedLength = escapedResult.length;
        if (!escapedResult.delivered) {
            std::printf("64 MiB through %s: no result (out of memory)\n", function.name);
            continue;
        }
        const uint8_t* out = host.HandleData(escaped);
        EXPECT_GT(escapedLength, size);
        EXPECT_EQ(out[escapedLength], 0);
        if (function.tableIndex == JsonEncodeStr.tableIndex) {
            uint32_t outside = 0;
            for (uint32_t i = 0; i < escapedLength; ++i) outside += out[i] < 0x20 || out[i] > 0x7F;
            EXPECT_EQ(outside, 0u) << "encoded text is 7-bit ASCII";
        }
        const Result unescaped = host.Call(JsonUnescapeStr, escaped, escapedLength);
        if (unescaped.delivered) {
            const uint32_t back = unescaped.handle, backLength = unescaped.length;
            EXPECT_EQ(backLength, size);
            EXPECT_TRUE(backLength == size && std::memcmp(host.HandleData(back), text, size) == 0)
                << "unescaping gives the 64 MiB back";
            host.FreeHandle(back);
        } else {
            std::printf("unescaping %u bytes: no result (out of memory)\n", escapedLength);
        }
        host.FreeHandle(escaped);
    }
    host.FreeHandle(argument);
    ExpectNothingHeld(host);
}

// Bytes that all take a \u escape: six bytes out for every byte in. Past
// 357,913,941 bytes the result no longer fits the largest buffer (2^31
// bytes); below that the process may run out of memory first.
TEST_F(LargeInputTest, TheSixFoldWorstCase) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's shadow leaves less room, and each try is slow.
    const uint32_t sizes[] = {128u * MiB, 64u * MiB};
#else
    const uint32_t sizes[] = {358u * MiB, 256u * MiB, 192u * MiB, 128u * MiB, 64u * MiB};
#endif
    LargeHost host;
    uint32_t largest = 0;
    for (const uint32_t size : sizes) {
        const uint32_t argument = host.AllocHandle(size);
        if (argument == 0) continue;  // the host itself has no room for it
        std::memset(host.HandleData(argument), 0x01, size);
        const Result escaped = host.Call(JsonEscapeStr, argument, size);
        const bool delivered = escaped.delivered;
        const uint32_t result = escaped.handle, resultLength = escaped.length;
        host.FreeHandle(argument);
        if (uint64_t{size} * 6 >= 0x80000000u) {
            EXPECT_FALSE(delivered) << size << " bytes: no buffer holds six times that";
        }
        if (!delivered) {
            ExpectNothingHeld(host);
            continue;
        }
        ASSERT_EQ(resultLength, uint64_t{size} * 6);
        const uint8_t* out = host.HandleData(result);
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < size; ++i) wrong += std::memcmp(out + size_t{6} * i, "\\u0001", 6) != 0;
        EXPECT_EQ(wrong, 0u);
        host.FreeHandle(result);
        ExpectNothingHeld(host);
        largest = size;
        break;
    }
    std::printf("largest six-fold argument escaped: %u MiB\n", largest / MiB);
    // The smallest size of each build fits its 32-bit process, the
    // sanitizer's shadow and all.
    EXPECT_GE(largest, sizes[std::size(sizes) - 1]) << "the smallest worst-case input tried fits";
}

}  // namespace
