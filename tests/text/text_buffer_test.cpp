#include "text/text_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/text_heap_fake.h"

using fxjson::Append;
using fxjson::ReleaseTextBuffer;
using fxjson::Reserve;
using fxjson::TextBuffer;

namespace {

using fxtest::HeapCall;
using fxtest::HeapRequest;
using Requests = std::vector<HeapRequest>;

constexpr HeapRequest Allocated(size_t size) { return {HeapCall::Allocate, size}; }
constexpr HeapRequest Reallocated(size_t size) { return {HeapCall::Reallocate, size}; }
constexpr HeapRequest Released{HeapCall::Release, 0};

class TextBufferTest : public ::testing::Test {
protected:
    void SetUp() override { heap_.RecordRequests(); }
    // Also runs after tests that have already released buffer_, so a second release has to be
    // harmless.
    void TearDown() override { ReleaseTextBuffer(buffer_); }
    void AppendFilled(uint32_t n, char byte = 'x') {
        std::string bytes(n, byte);
        Append(buffer_, bytes.data(), n);
    }
    // Declared before buffer_, so the fake heap is constructed first and destroyed last.
    fxtest::FakeTextHeap heap_;
    TextBuffer buffer_{};
};

TEST_F(TextBufferTest, EmptyAppendAllocatesFirstBlock) {
    Append(buffer_, "", 0);
    EXPECT_EQ(buffer_.capacity, 2048u);
    EXPECT_EQ(buffer_.length, 0u);
    ASSERT_NE(buffer_.data, nullptr);
    EXPECT_EQ(buffer_.data[0], '\0');
    EXPECT_EQ(heap_.Requests(), Requests{Allocated(2048)});
}

// heapCalls lists only the requests made by this case's own appends, not the release before them.
struct GrowthCase {
    std::vector<uint32_t> appends;
    uint32_t capacity;
    Requests heapCalls;
};

// The capacity must hold the text and its NUL: 2047 bytes fill 2048 exactly, while 2048 bytes need
// 2049 and so 4096. A first append of 4096 bytes still starts with the 2048 block, then goes
// straight to 8192 without stopping at 4096.
TEST_F(TextBufferTest, GrowsToSmallestDoublingWithOneReallocation) {
    const std::vector<GrowthCase> cases = {
        {{2047}, 2048, {Allocated(2048)}},
        {{2048}, 4096, {Allocated(2048), Reallocated(4096)}},
        {{4096}, 8192, {Allocated(2048), Reallocated(8192)}},
        {{5000}, 8192, {Allocated(2048), Reallocated(8192)}},
        {{2040, 7}, 2048, {Allocated(2048)}},
        {{2040, 8}, 4096, {Allocated(2048), Reallocated(4096)}},
        {{100, 0, 3000, 1}, 4096, {Allocated(2048), Reallocated(4096)}},
    };
    for (const auto& c : cases) {
        ReleaseTextBuffer(buffer_);
        // Taken after the release, so that freeing the previous case's storage is not counted
        // among this case's requests.
        const size_t before = heap_.Requests().size();
        uint32_t total = 0;
        for (uint32_t n : c.appends) {
            AppendFilled(n);
            total += n;
            ASSERT_EQ(buffer_.data[buffer_.length], '\0');
        }
        EXPECT_EQ(buffer_.length, total);
        EXPECT_EQ(buffer_.capacity, c.capacity) << "after " << c.appends.size() << " appends";
        const Requests all = heap_.Requests();
        EXPECT_EQ(Requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.heapCalls);
    }
}

// Reserve counts from the length, not from the capacity: with length 0, the second call needs 2048
// + 1 bytes, not 2048 more than the first.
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
    // The explicit 7 keeps the bytes after the embedded NUL, where strlen stops at 5.
    EXPECT_EQ(std::string(buffer_.data, buffer_.length), std::string("xyzab\0c", 7));
    EXPECT_EQ(std::strlen(buffer_.data), 5u);
}

TEST_F(TextBufferTest, RefusedFirstAllocationFailsWithoutStorage) {
    heap_.FailStorage(1);
    Append(buffer_, "abc", 3);
    EXPECT_TRUE(buffer_.failed);
    EXPECT_EQ(buffer_.data, nullptr);
    EXPECT_EQ(buffer_.capacity, 0u);
    Append(buffer_, "abc", 3);  // stays failed, asks the heap for nothing more
    // The refused request is recorded too, so a retry by the second append would show up as
    // another entry.
    EXPECT_EQ(heap_.Requests(), Requests{Allocated(2048)});
}

TEST_F(TextBufferTest, RefusedReallocationKeepsOldStorage) {
    AppendFilled(2000, 'a');
    heap_.FailStorage(1);
    // Needs 2000 + 100 + 1 = 2101 bytes, so 4096 is requested and refused. None of the new bytes
    // may be written, which is why the NUL is still expected at index 2000.
    AppendFilled(100, 'b');
    EXPECT_TRUE(buffer_.failed);
    ASSERT_NE(buffer_.data, nullptr);
    EXPECT_EQ(buffer_.capacity, 2048u);
    EXPECT_EQ(buffer_.length, 2000u);
    EXPECT_EQ(buffer_.data[2000], '\0');
    AppendFilled(1, 'c');  // nothing more happens after a failure
    EXPECT_EQ(buffer_.length, 2000u);
    ReleaseTextBuffer(buffer_);
    EXPECT_EQ(heap_.Requests(), (Requests{Allocated(2048), Reallocated(4096), Released}));
    EXPECT_EQ(buffer_.data, nullptr);
}

TEST_F(TextBufferTest, CapacityBeyondTwoGigabytesIsRefused) {
    Append(buffer_, "abc", 3);
    // 3 + n + NUL = 2^31 fits the largest capacity: the heap is asked for it
    // (and refuses here, so that no test needs 2 GiB).
    heap_.FailStorage(1);
    Reserve(buffer_, 0x80000000u - 4);
    EXPECT_TRUE(buffer_.failed);
    EXPECT_EQ(buffer_.capacity, 2048u);
    EXPECT_EQ(heap_.Requests(), (Requests{Allocated(2048), Reallocated(0x80000000u)}));
    // No injected refusal may remain, or the first append in the loop could fail instead of the
    // reservation under test.
    heap_.ClearFaults();
    ReleaseTextBuffer(buffer_);
    // Read after the 2 GiB request above, which the final scan would otherwise find and report as
    // a reallocation.
    const size_t before = heap_.Requests().size();

    // With 3 bytes held and the NUL, the first value needs 2^31 + 1, one byte too many. The last
    // needs 2^32 + 3, which would wrap to 3 in 32 bits and seem to fit.
    for (uint32_t n : {0x80000000u - 3, 0x80000000u, 0xFFFFFFFFu}) {
        // A failed buffer stays failed, so each size gets a fresh one, released here because
        // TearDown only handles buffer_.
        TextBuffer buffer{};
        Append(buffer, "abc", 3);
        Reserve(buffer, n);
        EXPECT_TRUE(buffer.failed) << n;
        EXPECT_EQ(buffer.capacity, 2048u) << n;
        EXPECT_EQ(std::string(buffer.data), "abc");
        ReleaseTextBuffer(buffer);
    }
    // Refused by the size rule itself: only the first blocks were asked for.
    const Requests all = heap_.Requests();
    for (auto call = all.begin() + static_cast<std::ptrdiff_t>(before); call != all.end(); ++call) {
        EXPECT_NE(call->call, HeapCall::Reallocate) << call->size;
    }
}

// A null heap puts the standard one back, which SetTextHeap then names as
// the one it replaced.
TEST(TextHeapTest, NullInstallsTheStandardHeap) {
    fxtest::FakeTextHeap fake;
    fake.RecordRequests();
    const fxjson::TextHeap* replaced = fxjson::SetTextHeap(nullptr);
    TextBuffer buffer{};
    Append(buffer, "abc", 3);
    ReleaseTextBuffer(buffer);
    EXPECT_EQ(fake.Requests(), Requests{}) << "the standard heap served the buffer";
    EXPECT_EQ(fxjson::SetTextHeap(replaced), &fxjson::StandardTextHeap());
}

}  // namespace
