// What each side's adapter (compare_side.cpp, built once against each tree's
// text/ headers) gives fxjson_compare: that side's kernel records, the way to
// free the buffers its transforms grow and to choose the heap they grow from,
// and the layout of both records, so that the program can check that the two
// sides agree before it calls the base's code through the working tree's
// types. Written in no namespace of
// the library, so that neither side's rename touches it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxcompare {

// Sizes and member offsets of ScanKernels and TextBuffer.
struct RecordLayout {
    size_t kernelsSize, nameAt, escapeAt, encodeAt, unescapeAt;
    size_t bufferSize, capacityAt, lengthAt, dataAt, failedAt;
};

inline bool operator==(const RecordLayout& a, const RecordLayout& b) {
    return a.kernelsSize == b.kernelsSize && a.nameAt == b.nameAt && a.escapeAt == b.escapeAt &&
           a.encodeAt == b.encodeAt && a.unescapeAt == b.unescapeAt && a.bufferSize == b.bufferSize &&
           a.capacityAt == b.capacityAt && a.lengthAt == b.lengthAt && a.dataAt == b.dataAt && a.failedAt == b.failedAt;
}

constexpr uint32_t MaxSideSets = 8;

// The calls a side's buffers are to be allocated through (its TextHeap).
struct HeapCalls {
    void* (*allocate)(size_t size);
    void* (*reallocate)(void* block, size_t size);
    void (*release)(void* block);
};

struct Side {
    RecordLayout layout;
    uint32_t setCount;                       // the sets this CPU runs, as the side's SupportedScanKernels() has them
    const void* sets[MaxSideSets];           // that side's ScanKernels records
    void (*releaseBuffer)(void* buffer);     // that side's ReleaseTextBuffer
    void (*useHeap)(const HeapCalls& heap);  // that side's SetTextHeap, before any buffer is in use
};

namespace base {
Side Describe();
}
namespace work {
Side Describe();
}

}  // namespace fxcompare
