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

    constexpr bool InRange(uint32_t byte) const { return byte < below || (signedRange && byte >= 0x80); }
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

// A superset of a class that several blocks are tested by at once, with one
// branch: x = v ^ flip below `below`, kept by the running unsigned minimum
// of x (or the maximum of ~x, at or above 100 - below); the bytes from `from`
// up, kept by the running maximum of v; and single bytes, by equality.
// Flipping the top bit turns a signed range into an unsigned one, and a flip
// of low bits, which maps a range of a power of two onto itself, can move one
// single to the range's end. A block costs two operations for the range, one
// for the top and two for each single.
struct FoldForm {
    static constexpr uint32_t NoTop = 0x100;
    uint8_t flip;
    uint32_t below;  // 0 when there is no range
    uint32_t from;   // NoTop when there are no bytes at the top
    uint32_t count;
    uint8_t singles[CompareSet::MaxSingles];

    constexpr bool Contains(uint32_t byte) const {
        if ((byte ^ flip) < below || byte >= from) return true;
        for (uint32_t i = 0; i < count; ++i)
            if (singles[i] == byte) return true;
        return false;
    }
};

constexpr bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Singles from 7F up share one maximum from the lowest of them, which takes
// the bytes between them too; the fold is then a superset of the class.
constexpr FoldForm FoldFormOf(const CompareSet& form) {
    FoldForm fold{};
    fold.from = FoldForm::NoTop;
    if (form.below != 0) {
        fold.flip = form.signedRange ? 0x80 : 0;
        fold.below = form.signedRange ? 0x80 + form.below : form.below;
    }
    uint8_t singles[2 * CompareSet::MaxSingles] = {};
    uint32_t count = 0;
    for (uint32_t i = 0; i < form.lowCount; ++i) singles[count++] = form.low[i];
    for (uint32_t i = 0; i < form.highCount; ++i) singles[count++] = form.high[i];
    for (uint32_t i = 0; i < count; ++i)
        if (singles[i] >= 0x7F && singles[i] < fold.from) fold.from = singles[i];
    bool folded = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t single = singles[i];
        if (single >= fold.from) continue;
        const uint32_t shift = single ^ fold.flip ^ fold.below;
        if (!folded && IsPowerOfTwo(form.below) && shift < form.below) {
            fold.flip = static_cast<uint8_t>(fold.flip ^ shift);
            fold.below += 1;
            folded = true;
        } else {
            fold.singles[fold.count++] = static_cast<uint8_t>(single);
        }
    }
    return fold;
}

// Every byte of the class is in the form (a superset may hold more).
template <class Form>
constexpr bool Covers(const Form& form, const ByteClass& set) {
    for (uint32_t byte = 0; byte < 0x100; ++byte)
        if (set.contains[byte] && !form.Contains(byte)) return false;
    return true;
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
template <const ByteClass& Set>
inline constexpr FoldForm FoldFormFor = FoldFormOf(CompareSetFor<Set>);

// The two-character escapes of a letter table, in the forms that let a block
// with several of them be spread with byte shuffles (pshufb):
//   byNibble  the one two-character byte below 80 with that low nibble, or 80,
//             which no byte that looks it up can equal;
//   single    the one two-character byte that another took the nibble of; it
//             must be its own letter (the backslash), so needs no fixing;
//   fix       byte ^ letter for the byte in byNibble, so that one XOR puts
//             every letter in place.
struct TwoCharForm {
    uint8_t byNibble[16];
    uint8_t fix[16];
    uint32_t single;  // NoSingle when there is none
    bool fits;
    static constexpr uint32_t NoSingle = 0x100;  // every two-character byte found a place

    constexpr bool Contains(uint32_t byte) const {
        return byte == single || (byte < 0x80 && byNibble[byte & 0x0F] == byte);
    }
    constexpr uint32_t Letter(uint32_t byte) const { return byte == single ? byte : byte ^ fix[byte & 0x0F]; }
};

constexpr bool IsTwoChar(uint8_t letter) { return letter != 0 && letter != 'u'; }

constexpr TwoCharForm TwoCharFormOf(const uint8_t (&letters)[256]) {
    TwoCharForm form{};
    for (uint8_t& entry : form.byNibble) entry = 0x80;
    bool singleTaken = false;
    form.fits = true;
    for (uint32_t byte = 0; byte < 0x100; ++byte) {
        if (!IsTwoChar(letters[byte])) continue;
        const uint32_t nibble = byte & 0x0F;
        if (byte < 0x80 && form.byNibble[nibble] == 0x80) {
            form.byNibble[nibble] = static_cast<uint8_t>(byte);
            form.fix[nibble] = static_cast<uint8_t>(byte ^ letters[byte]);
        } else if (!singleTaken && letters[byte] == byte) {
            form.single = byte;
            singleTaken = true;
        } else {
            form.fits = false;
        }
    }
    if (!singleTaken) form.single = TwoCharForm::NoSingle;
    return form;
}

// The form against its letter table for all 256 bytes: the same bytes, and
// the letter each gets.
constexpr bool SameTwoChars(const TwoCharForm& form, const uint8_t (&letters)[256]) {
    if (!form.fits) return false;
    for (uint32_t byte = 0; byte < 0x100; ++byte) {
        if (form.Contains(byte) != IsTwoChar(letters[byte])) return false;
        if (form.Contains(byte) && form.Letter(byte) != letters[byte]) return false;
    }
    return true;
}

// Each byte's first two output bytes when the text has room for its escape
// there: the backslash and its letter for a two-character byte, the
// backslash and 'u' for a six-byte one, else the byte itself (twice). Only
// an escaped byte has a pair that starts with a backslash, which is always
// escaped, and only a six-byte one a pair that ends in 'u' after it: so a
// window that patches a block by a byte's pair tells from the pair alone
// that a six-byte escape is not for it.
struct EscapePairs {
    uint8_t pairs[256][2];
};

constexpr EscapePairs EscapePairsOf(const uint8_t (&letters)[256]) {
    EscapePairs pairs{};
    for (uint32_t byte = 0; byte < 0x100; ++byte) {
        const bool escaped = letters[byte] != 0;
        pairs.pairs[byte][0] = escaped ? static_cast<uint8_t>('\\') : static_cast<uint8_t>(byte);
        pairs.pairs[byte][1] = escaped ? letters[byte] : static_cast<uint8_t>(byte);
    }
    return pairs;
}

// Shuffle controls that spread 8 bytes with two-character escapes among them:
// the source holds byte i at 2i and a backslash at 2i + 1, and the row of a
// mask of escaped bytes puts a backslash before each of them; its first 8 +
// popcount(mask) entries are the spread bytes.
struct SpreadControls {
    uint8_t rows[256][16];
};

constexpr SpreadControls MakeSpreadControls() {
    SpreadControls controls{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
        uint32_t at = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            if (mask >> i & 1) controls.rows[mask][at++] = static_cast<uint8_t>(2 * i + 1);
            controls.rows[mask][at++] = static_cast<uint8_t>(2 * i);
        }
        while (at < 16) controls.rows[mask][at++] = 0x80;  // zero, past the spread bytes
    }
    return controls;
}

// Each row run as the shuffle runs it on a source of 8 bytes, against the
// bytes written out for its mask: a backslash and the byte for each escaped
// byte, the byte alone for the others.
constexpr bool SpreadsHold(const SpreadControls& controls) {
    for (uint32_t mask = 0; mask < 256; ++mask) {
        uint8_t source[16] = {};
        for (uint32_t i = 0; i < 8; ++i) {
            source[2 * i] = static_cast<uint8_t>('a' + i);
            source[2 * i + 1] = '\\';
        }
        uint8_t expected[16] = {};
        uint32_t length = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            if (mask >> i & 1) expected[length++] = '\\';
            expected[length++] = static_cast<uint8_t>('a' + i);
        }
        for (uint32_t j = 0; j < length; ++j) {
            const uint8_t control = controls.rows[mask][j];
            const uint8_t shuffled = control & 0x80 ? 0 : source[control & 0x0F];
            if (shuffled != expected[j]) return false;
        }
    }
    return true;
}

// Shuffle controls that spell 4 bytes of a block whatever their escapes:
// each byte as it is, as a backslash and its letter, or as \u00 and its two
// hex digits. A group's source holds the 4 bytes, with its letter in place of
// each two-character byte, at SpellBytes, their high hex digits at
// SpellHighDigits and low ones at SpellLowDigits, then a backslash, 'u' and
// '0'. A row's index has bit i for a six-byte escape at byte i and bit 4 + i
// for a two-character one; its first lengths[index] entries, at most 24, are
// the spelled bytes: the first 16 shuffle the source in a vector's lower
// lane, the rest its copy in the upper lane.
constexpr uint32_t SpellGroup = 4;
constexpr uint8_t SpellBytes = 0, SpellHighDigits = 4, SpellLowDigits = 8, SpellBackslash = 12, SpellU = 13,
                  SpellZero = 14;
constexpr uint32_t SpellGroupMost = SpellGroup * MaxEscapeBytes;
struct SpellControls {
    uint8_t rows[256][32];
    uint8_t lengths[256];
};

constexpr SpellControls MakeSpellControls() {
    SpellControls controls{};
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t at = 0;
        for (uint32_t i = 0; i < SpellGroup; ++i) {
            const auto byte = static_cast<uint8_t>(SpellBytes + i);
            if (index >> i & 1) {
                const uint8_t six[] = {SpellBackslash,
                                       SpellU,
                                       SpellZero,
                                       SpellZero,
                                       static_cast<uint8_t>(SpellHighDigits + i),
                                       static_cast<uint8_t>(SpellLowDigits + i)};
                for (const uint8_t control : six) controls.rows[index][at++] = control;
            } else if (index >> (SpellGroup + i) & 1) {
                controls.rows[index][at++] = SpellBackslash;
                controls.rows[index][at++] = byte;
            } else {
                controls.rows[index][at++] = byte;
            }
        }
        controls.lengths[index] = static_cast<uint8_t>(at);
        while (at < 32) controls.rows[index][at++] = 0x80;  // zero, past the spelled bytes
    }
    return controls;
}

// The sample group that SpellsHold spells: its bytes, and the letters that
// stand in for them as two-character escapes.
constexpr uint8_t SpellSampleBytes[SpellGroup] = {0x01, 0x9A, 0x5C, 0xE0};
constexpr uint8_t SpellSampleLetters[SpellGroup] = {'b', 't', '\\', 'n'};
constexpr uint8_t HexDigitOf(uint32_t nibble) { return static_cast<uint8_t>(HexDigits[nibble]); }

// The sample group's source for a row index, as the spelling makes it.
struct SpellSource {
    uint8_t bytes[16];
};
constexpr SpellSource SampleSource(uint32_t index) {
    SpellSource source{};
    for (uint32_t i = 0; i < SpellGroup; ++i) {
        const bool twoChar = (index >> (SpellGroup + i) & 1) != 0;
        source.bytes[SpellBytes + i] = twoChar ? SpellSampleLetters[i] : SpellSampleBytes[i];
        source.bytes[SpellHighDigits + i] = HexDigitOf(SpellSampleBytes[i] >> 4);
        source.bytes[SpellLowDigits + i] = HexDigitOf(SpellSampleBytes[i] & 0x0F);
    }
    source.bytes[SpellBackslash] = '\\';
    source.bytes[SpellU] = 'u';
    source.bytes[SpellZero] = '0';
    return source;
}

// What the scalar rule writes for the sample group with the kinds of a row
// index.
struct SpelledGroup {
    uint8_t bytes[SpellGroupMost];
    uint32_t length;
};
constexpr SpelledGroup SampleSpelled(uint32_t index) {
    SpelledGroup spelled{};
    for (uint32_t i = 0; i < SpellGroup; ++i) {
        const uint8_t byte = SpellSampleBytes[i];
        if ((index >> i & 1) != 0) {
            const uint8_t six[] = {'\\', 'u', '0', '0', HexDigitOf(byte >> 4), HexDigitOf(byte & 0x0F)};
            for (const uint8_t out : six) spelled.bytes[spelled.length++] = out;
        } else if ((index >> (SpellGroup + i) & 1) != 0) {
            spelled.bytes[spelled.length++] = '\\';
            spelled.bytes[spelled.length++] = SpellSampleLetters[i];
        } else {
            spelled.bytes[spelled.length++] = byte;
        }
    }
    return spelled;
}

// Each row run as the shuffle runs it, on the sample's source in both lanes,
// against what the scalar rule writes for the kinds its index gives. A row
// whose index marks a byte both ways is never taken.
constexpr bool SpellsHold(const SpellControls& controls) {
    for (uint32_t index = 0; index < 256; ++index) {
        if ((index & index >> SpellGroup) != 0) continue;
        const SpellSource source = SampleSource(index);
        const SpelledGroup expected = SampleSpelled(index);
        if (controls.lengths[index] != expected.length) return false;
        for (uint32_t j = 0; j < expected.length; ++j) {
            const uint8_t control = controls.rows[index][j];
            // Entries from 16 on shuffle the upper lane's copy of the source.
            const uint8_t shuffled = (control & 0x80) != 0 ? 0 : source.bytes[control & 0x0F];
            if (shuffled != expected.bytes[j]) return false;
        }
    }
    return true;
}

template <const uint8_t (&Letters)[256]>
inline constexpr TwoCharForm TwoCharFormFor = TwoCharFormOf(Letters);
inline constexpr SpreadControls SpreadRows = MakeSpreadControls();
static_assert(SpreadsHold(SpreadRows), "a spread control misplaces a byte");
// HexDigits as a 16-entry table, for the shuffles that spell them.
struct HexDigitRow {
    uint8_t digits[16];
};
inline constexpr HexDigitRow HexDigitsRow = [] {
    HexDigitRow row{};
    for (uint32_t nibble = 0; nibble < 16; ++nibble) row.digits[nibble] = HexDigitOf(nibble);
    return row;
}();
inline constexpr SpellControls SpellRows = MakeSpellControls();
static_assert(SpellsHold(SpellRows), "a spell control misplaces a byte");

}  // namespace fxjson
