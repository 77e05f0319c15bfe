// TextBuffer growth: 2048 bytes at first use, then one reallocation straight to
// the smallest doubling that fits.
#include "text/text_buffer.h"

#include <cstdlib>
#include <cstring>

namespace fxjson {

namespace {

void* StandardAllocate(size_t size) { return std::malloc(size); }
void* StandardReallocate(void* block, size_t size) { return std::realloc(block, size); }
void StandardRelease(void* block) { std::free(block); }

constexpr TextHeap StandardHeap = {StandardAllocate, StandardReallocate, StandardRelease};
const TextHeap* currentHeap = &StandardHeap;

}  // namespace

const TextHeap& StandardTextHeap() { return StandardHeap; }

const TextHeap* SetTextHeap(const TextHeap* heap) {
    const TextHeap* previous = currentHeap;
    currentHeap = heap ? heap : &StandardHeap;
    return previous;
}

void Reserve(TextBuffer& buffer, uint32_t n) {
    if (buffer.failed) return;
    if (buffer.data == nullptr) {
        char* first = static_cast<char*>(currentHeap->allocate(TextBufferFirstCapacity));
        if (first == nullptr) {
            buffer.failed = true;
            return;
        }
        first[0] = '\0';
        buffer.data = first;
        buffer.capacity = TextBufferFirstCapacity;
        buffer.length = 0;
    }
    // Room for n more bytes and the NUL. Worked out in 64 bits: the 32-bit
    // sum would wrap for the largest n.
    const uint64_t needed = uint64_t{buffer.length} + n + 1;
    if (needed <= buffer.capacity) return;
    if (needed > TextBufferMaxCapacity) {
        buffer.failed = true;
        return;
    }
    uint32_t grown = buffer.capacity;
    while (grown < needed) grown *= 2;  // stops at TextBufferMaxCapacity at the latest
    // On failure the old block stays where it was, owned by the buffer.
    char* moved = static_cast<char*>(currentHeap->reallocate(buffer.data, grown));
    if (moved == nullptr) {
        buffer.failed = true;
        return;
    }
    buffer.data = moved;
    buffer.capacity = grown;
}

void Append(TextBuffer& buffer, const void* source, uint32_t n) {
    Reserve(buffer, n);
    if (buffer.failed || n == 0) return;
    std::memcpy(buffer.data + buffer.length, source, n);
    buffer.length += n;
    buffer.data[buffer.length] = '\0';
}

void ReleaseTextBuffer(TextBuffer& buffer) {
    if (buffer.data != nullptr) currentHeap->release(buffer.data);
    buffer = TextBuffer{};
}

}  // namespace fxjson
