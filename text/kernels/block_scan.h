// The scan over whole blocks of any vector width, from a table of the width's
// operations (Lanes): the fold by which a step of several blocks is tested
// with one branch, the steps, the schedule's run of them, and the block that
// ends at a run's length. Each width's scan (scan16.h, avx2_kernels.cpp)
// takes these between its own first block and its own blocks after the
// steps. Included by the kernel files inside their target regions (see
// target_region_begin.h); everything here has internal linkage, so no copy
// can stand in for another at link time.
#ifndef FX_KERNEL_REGION
#error "include only inside a kernel file's target region"
#endif

namespace fxjson {
namespace {

inline uint32_t LowestBit(uint32_t mask) { return static_cast<uint32_t>(__builtin_ctz(mask)); }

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

// The block that ends at length, for the bytes after whole blocks; those
// it reads again are known to pass.
template <class Lanes, class Class, bool Copy>
inline uint32_t ScanLastBlock(char* output, const uint8_t* input, uint32_t length) {
    const uint32_t last = length - Lanes::Width;
    const uint32_t mask = Class::Mask(Lanes::template Load<Copy>(output, input, last));
    return mask != 0 ? last + LowestBit(mask) : length;
}

// The steps of a run's scan for the first byte of Class, from i just past
// the run's first block, as Schedule gives them (kernel_schedules.h): short
// steps over the schedule's span, then, on a longer run, long steps out of
// line and short steps again. They leave i at the step that holds a byte of
// the fold, or past the last whole step. Forced inline, so that each width's
// scan is built as if they were written in it: with the scan's first block
// and its blocks after the steps in one shared function, GCC laid the scans
// out otherwise and took some out of line.
template <class Class, bool Copy, const KernelSchedule& Schedule>
[[gnu::always_inline]] inline void ScanStepsOf(char* output, const uint8_t* input, uint32_t length, uint32_t& i) {
    using Folds = typename Class::Fold;
    static_assert(Folds::Lanes::Width == Schedule.width, "the schedule is for another width");
    const uint32_t shortEnd = length - i > Schedule.shortSpan ? i + Schedule.shortSpan : length;
    if (!ScanSteps<Folds, Copy, Schedule.shortBlocks>(output, input, shortEnd, i)) {
        ScanLongSteps<Folds, Copy, Schedule.longBlocks>(output, input, length, i);
        ScanSteps<Folds, Copy, Schedule.shortBlocks>(output, input, length, i);
    }
}

}  // namespace
}  // namespace fxjson
