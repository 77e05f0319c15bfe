// TextBuffer: the growable, NUL-terminated byte buffer every text transform writes into.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxjson {

constexpr uint32_t TextBufferFirstCapacity = 2048;
// capacity is always 2048 * 2^k in 32 bits, so this is the largest it can ever be.
constexpr uint32_t TextBufferMaxCapacity = 0x80000000u;

struct TextBuffer {
    uint32_t capacity;  // bytes allocated at data; 0 while data is null
    uint32_t length;    // text bytes held, not counting the terminating NUL
    char* data;         // null until the first Reserve
    // Set once storage could not be had (heap refused, or more than
    // TextBufferMaxCapacity needed). From then on Reserve and Append do
    // nothing; data, if any, still holds a NUL-terminated prefix and is still
    // owned by the buffer, so ReleaseTextBuffer must run as usual.
    bool failed;
};

// Afterwards data is allocated and capacity - length > n (unless failed).
void Reserve(TextBuffer& buffer, uint32_t n);
// Copies n bytes to the end of the text and keeps it NUL-terminated.
// The source never lies inside the buffer's own storage.
void Append(TextBuffer& buffer, const void* source, uint32_t n);
// Frees the storage and returns the record to its empty state.
void ReleaseTextBuffer(TextBuffer& buffer);

// Owns one buffer for the span of a scope, so that every way out of the
// scope, an unwinding one included, releases the storage.
class ScopedTextBuffer {
public:
    ScopedTextBuffer() : buffer_{} {}
    ~ScopedTextBuffer() { ReleaseTextBuffer(buffer_); }
    ScopedTextBuffer(const ScopedTextBuffer&) = delete;
    ScopedTextBuffer& operator=(const ScopedTextBuffer&) = delete;
    TextBuffer& get() { return buffer_; }
    TextBuffer* operator->() { return &buffer_; }

private:
    TextBuffer buffer_;
};

// The standard-heap routines behind every buffer. Tests put in their own to
// make allocations fail; the library never changes them.
struct TextHeap {
    void* (*allocate)(size_t size);
    void* (*reallocate)(void* block, size_t size);
    void (*release)(void* block);
};

const TextHeap& StandardTextHeap();
// Installs heap (null: the standard heap) and returns the one it replaced.
// Not synchronised: call it only while no buffer is in use.
const TextHeap* SetTextHeap(const TextHeap* heap);

}  // namespace fxjson
