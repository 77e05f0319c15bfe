/*
 * Puts a malloc-backed heap behind the text buffers that counts requests and refuses them on
 * demand. The heap's functions are static and receive no object, so they find the fake through one
 * process-wide pointer. Allocations and reallocations are first noted, then put to the countdowns,
 * and reach the C heap only if neither countdown refuses them.
 */
#include "tests/support/text_heap_fake.h"

#include <cstdio>
#include <cstdlib>

namespace fxtest {
namespace {

std::atomic<FakeTextHeap*> installed{nullptr};

}  // namespace

const fxjson::TextHeap FakeTextHeap::heap_ = {FakeTextHeap::Allocate, FakeTextHeap::Reallocate, FakeTextHeap::Release};

FakeTextHeap::FakeTextHeap() {
    FakeTextHeap* none = nullptr;
    // The pointer is claimed before the heap is installed, so the static functions never find it
    // null. A second fake fails the exchange and aborts the process.
    if (!installed.compare_exchange_strong(none, this)) {
        std::fprintf(stderr, "FakeTextHeap: a second fake while one is installed\n");
        std::abort();
    }
    replaced_ = fxjson::SetTextHeap(&heap_);
}

FakeTextHeap::~FakeTextHeap() {
    // The reverse of construction: the old heap goes back first, and only then is the pointer that
    // Allocate, Reallocate and Release follow cleared.
    fxjson::SetTextHeap(replaced_);
    installed.store(nullptr);
}

void FakeTextHeap::FailStorage(uint32_t nth, uint32_t more) { storage_.Arm(nth, more); }

void FakeTextHeap::Fail(HeapCall call, uint32_t nth, uint32_t more) {
    (call == HeapCall::Allocate ? allocate_ : reallocate_).Arm(nth, more);
}

void FakeTextHeap::ClearFaults() {
    storage_.Disarm();
    allocate_.Disarm();
    reallocate_.Disarm();
}

uint32_t FakeTextHeap::Calls(HeapCall call) const {
    switch (call) {
        case HeapCall::Allocate: return allocate_.calls();
        case HeapCall::Reallocate: return reallocate_.calls();
        case HeapCall::Release: return releases_.load();
    }
    return 0;
}

void FakeTextHeap::RecordRequests() {
    std::lock_guard<fxtest::SpinLock> hold(requestsLock_);
    requests_.clear();
    // Earlier records have just been dropped, so a second call starts the list afresh.
    recording_.store(true);
}

std::vector<HeapRequest> FakeTextHeap::Requests() const {
    std::lock_guard<fxtest::SpinLock> hold(requestsLock_);
    return requests_;
}

void FakeTextHeap::Note(HeapCall call, size_t size) {
    if (!recording_.load()) return;
    std::lock_guard<fxtest::SpinLock> hold(requestsLock_);
    requests_.push_back(HeapRequest{call, size});
}

// Both countdowns that watch the call count it, whichever refuses it.
bool FakeTextHeap::Refuses(HeapCall call) {
    // Both results are taken before they are combined: with || directly between the calls, a
    // refusal by the first would keep the second from counting.
    const bool byKind = (call == HeapCall::Allocate ? allocate_ : reallocate_).CallFails();
    const bool byOrder = storage_.CallFails();
    return byKind || byOrder;
}

void* FakeTextHeap::Allocate(size_t size) {
    FakeTextHeap& self = *installed.load();
    self.Note(HeapCall::Allocate, size);
    if (self.Refuses(HeapCall::Allocate)) return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr) self.live_.fetch_add(1);
    return block;
}

void* FakeTextHeap::Reallocate(void* block, size_t size) {
    FakeTextHeap& self = *installed.load();
    self.Note(HeapCall::Reallocate, size);
    // A refusal looks like a failed realloc: null comes back and the old block is untouched, still
    // held by the caller. A successful one swaps block for block, so the live count stays as it
    // is.
    if (self.Refuses(HeapCall::Reallocate)) return nullptr;
    return std::realloc(block, size);
}

void FakeTextHeap::Release(void* block) {
    FakeTextHeap& self = *installed.load();
    self.Note(HeapCall::Release, 0);
    self.releases_.fetch_add(1);
    // Releasing null counts as a release request, but there was no live block to subtract.
    if (block != nullptr) self.live_.fetch_sub(1);
    std::free(block);
}

}  // namespace fxtest
