// OutputCursor: a transform's write position in a TextBuffer, kept in locals
// between growth steps so that the loops do not go through the record on
// every byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "text/text_buffer.h"

namespace fxjson {

// Made once the buffer has storage. The text written through the cursor
// reaches the buffer at Commit, which also writes the NUL, and at every Grow.
class OutputCursor {
public:
    explicit OutputCursor(TextBuffer& buffer) : buffer_(buffer) { Load(); }

    char* At() const { return data_ + used_; }
    // Storage past the text, the NUL's byte included.
    uint32_t Free() const { return capacity_ - used_; }

    void Advance(uint32_t n) { used_ += n; }
    void MoveTo(const char* end) { used_ = static_cast<uint32_t>(end - data_); }
    void Put(char byte) { data_[used_++] = byte; }
    void Put(const void* bytes, uint32_t n) {
        std::memcpy(data_ + used_, bytes, n);
        used_ += n;
    }

    // The one growth step: commits the text, reserves room for n more bytes
    // and reloads. False once the buffer has failed; it then holds the
    // committed text and the caller stops.
    bool Grow(uint32_t n) {
        Commit();
        Reserve(buffer_, n);
        Load();
        return !buffer_.failed;
    }

    void Commit() {
        buffer_.length = used_;
        data_[used_] = '\0';
    }

private:
    void Load() {
        data_ = buffer_.data;
        capacity_ = buffer_.capacity;
        used_ = buffer_.length;
    }

    TextBuffer& buffer_;
    char* data_;
    uint32_t capacity_;
    uint32_t used_;
};

}  // namespace fxjson
