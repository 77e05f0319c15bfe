// The forms in which the SIMD kernels test a byte class, made from the class
// at compile time so that the letter tables stay the only place a class is
// written. Each kernel that uses a form checks it against the class for all
// 256 bytes with a static_assert.
#pragma once

#include <cstdint>

#include "text/byte_tables.h"

namespace fxjson {

// A class as a few byte compares: a leading range, the bytes below `below`
// (with `signedRange`, below it as signed bytes, which adds every byte from 80
// up), then single bytes, those from 80 up tested only when a block holds one.
struct CompareSet {
    static constexpr uint32_t MaxSingles = 8;
    uint32_t below;
    bool signedRange;
    uint32_t lowCount;
    uint8_t low[MaxSingles];  // singles below 80
    uint32_t highCount;
    uint8_t high[MaxSingles];  // singles from 80 up

    constexpr bool InRange(uint32_t byte) const {
        return byte < below || (signedRange && byte >= 0x80);
    }
    constexpr bool Contains(uint32_t byte) const {
        if (InRange(byte)) return true;
        for (uint32_t i = 0; i < lowCount; ++i)
            if (low[i] == byte) return true;
        for (uint32_t i = 0; i < highCount; ++i)
            if (high[i] == byte) return true;
        return false;
    }
};

// The longest leading range, then every byte outside it as a single. A class
// with more singles than MaxSingles does not compile (the write past the
// array is not a constant expression); give it a nibble form instead.
constexpr CompareSet CompareSetOf(const ByteClass& set) {
    CompareSet form{};
    while (form.below < 0x80 && set.contains[form.below]) ++form.below;
    bool allHigh = form.below > 0;
    for (uint32_t byte = 0x80; byte < 0x100; ++byte) allHigh = allHigh && set.contains[byte];
    form.signedRange = allHigh;
    for (uint32_t byte = 0; byte < 0x100; ++byte) {
        if (!set.contains[byte] || form.InRange(byte)) continue;
        if (byte < 0x80) {
            form.low[form.lowCount++] = static_cast<uint8_t>(byte);
        } else {
            form.high[form.highCount++] = static_cast<uint8_t>(byte);
        }
    }
    return form;
}

// A class as two 16-entry lookups (for pshufb): a byte is in the class when
// the entry of its low nibble and the entry of its high nibble share a bit.
// Each high nibble whose low-nibble set is new gets a bit of its own; a class
// needing a ninth set loses those bytes and fails the check below.
struct NibbleTables {
    uint8_t byLow[16];
    uint8_t byHigh[16];

    constexpr bool Contains(uint32_t byte) const { return (byLow[byte & 0x0F] & byHigh[byte >> 4]) != 0; }
};

constexpr NibbleTables NibbleTablesOf(const ByteClass& set) {
    NibbleTables tables{};
    uint32_t lowSets[16] = {};  // the low-nibble set each bit stands for
    uint32_t bits = 0;
    for (uint32_t high = 0; high < 16; ++high) {
        uint32_t lows = 0;
        for (uint32_t low = 0; low < 16; ++low)
            if (set.contains[high << 4 | low]) lows |= 1u << low;
        if (lows == 0) continue;
        uint32_t bit = 0;
        while (bit < bits && lowSets[bit] != lows) ++bit;
        if (bit == bits) lowSets[bits++] = lows;
        tables.byHigh[high] = static_cast<uint8_t>(1u << bit);
        for (uint32_t low = 0; low < 16; ++low)
            if (lows >> low & 1) tables.byLow[low] |= static_cast<uint8_t>(1u << bit);
    }
    return tables;
}

template <class Form>
constexpr bool SameAs(const Form& form, const ByteClass& set) {
    for (uint32_t byte = 0; byte < 0x100; ++byte)
        if (form.Contains(byte) != set.contains[byte]) return false;
    return true;
}

// The forms of one class, checked where the kernels instantiate them.
template <const ByteClass& Set>
inline constexpr CompareSet CompareSetFor = CompareSetOf(Set);
template <const ByteClass& Set>
inline constexpr NibbleTables NibbleTablesFor = NibbleTablesOf(Set);

}  // namespace fxjson
