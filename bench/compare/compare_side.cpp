// One side of fxjson_compare, built twice: against the base's tree with
// -Dfxjson=fxjson_base and against the working tree with -Dfxjson=fxjson_work,
// so that every name of the library here is that side's. It finds its own
// header in its folder, as the base's tree may have none.
#include <cstddef>
#include <type_traits>

#include "compare_side.h"
#include "text/kernels/select_kernels.h"
#include "text/text_buffer.h"

namespace fxcompare {

namespace {

using Kernels = fxjson::ScanKernels;
using Buffer = fxjson::TextBuffer;
using Transform = void (*)(Buffer&, const uint8_t*, uint32_t);

// fxjson_compare calls these members of each side; a tree whose records
// differ in them cannot be compared this way.
static_assert(std::is_same_v<decltype(Kernels::name), const char*>, "ScanKernels::name is not a const char*");
static_assert(std::is_same_v<decltype(Kernels::jsonEscape), Transform>, "ScanKernels::jsonEscape differs");
static_assert(std::is_same_v<decltype(Kernels::jsonEncode), Transform>, "ScanKernels::jsonEncode differs");
static_assert(std::is_same_v<decltype(Kernels::jsonUnescape), Transform>, "ScanKernels::jsonUnescape differs");
static_assert(std::is_same_v<decltype(Buffer::capacity), uint32_t>, "TextBuffer::capacity differs");
static_assert(std::is_same_v<decltype(Buffer::length), uint32_t>, "TextBuffer::length differs");
static_assert(std::is_same_v<decltype(Buffer::data), char*>, "TextBuffer::data differs");
static_assert(std::is_same_v<decltype(Buffer::failed), bool>, "TextBuffer::failed differs");
static_assert(sizeof(fxjson::ScanKernelList::sets) / sizeof(fxjson::ScanKernelList::sets[0]) <= MaxSideSets,
              "more kernel sets than fxjson_compare holds");

void ReleaseBuffer(void* buffer) { fxjson::ReleaseTextBuffer(*static_cast<Buffer*>(buffer)); }

fxjson::TextHeap heap;

void UseHeap(const HeapCalls& calls) {
    heap = {calls.allocate, calls.reallocate, calls.release};
    fxjson::SetTextHeap(&heap);
}

}  // namespace

namespace FX_COMPARE_SIDE {

Side Describe() {
    Side side{};
    side.layout = {sizeof(Kernels),
                   offsetof(Kernels, name),
                   offsetof(Kernels, jsonEscape),
                   offsetof(Kernels, jsonEncode),
                   offsetof(Kernels, jsonUnescape),
                   sizeof(Buffer),
                   offsetof(Buffer, capacity),
                   offsetof(Buffer, length),
                   offsetof(Buffer, data),
                   offsetof(Buffer, failed)};
    const fxjson::ScanKernelList supported = fxjson::SupportedScanKernels();
    for (uint32_t i = 0; i < supported.count; ++i) side.sets[side.setCount++] = supported.sets[i];
    side.releaseBuffer = ReleaseBuffer;
    side.useHeap = UseHeap;
    return side;
}

}  // namespace FX_COMPARE_SIDE

}  // namespace fxcompare
