// The 16-byte scan over the three byte classes, in SSE2 intrinsics: the
// width's lanes, the classes by their compare sets, what the scan of whole
// blocks (block_scan.h) leaves to this width, and the scan of inputs below a
// block. Included by the kernel files inside their own target region (sse2,
// or avx2, whose short inputs take it in its VEX form; see
// target_region_begin.h); everything here has internal linkage, so no copy
// can stand in for another at link time.
#ifndef FX_KERNEL_REGION
#error "include only inside a kernel file's target region"
#endif

namespace fxjson {
namespace {

inline __m128i Splat16(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// The byte lanes of a 16-byte block, for the scan of whole blocks and the
// transform loops.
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
    // The lowest set bit of a block's mask, or Width when none is set.
    static inline uint32_t FirstOrWidth(uint32_t mask) { return LowestBit(mask | 1u << Width); }
    static inline Vector Load(const uint8_t* input) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(input)); }
    static inline void Store(char* output, Vector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(output), v); }
    // The block at input + at, copied to output + at when Copy.
    template <bool Copy>
    static inline Vector Load(char* output, const uint8_t* input, uint32_t at) {
        const Vector v = Load(input + at);
        if constexpr (Copy) Store(output + at, v);
        return v;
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

// For a class that folds 7F: pairs of whole blocks, one branch each; only a
// pair with a hit asks which block holds it. True with i at the hit, else
// false with i at the blocks left.
template <class Class, bool Copy>
inline bool ScanPairs(char* output, const uint8_t* input, uint32_t length, uint32_t& i) {
    for (; length - i >= 32; i += 32) {
        const __m128i v0 = Lanes16::Load(input + i);
        const __m128i v1 = Lanes16::Load(input + i + 16);
        if constexpr (Copy) {
            Lanes16::Store(output + i, v0);
            Lanes16::Store(output + i + 16, v1);
        }
        if (Class::AnyIn(v0, v1)) {
            const uint32_t mask = Class::Mask(v0);
            i = mask != 0 ? i + LowestBit(mask) : i + 16 + LowestBit(Class::Mask(v1));
            return true;
        }
    }
    return false;
}

// 16 bytes or more: the first block and the steps, then for a class that
// folds 7F pairs, then one block at a time, then the block that ends at
// length.
template <class Class, bool Copy, const KernelSchedule& Schedule>
inline uint32_t ScanBlocks16(char* output, const uint8_t* input, uint32_t length) {
    const uint32_t head = Class::Mask(Lanes16::Load<Copy>(output, input, 0));
    if (head != 0) return LowestBit(head);
    uint32_t i = 16;
    ScanStepsOf<Class, Copy, Schedule>(output, input, length, i);
    if constexpr (Class::Folds7F) {
        if (ScanPairs<Class, Copy>(output, input, length, i)) return i;
    }
    for (; length - i >= 16; i += 16) {
        const uint32_t mask = Class::Mask(Lanes16::Load<Copy>(output, input, i));
        if (mask != 0) return i + LowestBit(mask);
    }
    if (i == length) return length;
    return ScanLastBlock<Lanes16, Class, Copy>(output, input, length);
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

// The scan for any length, in the steps of Schedule.
template <class Class, bool Copy, const KernelSchedule& Schedule>
inline uint32_t Scan16(char* output, const uint8_t* input, uint32_t length) {
    if (length >= 16) return ScanBlocks16<Class, Copy, Schedule>(output, input, length);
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
    return ScanLastBlock<Lanes16, Class, Copy>(output, input, length);
}

}  // namespace
}  // namespace fxjson
