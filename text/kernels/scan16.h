// The 16-byte scan over the three byte classes, in SSE2 intrinsics. Included
// by the kernel files inside their own target region (sse2 or avx2), so that
// each gets a copy built for its instruction set; everything here has
// internal linkage, so no copy can stand in for another at link time. Include
// <emmintrin.h>, <cstring>, <utility> and class_forms.h before the region.
// Its fold (FoldOf) also serves the 32-byte scan, over that width's lanes.
#ifndef FX_KERNEL_REGION
#error "include only inside a kernel file's target region"
#endif

namespace fxjson {
namespace {

inline __m128i Splat16(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// The byte lanes of a 16-byte block, for the fold below.
struct Lanes16 {
    using Vector = __m128i;
    static constexpr uint32_t Width = 16;
    static inline Vector Splat(int byte) { return Splat16(byte); }
    static inline Vector Zero() { return _mm_setzero_si128(); }
    static inline Vector Xor(Vector a, Vector b) { return _mm_xor_si128(a, b); }
    static inline Vector Or(Vector a, Vector b) { return _mm_or_si128(a, b); }
    static inline Vector Max(Vector a, Vector b) { return _mm_max_epu8(a, b); }
    static inline Vector Same(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
    static inline Vector AddSaturated(Vector a, Vector b) { return _mm_adds_epu8(a, b); }
    static inline Vector SubSaturated(Vector a, Vector b) { return _mm_subs_epu8(a, b); }
    static inline uint32_t TopBits(Vector v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
    // The block at input + at, copied to output + at when Copy.
    template <bool Copy>
    static inline Vector Load(char* output, const uint8_t* input, uint32_t at) {
        const Vector v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + at));
        if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(output + at), v);
        return v;
    }
};

// The fold of a class's blocks, one at a time, as running maxima only: of v
// for the bytes at the top, of the key v ^ ~flip for the range (a byte below
// `below` after the flip is at or above 100 - below after the complement),
// and of the singles' compares with the key (each single flipped the same
// way), where a hit gives FF. Each maximum takes one piece of a block, so no
// chain of dependent maxima grows by more than one a block, which lets a
// step take many blocks to a branch: with the compares maxed into the
// range's maximum, its chain took two a block. Each piece goes into its
// maximum as soon as it is made, so v is dead after the top's maximum and
// the key after its compare: i686 GCC then turns v into the key and the key
// into the compare in place, with no copy after a step's first block (SSE2
// operations overwrite an operand). Three maxima and a single's constant fit
// the i686 build's eight vector registers. One form for each vector width
// (Lanes).
template <const ByteClass& Set, class VectorLanes>
struct FoldOf {
    using Lanes = VectorLanes;
    using Vector = typename Lanes::Vector;
    static constexpr const FoldForm& Fold = FoldFormFor<Set>;
    static_assert(Covers(Fold, Set), "the fold misses a byte of its class");
    static constexpr bool FoldsRange = Fold.below != 0;
    static constexpr bool FoldsTop = Fold.from != FoldForm::NoTop;
    static constexpr bool FoldsSingles = Fold.count != 0;
    // The key's flip; without a range the key is v itself.
    static constexpr uint32_t KeyFlip = FoldsRange ? Fold.flip ^ 0xFFu : 0;
    struct Folding {
        Vector range, top, singles;
    };
    static inline Vector KeyIs(Vector key, uint32_t single) {
        return Lanes::Same(key, Lanes::Splat(static_cast<int>(single ^ KeyFlip)));
    }
    // Maxima, not ORs: GCC sees through an OR of compares and a flip, and
    // would compare v rather than the key, which costs a copy of v.
    template <bool First, size_t... I>
    static inline Vector MaxSame(Vector most, Vector key, std::index_sequence<0, I...>) {
        most = First ? KeyIs(key, Fold.singles[0]) : Lanes::Max(most, KeyIs(key, Fold.singles[0]));
        ((most = Lanes::Max(most, KeyIs(key, Fold.singles[I]))), ...);
        return most;
    }
    // v's pieces into folded: they start it for the first block and are
    // maxed into the blocks before it for the others.
    template <bool First>
    static inline void FoldIn(Folding& folded, Vector v) {
        if constexpr (FoldsTop) folded.top = First ? v : Lanes::Max(folded.top, v);
        const Vector key = KeyFlip != 0 ? Lanes::Xor(v, Lanes::Splat(static_cast<int>(KeyFlip))) : v;
        if constexpr (FoldsRange) folded.range = First ? key : Lanes::Max(folded.range, key);
        if constexpr (FoldsSingles) {
            folded.singles = MaxSame<First>(folded.singles, key, std::make_index_sequence<Fold.count>());
        }
    }
    // The top bit set where a byte is at or above From: the byte moved by 80 - From.
    template <uint32_t From>
    static inline Vector TopBitFrom(Vector v) {
        if constexpr (From <= 0x80) {
            return Lanes::AddSaturated(v, Lanes::Splat(0x80 - static_cast<int>(From)));
        } else {
            return Lanes::SubSaturated(v, Lanes::Splat(static_cast<int>(From) - 0x80));
        }
    }
    // Whether the folded blocks hold a byte of the fold.
    static inline bool Hit(const Folding& folded) {
        Vector hits = FoldsSingles ? folded.singles : Lanes::Zero();
        if constexpr (FoldsRange) hits = Lanes::Or(hits, TopBitFrom<0x100 - Fold.below>(folded.range));
        if constexpr (FoldsTop) hits = Lanes::Or(hits, TopBitFrom<Fold.from>(folded.top));
        return Lanes::TopBits(hits) != 0;
    }
    // Whether the blocks from at, one for each index, hold a byte of the
    // fold. Forced inline: at eight blocks and more GCC's limits keep it out
    // of line in the JsonEscape loops, and the call and its reloaded
    // constants then cost each step more than a block's test.
    template <bool Copy, size_t... Later>
    [[gnu::always_inline]] static inline bool HitAt(char* output, const uint8_t* input, uint32_t at,
                                                    std::index_sequence<0, Later...>) {
        Folding folded{Lanes::Zero(), Lanes::Zero(), Lanes::Zero()};
        FoldIn<true>(folded, Lanes::template Load<Copy>(output, input, at));
        (FoldIn<false>(folded,
                       Lanes::template Load<Copy>(output, input, at + Lanes::Width * static_cast<uint32_t>(Later))),
         ...);
        return Hit(folded);
    }
};

// A byte class tested by the compares of its compare set: Mask gives the bit
// mask of its bytes in a block and Needs tests one byte.
template <const ByteClass& Set>
struct Class16 {
    static constexpr const CompareSet& Form = CompareSetFor<Set>;
    static_assert(SameAs(Form, Set), "the compare set classifies a byte otherwise than its table");

    static inline __m128i Range(__m128i v) {
        if constexpr (Form.below == 0) {
            return _mm_setzero_si128();
        } else if constexpr (Form.signedRange) {
            // Signed v < below also takes, as negatives, every byte from 80 up.
            return _mm_cmplt_epi8(v, Splat16(Form.below));
        } else {
            // Unsigned v < below is max(v, below - 1) == below - 1.
            const __m128i top = Splat16(Form.below - 1);
            return _mm_cmpeq_epi8(_mm_max_epu8(v, top), top);
        }
    }
    template <size_t... I>
    static inline __m128i AnyOf(__m128i v, __m128i hits, const uint8_t (&bytes)[CompareSet::MaxSingles],
                                std::index_sequence<I...>) {
        (void)v;  // unused for an empty set
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, Splat16(bytes[I])))), ...);
        return hits;
    }
    static inline __m128i LowHits(__m128i v) {
        return AnyOf(v, Range(v), Form.low, std::make_index_sequence<Form.lowCount>());
    }
    static inline uint32_t Mask(__m128i v) {
        __m128i hits = LowHits(v);
        if constexpr (Form.highCount != 0) {
            // Only a block holding a byte from 80 up needs the high singles.
            if (_mm_movemask_epi8(v) != 0) {
                hits = AnyOf(v, hits, Form.high, std::make_index_sequence<Form.highCount>());
            }
        }
        return static_cast<uint32_t>(_mm_movemask_epi8(hits));
    }
    // A class that holds 7F, a range below it and single bytes from 80 up:
    // with one added to each byte, 7F and every byte from 80 up are
    // negative, so one signed compare takes them with the range, and 7F
    // needs no compare of its own. That takes a superset of the class, which
    // the exact Mask then checks. (A class holding every byte from 80 up is
    // faster in single blocks.)
    static constexpr bool Folds7F =
        Set.contains[0x7F] && Form.below > 0 && Form.below < 0x7F && !Form.signedRange && Form.highCount != 0;
    static constexpr CompareSet Folded = [] {
        CompareSet form = Form;
        form.lowCount = 0;
        for (uint32_t i = 0; i < Form.lowCount; ++i)
            if (Form.low[i] != 0x7F) form.low[form.lowCount++] = Form.low[i];
        return form;
    }();
    static inline __m128i FoldedHits(__m128i v) {
        const __m128i range = _mm_cmplt_epi8(_mm_add_epi8(v, Splat16(1)), Splat16(Form.below + 1));
        return AnyOf(v, range, Folded.low, std::make_index_sequence<Folded.lowCount>());
    }
    // Whether either of two blocks holds a byte of the class, with one
    // branch on the hits of both.
    static inline bool AnyIn(__m128i v0, __m128i v1) {
        if (_mm_movemask_epi8(_mm_or_si128(FoldedHits(v0), FoldedHits(v1))) == 0) return false;
        return (Mask(v0) | Mask(v1)) != 0;
    }
    static inline bool Needs(uint8_t byte) { return Set.contains[byte]; }

    using Fold = FoldOf<Set, Lanes16>;
};

using Escape16 = Class16<JsonEscapeClass>;
using Encode16 = Class16<JsonEncodeClass>;
using Backslash16 = Class16<EscapeStartClass>;

inline __m128i Load4(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(word));
}

inline void Store4(char* p, __m128i v) {
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &word, 4);
}

// Whole 16-byte blocks for the transform loops: a copy, and a copy that also
// gives the block's mask of Class bytes.
template <class Class>
struct Blocks16 {
    static constexpr uint32_t Width = 16;
    using Vector = __m128i;
    static inline Vector Load(const uint8_t* input) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(input)); }
    static inline void Store(char* output, Vector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(output), v); }
    static inline uint32_t Mask(Vector v) { return Class::Mask(v); }
    static inline void Copy(char* output, const uint8_t* input) { Store(output, Load(input)); }
    static inline uint32_t CopyMask(char* output, const uint8_t* input) {
        return Class::Mask(Lanes16::Load<true>(output, input, 0));
    }
};

inline uint32_t LowestBit(uint32_t mask) { return static_cast<uint32_t>(__builtin_ctz(mask)); }

// Each Scan step below finds the first byte of Class in input[0, length),
// copying what precedes it when Copy, and returns length if there is none.
// Bytes before a hit are known to pass, so a reload that overlaps them finds
// nothing new there and its first hit is the true one.

// Steps of Blocks blocks to a branch, tested by the fold Folds, from i
// while a whole step fits before end. True at the first step that holds a
// byte of the fold, with i at that step for the steps below, which find the
// byte or pass a byte that only the fold holds.
template <class Folds, bool Copy, uint32_t Blocks>
inline bool ScanSteps(char* output, const uint8_t* input, uint32_t end, uint32_t& i) {
    constexpr uint32_t Step = Folds::Lanes::Width * Blocks;
    // The end of the steps, computed once, leaves one compare to each step.
    const uint32_t last = i + (end - i) / Step * Step;
    // A local index: the stores through output, a char pointer, could
    // change i as far as GCC knows, so i itself would be reloaded each step.
    uint32_t at = i;
    for (; at != last; at += Step) {
        if (Folds::template HitAt<Copy>(output, input, at, std::make_index_sequence<Blocks>())) break;
    }
    i = at;
    return at != last;
}

// The steps of a long run, out of line: inlined into a kernel, i686 GCC
// leaves the loop too few vector registers, reloads its constants and copies
// its maxima each step, about a tenth more instructions a block. A run that
// reaches them is long, so the call costs little.
template <class Folds, bool Copy, uint32_t Blocks>
[[gnu::noinline]] bool ScanLongSteps(char* output, const uint8_t* input, uint32_t end, uint32_t& i) {
    return ScanSteps<Folds, Copy, Blocks>(output, input, end, i);
}

// For a class that folds 7F: pairs of whole blocks, one branch each; only a
// pair with a hit asks which block holds it. True with i at the hit, else
// false with i at the blocks left.
template <class Class, bool Copy>
inline bool ScanPairs(char* output, const uint8_t* input, uint32_t length, uint32_t& i) {
    for (; length - i >= 32; i += 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i + 16));
        if constexpr (Copy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), v0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i + 16), v1);
        }
        if (Class::AnyIn(v0, v1)) {
            const uint32_t mask = Class::Mask(v0);
            i = mask != 0 ? i + LowestBit(mask) : i + 16 + LowestBit(Class::Mask(v1));
            return true;
        }
    }
    return false;
}

// The block that ends at length, for the bytes after whole blocks; those
// it reads again are known to pass.
template <class Class, bool Copy>
inline uint32_t ScanLastBlock16(char* output, const uint8_t* input, uint32_t length) {
    const uint32_t last = length - 16;
    const uint32_t mask = Class::Mask(Lanes16::Load<Copy>(output, input, last));
    return mask != 0 ? last + LowestBit(mask) : length;
}

// 16 bytes or more: one block first (runs between escapes are often short),
// steps of blocks, for a class that folds 7F pairs, then whole blocks, then
// one block that ends at length.
template <class Class, bool Copy>
inline uint32_t ScanBlocks16(char* output, const uint8_t* input, uint32_t length) {
    const uint32_t head = Class::Mask(Lanes16::Load<Copy>(output, input, 0));
    if (head != 0) return LowestBit(head);
    uint32_t i = 16;
    // Two steps of four blocks, then, on a longer run, sixteen blocks to a
    // branch, which quarters the cost of the test that ends each step.
    const uint32_t fourEnd = length - i > 128 ? i + 128 : length;
    using Folds = typename Class::Fold;
    if (!ScanSteps<Folds, Copy, 4>(output, input, fourEnd, i)) {
        ScanLongSteps<Folds, Copy, 16>(output, input, length, i);
        ScanSteps<Folds, Copy, 4>(output, input, length, i);
    }
    if constexpr (Class::Folds7F) {
        if (ScanPairs<Class, Copy>(output, input, length, i)) return i;
    }
    for (; length - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
        if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), v);
        const uint32_t mask = Class::Mask(v);
        if (mask != 0) return i + LowestBit(mask);
    }
    if (i == length) return length;
    return ScanLastBlock16<Class, Copy>(output, input, length);
}

// 8 to 15 bytes: bytes 0..7 in the low half, length-8..length-1 in the high half.
template <class Class, bool Copy>
inline uint32_t ScanHalves8(char* output, const uint8_t* input, uint32_t length) {
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(input));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + length - 8));
    if constexpr (Copy) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(output), head);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(output + length - 8), tail);
    }
    const uint32_t mask = Class::Mask(_mm_unpacklo_epi64(head, tail));
    if (mask == 0) return length;
    const uint32_t first = LowestBit(mask);
    return first < 8 ? first : length - 16 + first;
}

// 4 to 7 bytes: two overlapping 4-byte halves.
template <class Class, bool Copy>
inline uint32_t ScanHalves4(char* output, const uint8_t* input, uint32_t length) {
    const __m128i head = Load4(input);
    const __m128i tail = Load4(input + length - 4);
    if constexpr (Copy) {
        Store4(output, head);
        Store4(output + length - 4, tail);
    }
    // Only the low 8 lanes hold input; the zero lanes above would count as control bytes.
    const uint32_t mask = Class::Mask(_mm_unpacklo_epi32(head, tail)) & 0xFF;
    if (mask == 0) return length;
    const uint32_t first = LowestBit(mask);
    return first < 4 ? first : length - 8 + first;
}

// Below 4 bytes: one at a time.
template <class Class, bool Copy>
inline uint32_t ScanBytes(char* output, const uint8_t* input, uint32_t length) {
    uint32_t i = 0;
    while (i < length && !Class::Needs(input[i])) {
        if constexpr (Copy) output[i] = static_cast<char>(input[i]);
        ++i;
    }
    return i;
}

// Below 16 bytes: read as two overlapping halves, so no load reaches past
// length.
template <class Class, bool Copy>
inline uint32_t ScanBelow16(char* output, const uint8_t* input, uint32_t length) {
    if (length >= 8) return ScanHalves8<Class, Copy>(output, input, length);
    if (length >= 4) return ScanHalves4<Class, Copy>(output, input, length);
    return ScanBytes<Class, Copy>(output, input, length);
}

// The scan for any length.
template <class Class, bool Copy>
inline uint32_t Scan16(char* output, const uint8_t* input, uint32_t length) {
    if (length >= 16) return ScanBlocks16<Class, Copy>(output, input, length);
    return ScanBelow16<Class, Copy>(output, input, length);
}

// The scan below 32 bytes, for the wider kernels' short inputs: one block
// and the block that ends at length, without the steps, which a wider
// kernel's short input never reaches and whose code would crowd it.
template <class Class, bool Copy>
inline uint32_t ScanBelow32(char* output, const uint8_t* input, uint32_t length) {
    if (length < 16) return ScanBelow16<Class, Copy>(output, input, length);
    const uint32_t head = Class::Mask(Lanes16::Load<Copy>(output, input, 0));
    if (head != 0) return LowestBit(head);
    return ScanLastBlock16<Class, Copy>(output, input, length);
}

}  // namespace
}  // namespace fxjson
