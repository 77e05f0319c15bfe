// How far each SIMD kernel set goes between branches, written once: the
// kernels follow these figures, and the kernel tests take their input lengths
// from them, so that each length stays on the path it is meant for whatever
// the figures are.
#pragma once

#include <cstdint>

namespace fxjson {

struct KernelSchedule {
    // The bytes of a block: one vector.
    uint32_t width;
    // The scan of a run: its first block alone, then steps of shortBlocks
    // blocks to a branch over the next shortSpan bytes, then, on a run longer
    // than that, steps of longBlocks blocks out of line, and short steps again
    // for what is left.
    uint32_t shortBlocks;
    uint32_t shortSpan;
    uint32_t longBlocks;
    // The escapers' windows of blocks: the first of firstEscapeWindow blocks,
    // each after it that follows a window which added an escape twice the
    // last, up to lastEscapeWindow.
    uint32_t firstEscapeWindow;
    uint32_t lastEscapeWindow;
    // The unescaper's windows, in the same way.
    uint32_t firstUnescapeWindow;
    uint32_t lastUnescapeWindow;

    // Each run of windows doubles from its first to its last.
    static constexpr bool Doubles(uint32_t first, uint32_t last) {
        while (first != 0 && first < last) first *= 2;
        return first != 0 && first == last;
    }
    constexpr bool Holds() const {
        return shortBlocks != 0 && shortSpan % ShortStep() == 0 && longBlocks > shortBlocks &&
               Doubles(firstEscapeWindow, lastEscapeWindow) && Doubles(firstUnescapeWindow, lastUnescapeWindow);
    }

    constexpr uint32_t ShortStep() const { return width * shortBlocks; }
    constexpr uint32_t LongStep() const { return width * longBlocks; }
    // Where a run long enough for the long steps takes the first of them.
    constexpr uint32_t LongStart() const { return width + shortSpan; }
};

// The scans: a run that ends within the first block or the short steps
// (prose has an escape every 70 bytes or so) pays for no call; past them the
// long steps test four times as many bytes to a branch, which cuts the cost
// of the test that ends each step. Both widths take the same 128 bytes of
// short steps, in two steps each.
// The escapers' windows: shorter first windows hand back to the kernel too
// often on prose; each window costs a call and its bounds, which longer ones
// spread over more blocks. The 32-byte windows start with steps of two
// blocks, which prose leaves after a step or two, so their cost is a few
// refused steps a window, which windows of 1024 blocks spread the thinnest.
// The unescaper's windows grow longer still: on escaped prose a window
// leaves its blocks only at a \u escape (measured side by side under Wine
// on AVX2, 64 and 128 blocks ran 6% and 2% slower than 256 there), and one
// that finds no escape hands back to the kernel all the same.
// The bounds checks of each escape window size (transform_loops.h) fit
// clang's budget for constant evaluation, which the fuzz builds and
// clang-tidy take: they grow only with the window, not with its square, and
// hold windows of 1024 blocks within both. The unescaper's check takes one
// pass over the rests and free spaces of its last window.
// clang-format off
//                                              width  shortBlocks  shortSpan  longBlocks  escape windows  unescape windows
inline constexpr KernelSchedule Sse2Schedule = {16,    4,           128,       16,         16, 64,         8, 256};
inline constexpr KernelSchedule Avx2Schedule = {32,    2,           128,       8,          16, 1024,       8, 256};
// clang-format on
static_assert(Sse2Schedule.Holds() && Avx2Schedule.Holds(), "a schedule's steps or windows do not fit together");

}  // namespace fxjson
