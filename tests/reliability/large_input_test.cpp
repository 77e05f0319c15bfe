// The largest arguments a 32-bit process can hand over: 64 MiB through each
// function, and the escaping worst case, which grows six-fold, from beyond
// what a buffer may hold down to what fits. Every call ends with the right
// result or, when memory runs out, with none and nothing leaked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

using namespace fxjson;
using namespace fxtest;

constexpr uint32_t MiB = 1024 * 1024;

// A host that only notes where each result is; results are checked in
// place, since a second copy of them would not fit.
class LargeHost {
public:
    LargeHost() : handles_(fxhost::MakeHandleTable(8)), slots_(fxhost::MakeSlotTable(2)) {
        current_ = this;
        HostRequest request{};
        request.code = RequestInitThread;
        request.primary = AddressWord(handles_.data());
        request.secondary = AddressWord(slots_.data());
        request.function = AddressWord(reinterpret_cast<const void*>(&Callback));
        DispatchAPI(&request);
        table_ = reinterpret_cast<const FunctionTable*>(static_cast<uintptr_t>(request.primary));
    }
    ~LargeHost() { current_ = nullptr; }
    LargeHost(const LargeHost&) = delete;
    LargeHost& operator=(const LargeHost&) = delete;

    // Members though they read no field: the requests reach the tables the
    // constructor set up for this thread, and only while this object lives.
    // NOLINTBEGIN(readability-convert-member-functions-to-static)
    uint32_t Alloc(uint32_t size) { return Send(RequestAllocHandle, size); }
    uint8_t* Data(uint32_t handle) {
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Send(RequestHandleToPointer, handle)));
    }
    void Free(uint32_t handle) { Send(RequestFreeHandle, handle); }
    // NOLINTEND(readability-convert-member-functions-to-static)

    struct Result {
        bool delivered = false;
        uint32_t handle = 0;
        uint32_t length = 0;
    };
    // Request 1 on the function with `length` bytes of `handle`; the result
    // handle and length when one came.
    Result Call(int function, uint32_t handle, uint32_t length) {
        struct {
            HostRequest request;
            ArgumentBlock block;
        } record{};
        record.request.code = RequestCallFunction;
        record.request.function = AddressWord(reinterpret_cast<const void*>(table_->entries[function].handler));
        record.block.first.length = length;
        record.block.first.handle = handle;
        delivered_ = false;
        DispatchAPI(&record.request);
        return {delivered_, resultHandle_, resultLength_};
    }

    bool Empty() const {
        for (uint32_t i = 1; i < 8; ++i)
            if (fxtest::Entry(handles_, HandleTableEntriesOffset, i) != 0) return false;
        return true;
    }

private:
    static uint32_t Send(uint32_t code, uint32_t primary) {
        HostRequest request{};
        request.code = code;
        request.primary = primary;
        DispatchAPI(&request);
        return request.primary;
    }
    static void FX_FASTCALL Callback(HostCall* call) {
        const HostValue& value = *reinterpret_cast<const HostValue*>(static_cast<uintptr_t>(call->word));
        current_->delivered_ = true;
        current_->resultHandle_ = value.handle;
        current_->resultLength_ = value.length;
    }

    static inline LargeHost* current_ = nullptr;
    std::vector<uint8_t> handles_;
    std::vector<uint8_t> slots_;
    const FunctionTable* table_ = nullptr;
    bool delivered_ = false;
    uint32_t resultHandle_ = 0;
    uint32_t resultLength_ = 0;
};

enum Function { Escape = 0, Unescape = 1, Encode = 2 };  // FunctionTable order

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
    const uint32_t argument = host.Alloc(size);
    ASSERT_NE(argument, 0u);
    uint8_t* text = host.Data(argument);
    static const uint8_t special[] = {'"', '\\', '\n', 0x01, 0x1F, 0x7F, 0x80, 0x81, 0xAD, 0xE9, 0xFF, '/'};
    for (uint32_t i = 0; i < size; ++i)
        text[i] = i % 13 == 0 ? special[(i / 13) % sizeof special] : static_cast<uint8_t>('a' + i % 26);

    for (const Function function : {Escape, Encode}) {
        const LargeHost::Result escapedResult = host.Call(function, argument, size);
        const uint32_t escaped = escapedResult.handle, escapedLength = escapedResult.length;
        if (!escapedResult.delivered) {
            std::printf("64 MiB through function %d: no result (out of memory)\n", function);
            continue;
        }
        const uint8_t* out = host.Data(escaped);
        EXPECT_GT(escapedLength, size);
        EXPECT_EQ(out[escapedLength], 0);
        if (function == Encode) {
            uint32_t outside = 0;
            for (uint32_t i = 0; i < escapedLength; ++i) outside += out[i] < 0x20 || out[i] > 0x7F;
            EXPECT_EQ(outside, 0u) << "encoded text is 7-bit ASCII";
        }
        const LargeHost::Result unescaped = host.Call(Unescape, escaped, escapedLength);
        if (unescaped.delivered) {
            const uint32_t back = unescaped.handle, backLength = unescaped.length;
            EXPECT_EQ(backLength, size);
            EXPECT_TRUE(backLength == size && std::memcmp(host.Data(back), text, size) == 0)
                << "unescaping gives the 64 MiB back";
            host.Free(back);
        } else {
            std::printf("unescaping %u bytes: no result (out of memory)\n", escapedLength);
        }
        host.Free(escaped);
    }
    host.Free(argument);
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
        const uint32_t argument = host.Alloc(size);
        if (argument == 0) continue;  // the host itself has no room for it
        std::memset(host.Data(argument), 0x01, size);
        const LargeHost::Result escaped = host.Call(Escape, argument, size);
        const bool delivered = escaped.delivered;
        const uint32_t result = escaped.handle, resultLength = escaped.length;
        host.Free(argument);
        if (uint64_t{size} * 6 >= 0x80000000u) {
            EXPECT_FALSE(delivered) << size << " bytes: no buffer holds six times that";
        }
        if (!delivered) {
            ExpectNothingHeld(host);
            continue;
        }
        ASSERT_EQ(resultLength, uint64_t{size} * 6);
        const uint8_t* out = host.Data(result);
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < size; ++i) wrong += std::memcmp(out + size_t{6} * i, "\\u0001", 6) != 0;
        EXPECT_EQ(wrong, 0u);
        host.Free(result);
        ExpectNothingHeld(host);
        largest = size;
        break;
    }
    std::printf("largest six-fold argument escaped: %u MiB\n", largest / MiB);
#ifndef __SANITIZE_ADDRESS__
    // Under the sanitizer, how much fits depends on its own layout.
    EXPECT_GE(largest, 64u * MiB) << "64 MiB of worst-case input fits the 32-bit process";
#endif
}

}  // namespace
