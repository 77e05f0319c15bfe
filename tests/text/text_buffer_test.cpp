#include "text/text_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using fxjson::Append;
using fxjson::ReleaseTextBuffer;
using fxjson::Reserve;
using fxjson::TextBuffer;

namespace {

// A heap that records every request and refuses the ones it is told to.
struct RecordingHeap {
    static inline std::vector<std::string> calls;
    static inline int failAt = -1;  // index in calls of the request to refuse; -1 none

    static bool Refuse() { return static_cast<int>(calls.size()) - 1 == failAt; }
    static void* Allocate(size_t size) {
        calls.push_back("allocate " + std::to_string(size));
        return Refuse() ? nullptr : std::malloc(size);
    }
    static void* Reallocate(void* block, size_t size) {
        calls.push_back("reallocate " + std::to_string(size));
        return Refuse() ? nullptr : std::realloc(block, size);
    }
    static void Release(void* block) {
        calls.push_back("release");
        std::free(block);
    }
    static constexpr fxjson::TextHeap Heap = {Allocate, Reallocate, Release};
};

class TextBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingHeap::calls.clear();
        RecordingHeap::failAt = -1;
        previous_ = fxjson::SetTextHeap(&RecordingHeap::Heap);
    }
    void TearDown() override {
        ReleaseTextBuffer(buffer_);
        fxjson::SetTextHeap(previous_);
    }
    void AppendFilled(uint32_t n, char byte = 'x') {
        std::string bytes(n, byte);
        Append(buffer_, bytes.data(), n);
    }
    TextBuffer buffer_{};
    const fxjson::TextHeap* previous_ = nullptr;
};

TEST_F(TextBufferTest, EmptyAppendAllocatesFirstBlock) {
    Append(buffer_, "", 0);
    EXPECT_EQ(buffer_.capacity, 2048u);
    EXPECT_EQ(buffer_.length, 0u);
    ASSERT_NE(buffer_.data, nullptr);
    EXPECT_EQ(buffer_.data[0], '\0');
    EXPECT_EQ(RecordingHeap::calls, std::vector<std::string>{"allocate 2048"});
}

struct GrowthCase {
    std::vector<uint32_t> appends;
    uint32_t capacity;
    std::vector<std::string> heapCalls;
};

TEST_F(TextBufferTest, GrowsToSmallestDoublingWithOneReallocation) {
    const std::vector<GrowthCase> cases = {
        {{2047}, 2048, {"allocate 2048"}},
        {{2048}, 4096, {"allocate 2048", "reallocate 4096"}},
        {{4096}, 8192, {"allocate 2048", "reallocate 8192"}},
        {{5000}, 8192, {"allocate 2048", "reallocate 8192"}},
        {{2040, 7}, 2048, {"allocate 2048"}},
        {{2040, 8}, 4096, {"allocate 2048", "reallocate 4096"}},
        {{100, 0, 3000, 1}, 4096, {"allocate 2048", "reallocate 4096"}},
    };
    for (const auto& c : cases) {
        ReleaseTextBuffer(buffer_);
        RecordingHeap::calls.clear();
        uint32_t total = 0;
        for (uint32_t n : c.appends) {
            AppendFilled(n);
            total += n;
            ASSERT_EQ(buffer_.data[buffer_.length], '\0');
        }
        EXPECT_EQ(buffer_.length, total);
        EXPECT_EQ(buffer_.capacity, c.capacity) << "after " << c.appends.size() << " appends";
        EXPECT_EQ(RecordingHeap::calls, c.heapCalls);
    }
}

TEST_F(TextBufferTest, ReserveOnFreshBufferBoundary) {
    Reserve(buffer_, 2047);
    EXPECT_EQ(buffer_.capacity, 2048u);
    Reserve(buffer_, 2048);
    EXPECT_EQ(buffer_.capacity, 4096u);
    EXPECT_EQ(buffer_.length, 0u);
}

TEST_F(TextBufferTest, AppendsAfterExistingTextAndKeepsNulBytes) {
    Append(buffer_, "xyz", 3);
    Append(buffer_, "a", 1);
    EXPECT_EQ(std::string(buffer_.data, buffer_.length), "xyza");
    Append(buffer_, "b\0c", 3);
    EXPECT_EQ(buffer_.length, 7u);
    EXPECT_EQ(std::string(buffer_.data, buffer_.length), std::string("xyzab\0c", 7));
    EXPECT_EQ(std::strlen(buffer_.data), 5u);
}

TEST_F(TextBufferTest, RefusedFirstAllocationFailsWithoutStorage) {
    RecordingHeap::failAt = 0;
    Append(buffer_, "abc", 3);
    EXPECT_TRUE(buffer_.failed);
    EXPECT_EQ(buffer_.data, nullptr);
    EXPECT_EQ(buffer_.capacity, 0u);
    Append(buffer_, "abc", 3);  // stays failed, asks the heap for nothing more
    EXPECT_EQ(RecordingHeap::calls.size(), 1u);
}

TEST_F(TextBufferTest, RefusedReallocationKeepsOldStorage) {
    AppendFilled(2000, 'a');
    RecordingHeap::failAt = 1;
    AppendFilled(100, 'b');
    EXPECT_TRUE(buffer_.failed);
    ASSERT_NE(buffer_.data, nullptr);
    EXPECT_EQ(buffer_.capacity, 2048u);
    EXPECT_EQ(buffer_.length, 2000u);
    EXPECT_EQ(buffer_.data[2000], '\0');
    AppendFilled(1, 'c');  // nothing more happens after a failure
    EXPECT_EQ(buffer_.length, 2000u);
    ReleaseTextBuffer(buffer_);
    EXPECT_EQ(RecordingHeap::calls.back(), "release");
    EXPECT_EQ(buffer_.data, nullptr);
}

TEST_F(TextBufferTest, CapacityBeyondTwoGigabytesIsRefused) {
    Append(buffer_, "abc", 3);
    Reserve(buffer_, 0x80000000u - 4);  // 3 + n + NUL = 2^31: fits the largest capacity
    const bool grantedOrHeapRefused =
        (!buffer_.failed && buffer_.capacity == 0x80000000u) || (buffer_.failed && buffer_.capacity == 2048u);
    EXPECT_TRUE(grantedOrHeapRefused);
    ReleaseTextBuffer(buffer_);
    RecordingHeap::calls.clear();

    for (uint32_t n : {0x80000000u - 3, 0x80000000u, 0xFFFFFFFFu}) {
        TextBuffer buffer{};
        Append(buffer, "abc", 3);
        Reserve(buffer, n);
        EXPECT_TRUE(buffer.failed) << n;
        EXPECT_EQ(buffer.capacity, 2048u) << n;
        EXPECT_EQ(std::string(buffer.data), "abc");
        ReleaseTextBuffer(buffer);
    }
    // Refused by the size rule itself: only the first blocks were asked for.
    for (const auto& call : RecordingHeap::calls) EXPECT_NE(call.rfind("reallocate", 0), 0u) << call;
}

}  // namespace
