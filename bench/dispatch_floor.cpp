/*
 * Replays the platform and heap work of one call on prepared arguments, and separately times the
 * escaping or a plain copy of its result. Prepare does the work that must stay out of the timing:
 * it escapes texts ahead and fills argument blocks. Step then handles one argument and moves on,
 * wrapping at the end, so Prepare has to come first and leave at least one argument. Neither set
 * has a destructor here, so its owner calls Release to give back blocks and buffer. The TLS slot
 * is shared by all floor sets and outlives them.
 */
#include "bench/dispatch_floor.h"

#include <cstdlib>
#include <cstring>

#include "bench/corpora.h"
#include "bench/dispatch_calls.h"
#include "platform/platform.h"
#include "text/json_escape.h"

namespace fxbench {

namespace {

using fxjson::HostCall;
using fxjson::HostValue;

// What the library finds through its TLS index: here, the host's callback.
struct FloorThread {
    fxjson::HostCallback hostCallback;
};
// Static storage, because the TLS slot keeps this address for as long as the slot is held.
FloorThread floorThread = {NoteResult};
uint32_t floorTlsIndex = 0;
bool floorTlsHeld = false;

// The length is passed along, so a NUL inside the text does not end it early. A buffer that never
// got memory gives an empty string.
std::string Escaped(const std::string& text) {
    fxjson::ScopedTextBuffer buffer;
    fxjson::JsonEscape(buffer.get(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    return buffer->data != nullptr ? std::string(buffer->data, buffer->length) : std::string();
}

// The buffer's capacity for a result of this length: 2048 doubled until the
// text and its NUL fit.
uint32_t CapacityFor(uint32_t length) {
    // The comparison is <= so that the NUL has room: length 2047 stays at 2048, while 2048 goes to
    // 4096.
    uint32_t capacity = fxjson::TextBufferFirstCapacity;
    while (capacity <= length) capacity *= 2;
    return capacity;
}

void Floor(const FloorArgument& argument) {
    const uint32_t length = static_cast<uint32_t>(argument.result.size());
    // 1-4: the argument is locked while the transform reads it.
    if (fxjson::PlatformBlockLock(argument.block) == nullptr) return;
    char* buffer = static_cast<char*>(std::malloc(fxjson::TextBufferFirstCapacity));
    const uint32_t capacity = CapacityFor(length);
    // Goes straight to the final size: a result of 5000 bytes makes one realloc to 8192, not two
    // by way of 4096.
    if (capacity != fxjson::TextBufferFirstCapacity) buffer = static_cast<char*>(std::realloc(buffer, capacity));
    std::memcpy(buffer, argument.result.c_str(), length + 1);
    fxjson::PlatformBlockUnlock(argument.block);
    // 5: the result block.
    const uint32_t result = fxjson::PlatformBlockAlloc(length + 1 + 2);
    auto* data = static_cast<uint8_t*>(fxjson::PlatformBlockLock(result));
    fxjson::StoreU16(data, fxjson::ResultTag);
    std::memcpy(data + 2, buffer, length + 1);
    fxjson::PlatformBlockUnlock(result);
    // 6: the host call, as CallHost makes it.
    HostValue value{};
    value.type = fxjson::ResultValueType;
    value.length = length;
    value.handle = 1;
    // Reads the slot that FloorSet::Prepare filled, so Prepare must have succeeded on this thread.
    const auto* thread = static_cast<const FloorThread*>(fxjson::PlatformTlsGet(floorTlsIndex));
    HostCall call{};
    call.word = fxjson::AddressWord(&value);
    call.code = fxjson::HostCallResult;
    call.reserved = 0;
    thread->hostCallback(&call);
    // 7
    std::free(buffer);
    fxjson::PlatformBlockFree(result);
}

}  // namespace

const uint32_t FloorSizes[5] = {16, 256, 4096, 65536, 1048576};
const int FloorCorpora[2] = {static_cast<int>(Corpus::Plain), static_cast<int>(Corpus::Prose)};

bool FloorSet::Prepare(const std::vector<std::string>& arguments) {
    Release();
    if (!floorTlsHeld) {
        if (!fxjson::PlatformTlsAlloc(&floorTlsIndex)) return false;
        fxjson::PlatformTlsSet(floorTlsIndex, &floorThread);
        floorTlsHeld = true;
    }
    bool ready = !arguments.empty();
    // The two bytes before the text are the tag word's place, as in the result block. An argument
    // whose block cannot be locked is still stored, and Floor returns early if its lock fails
    // again.
    for (const std::string& text : arguments) {
        FloorArgument argument;
        argument.result = Escaped(text);
        argument.block = fxjson::PlatformBlockAlloc(static_cast<uint32_t>(text.size()) + 2);
        auto* data = static_cast<uint8_t*>(fxjson::PlatformBlockLock(argument.block));
        if (data == nullptr) {
            ready = false;
        } else {
            std::memcpy(data + 2, text.data(), text.size());
            fxjson::PlatformBlockUnlock(argument.block);
        }
        arguments_.push_back(argument);
    }
    return ready;
}

void FloorSet::Step() { Floor(arguments_[next_++ % arguments_.size()]); }

void FloorSet::Release() {
    for (const FloorArgument& argument : arguments_) fxjson::PlatformBlockFree(argument.block);
    arguments_.clear();
    next_ = 0;
}

void TransformSet::Prepare(const std::vector<std::string>& arguments, bool copyOnly) {
    Release();
    copyOnly_ = copyOnly;
    // With copyOnly the escaping happens here, so that Step is left with the copy alone.
    for (const std::string& text : arguments) arguments_.push_back(copyOnly ? Escaped(text) : text);
}

void TransformSet::Step() {
    const std::string& text = arguments_[next_++ % arguments_.size()];
    const uint32_t length = static_cast<uint32_t>(text.size());
    // Only the length goes back to zero; the memory stays, so later steps need no growth once the
    // buffer fits the largest result.
    buffer_.length = 0;
    if (buffer_.data != nullptr) buffer_.data[0] = '\0';
    if (copyOnly_) {
        fxjson::Reserve(buffer_, length);
        if (!buffer_.failed) std::memcpy(buffer_.data, text.c_str(), length + 1);
    } else {
        fxjson::JsonEscape(buffer_, reinterpret_cast<const uint8_t*>(text.data()), length);
    }
}

void TransformSet::Release() {
    fxjson::ReleaseTextBuffer(buffer_);
    arguments_.clear();
    next_ = 0;
}

}  // namespace fxbench
