// The floor of a JSONESCAPESTR call: the platform and heap calls that the
// host interface prescribes for one call, made directly in this process, in
// the order the handler makes them, on blocks of our own:
//   1. the argument block's lock;
//   2. the buffer's first block, 2048 bytes from the standard heap, and one
//      growth to its final capacity when the result needs more;
//   3. a copy of the result into the buffer, standing in for the transform;
//   4. the argument block's unlock;
//   5. a zero-filled movable result block, locked, given its tag word and the
//      text with its NUL, unlocked;
//   6. the TLS read and the host call 11, to the same callback as the call's;
//   7. the buffer's free, and the host's free of the result block.
// In the Linux build these are the stand-in's services, under Wine the real
// Win32 calls: the same platform layer the library runs on, linked into the
// benchmark program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/text_buffer.h"

namespace fxbench {

// The sizes and corpora of the call-against-floor comparison.
extern const uint32_t FloorSizes[5];
extern const int FloorCorpora[2];  // fxbench::Corpus values

// One argument made ready for the floor: its bytes in a block of our own, and
// the result the call gives for it.
struct FloorArgument {
    uint32_t block = 0;
    std::string result;
};

// A set of arguments, each step on the next one, like CallSet's.
class FloorSet {
public:
    bool Prepare(const std::vector<std::string>& arguments);
    void Step();
    void Release();

private:
    std::vector<FloorArgument> arguments_;
    size_t next_ = 0;
};

// JsonEscape alone on the same arguments, into one buffer kept across steps:
// the transform's share of a call; or, with copyOnly, the floor's copy of the
// result in its place, so that what the transform adds to a copy is known.
class TransformSet {
public:
    void Prepare(const std::vector<std::string>& arguments, bool copyOnly = false);
    void Step();
    void Release();

private:
    std::vector<std::string> arguments_;  // the inputs, or with copyOnly their results
    bool copyOnly_ = false;
    size_t next_ = 0;
    fxjson::TextBuffer buffer_{};
};

}  // namespace fxbench
