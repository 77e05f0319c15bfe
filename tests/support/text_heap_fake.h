// A text heap for tests: storage from malloc, every request counted, the
// blocks still held counted, and any request refused on demand. While one
// exists it is the heap behind every text buffer; at most one exists at a
// time. Counting and refusing are safe from several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tests/support/fault_countdown.h"
#include "text/text_buffer.h"

namespace fxtest {

enum class HeapCall : uint8_t { Allocate, Reallocate, Release };

struct HeapRequest {
    HeapCall call;
    size_t size;  // 0 for a release
    bool operator==(const HeapRequest& other) const { return call == other.call && size == other.size; }
};

class FakeTextHeap {
public:
    FakeTextHeap();   // installs this heap
    ~FakeTextHeap();  // puts back the heap it replaced
    FakeTextHeap(const FakeTextHeap&) = delete;
    FakeTextHeap& operator=(const FakeTextHeap&) = delete;

    // Of the requests for storage (allocations and reallocations together)
    // from now, the nth is refused (1 = the next; 0 = none), and so are the
    // `more` after it.
    void FailStorage(uint32_t nth, uint32_t more = 0);
    // The same, counting the requests of one kind only (Allocate or Reallocate).
    void Fail(HeapCall call, uint32_t nth, uint32_t more = 0);
    void ClearFaults();

    // Requests since construction, refused ones included.
    uint32_t Calls(HeapCall call) const;
    uint32_t StorageCalls() const { return storage_.calls(); }
    // Blocks handed out and not yet released.
    int64_t LiveBlocks() const { return live_.load(); }

    // Keeps every request from now on, in order, with its size. Off until
    // asked for: a long run makes millions.
    void RecordRequests();
    std::vector<HeapRequest> Requests() const;

private:
    static void* Allocate(size_t size);
    static void* Reallocate(void* block, size_t size);
    static void Release(void* block);
    static const fxjson::TextHeap heap_;

    void Note(HeapCall call, size_t size);
    bool Refuses(HeapCall call);

    FaultCountdown storage_;
    FaultCountdown allocate_;
    FaultCountdown reallocate_;
    std::atomic<uint32_t> releases_{0};
    std::atomic<int64_t> live_{0};
    std::atomic<bool> recording_{false};
    mutable std::mutex requestsMutex_;
    std::vector<HeapRequest> requests_;
    const fxjson::TextHeap* replaced_;
};

}  // namespace fxtest
