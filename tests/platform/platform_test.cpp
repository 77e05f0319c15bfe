// The platform layer: the same semantics from the real Win32 calls and from
// the Linux stand-in, and the fault countdowns.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fault_injection.h"
#include "tests/support/probes.h"
#include "tests/support/test_thread.h"
#include "text/text_buffer.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

using namespace fxjson;
using namespace fxtest;

TEST(PlatformTest, TlsValuesArePerThreadAndIndicesComeBack) {
    uint32_t index = 0xFFFFFFFF;
    ASSERT_TRUE(PlatformTlsAlloc(&index));
#ifndef _WIN32
    EXPECT_EQ(index, 0u) << "the stand-in's index space starts at 0";
#endif
    int mine = 0;
    int theirs = 0;
    PlatformTlsSet(index, &mine);
    fxtest::TestThread([&] {
        EXPECT_EQ(PlatformTlsGet(index), nullptr);
        PlatformTlsSet(index, &theirs);
        EXPECT_EQ(PlatformTlsGet(index), &theirs);
    }).join();
    EXPECT_EQ(PlatformTlsGet(index), &mine);
    PlatformTlsFree(index);
    uint32_t again = 0xFFFFFFFF;
    ASSERT_TRUE(PlatformTlsAlloc(&again));
    EXPECT_EQ(again, index);
    EXPECT_EQ(PlatformTlsGet(again), nullptr);
    PlatformTlsFree(again);
}

// The index space runs out, and every index comes back: the process's TLS
// slots on Windows, the stand-in's 128 indices on Linux.
TEST(PlatformTest, TlsIndicesRunOutAndComeBack) {
    std::vector<uint32_t> held;
    uint32_t index = 0;
    while (held.size() < 5000 && PlatformTlsAlloc(&index)) held.push_back(index);
    ASSERT_LT(held.size(), 5000u) << "the index space never ran out";
    EXPECT_EQ(std::set<uint32_t>(held.begin(), held.end()).size(), held.size()) << "an index handed out twice";
    index = 0xDEADBEEF;
    EXPECT_FALSE(PlatformTlsAlloc(&index));
    EXPECT_EQ(index, 0xDEADBEEFu) << "a refusal writes no index";
    // One freed is the next handed out, and reads as null.
    const uint32_t middle = held[held.size() / 2];
    int value = 0;
    PlatformTlsSet(middle, &value);
    PlatformTlsFree(middle);
    ASSERT_TRUE(PlatformTlsAlloc(&index));
    EXPECT_EQ(index, middle);
    EXPECT_EQ(PlatformTlsGet(index), nullptr);
    PlatformTlsSet(index, &value);
    for (uint32_t each : held) PlatformTlsFree(each);
    EXPECT_EQ(PlatformTlsGet(index), nullptr) << "a freed index still reads its value";

    // Freeing an index twice, or one past the space, changes nothing; an
    // index past the space reads as null and takes no value.
    PlatformTlsFree(held[0]);
    PlatformTlsFree(5000);
    PlatformTlsSet(5000, &value);
    EXPECT_EQ(PlatformTlsGet(5000), nullptr);
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_TRUE(PlatformTlsAlloc(&first));
    ASSERT_TRUE(PlatformTlsAlloc(&second));
    EXPECT_NE(first, second);
    PlatformTlsFree(first);
    PlatformTlsFree(second);

#ifndef _WIN32
    // The stand-in's indices are the system's thread keys: with none left,
    // it has no index to give either.
    std::vector<pthread_key_t> keys;
    pthread_key_t key;
    while (keys.size() < 100000 && pthread_key_create(&key, nullptr) == 0) keys.push_back(key);
    index = 0xDEADBEEF;
    EXPECT_FALSE(PlatformTlsAlloc(&index));
    EXPECT_EQ(index, 0xDEADBEEFu);
    for (pthread_key_t each : keys) pthread_key_delete(each);
    ASSERT_TRUE(PlatformTlsAlloc(&index));
    PlatformTlsFree(index);
#endif
}

TEST(PlatformTest, BlocksAreZeroFilledAndCountTheirLocks) {
    std::vector<uint32_t> blocks;
    // A movable block of size 0 exists but has no memory to lock.
    const uint32_t empty = PlatformBlockAlloc(0);
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(PlatformBlockLock(empty), nullptr);
    EXPECT_EQ(PlatformBlockLockCount(empty), 0u);
    blocks.push_back(empty);
    for (uint32_t size : {1u, 2u, 100u, 70000u}) {
        const uint32_t block = PlatformBlockAlloc(size);
        ASSERT_NE(block, 0u);
        EXPECT_EQ(PlatformBlockSize(block), size);
        auto* first = static_cast<uint8_t*>(PlatformBlockLock(block));
        ASSERT_NE(first, nullptr);
        auto* second = static_cast<uint8_t*>(PlatformBlockLock(block));
        EXPECT_EQ(first, second);
        EXPECT_EQ(PlatformBlockLockCount(block), 2u);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(first[i], 0) << i;
        if (size > 0) first[size - 1] = 0x5A;
        PlatformBlockUnlock(block);
        PlatformBlockUnlock(block);
        EXPECT_EQ(PlatformBlockLockCount(block), 0u);
        // Unlocked, the block may move, but its bytes go with it.
        const auto* again = static_cast<const uint8_t*>(PlatformBlockLock(block));
        ASSERT_NE(again, nullptr);
        if (size > 0) {
            EXPECT_EQ(again[size - 1], 0x5A) << size;
        }
        PlatformBlockUnlock(block);
        blocks.push_back(block);
    }
    for (uint32_t block : blocks) PlatformBlockFree(block);

    void* context = PlatformHeapAllocZeroed(64);
    ASSERT_NE(context, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(static_cast<uint8_t*>(context)[i], 0);
    PlatformHeapFree(context);
}

#ifndef _WIN32
// The stand-in's own bookkeeping: a handle it never handed out, one it has
// freed, one in a chunk of entries never made and one past every chunk
// lock to nothing and have size 0, and unlocking or freeing them changes
// nothing (a second free does not hand the entry out twice).
TEST(PlatformTest, TheStandInKnowsOnlyTheBlocksItHolds) {
    const uint32_t freed = PlatformBlockAlloc(8);
    ASSERT_NE(freed, 0u);
    PlatformBlockFree(freed);
    for (uint32_t block : {0u, freed, freed + 1000, (4000u << 10) + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(PlatformBlockLock(block), nullptr) << block;
        EXPECT_EQ(PlatformBlockSize(block), 0u) << block;
        PlatformBlockUnlock(block);
        EXPECT_EQ(PlatformBlockLockCount(block), 0u) << block;
        PlatformBlockFree(block);
    }
    const uint32_t first = PlatformBlockAlloc(8);
    const uint32_t second = PlatformBlockAlloc(8);
    EXPECT_EQ(first, freed) << "the freed entry is handed out again";
    EXPECT_NE(second, first);
    PlatformBlockFree(first);
    PlatformBlockFree(second);
}
#endif

// Each thread reads the count, yields, and writes it back one higher, all
// inside the lock: a lock that let two threads in at once would lose counts.
TEST(PlatformTest, TheLockLetsOneThreadInAtATime) {
    PlatformLock lock;
    PlatformLockCreate(lock);
    constexpr int threadCount = 4;
    constexpr int rounds = 5000;
    int count = 0;
    std::vector<fxtest::TestThread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                PlatformLockEnter(lock);
                const int seen = count;
                fxtest::YieldThread();
                count = seen + 1;
                PlatformLockLeave(lock);
            }
        });
    }
    for (fxtest::TestThread& thread : threads) thread.join();
    EXPECT_EQ(count, threadCount * rounds);
    PlatformLockDelete(lock);
}

// Locking needs no lock of ours, but a block's count must not lose a step
// when threads lock and unlock it at once, as Win32 allows. Each thread locks
// and unlocks in pairs, so the count stays far below the 255 at which
// Windows stops counting.
TEST(PlatformTest, ThreadsLockingOneBlockKeepItsCount) {
    const uint32_t block = PlatformBlockAlloc(16);
    ASSERT_NE(block, 0u);
    void* const address = PlatformBlockLock(block);
    ASSERT_NE(address, nullptr);
    bool same[4] = {true, true, true, true};  // one thread each
    std::vector<fxtest::TestThread> threads;
    threads.reserve(4);
    for (bool& mine : same)
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                mine = PlatformBlockLock(block) == address && mine;
                PlatformBlockUnlock(block);
            }
        });
    for (fxtest::TestThread& thread : threads) thread.join();
    for (bool one : same) EXPECT_TRUE(one) << "a lock gave another address";
    EXPECT_EQ(PlatformBlockLockCount(block), 1u) << "only the first lock is left";
    // Unlocking goes no lower than 0.
    PlatformBlockUnlock(block);
    PlatformBlockUnlock(block);
    EXPECT_EQ(PlatformBlockLockCount(block), 0u);
    PlatformBlockFree(block);
}

TEST(PlatformTest, FaultsHitTheNthCallAndTheFollowingOnes) {
    StartServiceWatch();
    const LiveCounts before = CurrentLiveCounts();
    InjectFault(FaultService::BlockAlloc, 2, 1);
    std::vector<uint32_t> got(5);
    for (uint32_t& block : got) block = PlatformBlockAlloc(8);
    EXPECT_NE(got[0], 0u);
    EXPECT_EQ(got[1], 0u);
    EXPECT_EQ(got[2], 0u);
    EXPECT_NE(got[3], 0u);
    EXPECT_NE(got[4], 0u);
    EXPECT_EQ(CurrentLiveCounts().blocks, before.blocks + 3);
    for (uint32_t block : got) {
        if (block != 0) PlatformBlockFree(block);
    }
    EXPECT_EQ(CurrentLiveCounts(), before);

    InjectFault(FaultService::TlsAlloc, 1);
    uint32_t index = 0;
    EXPECT_FALSE(PlatformTlsAlloc(&index));
    ASSERT_TRUE(PlatformTlsAlloc(&index));
    PlatformTlsFree(index);

    // The text heap counts its first allocations apart from its growth.
    InjectFault(FaultService::TextAllocate, 2, 1);
    InjectFault(FaultService::TextReallocate, 1);
    {
        fxjson::ScopedTextBuffer buffers[4];
        for (fxjson::ScopedTextBuffer& buffer : buffers) fxjson::Reserve(buffer.get(), 1);
        EXPECT_FALSE(buffers[0]->failed);
        EXPECT_TRUE(buffers[1]->failed);
        EXPECT_TRUE(buffers[2]->failed);
        EXPECT_FALSE(buffers[3]->failed);
        EXPECT_EQ(CurrentLiveCounts().textStorage, before.textStorage + 2);
        fxjson::Reserve(buffers[0].get(), 5000);
        EXPECT_TRUE(buffers[0]->failed) << "the first growth is refused";
        fxjson::Reserve(buffers[3].get(), 5000);
        EXPECT_FALSE(buffers[3]->failed);
    }
    EXPECT_EQ(CurrentLiveCounts(), before);
    ClearFaults();
}

}  // namespace
