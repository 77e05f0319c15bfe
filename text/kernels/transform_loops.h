// The loops of the three transforms over SIMD kernels, written once: each
// kernel file includes this inside its own target region, so that its
// kernels are inlined into a copy of the loops built for its instruction
// set. Everything defined here has internal linkage, so no copy can stand in
// for another at link time. The inline functions from elsewhere that the
// loops call, OutputCursor's members, must be inlined into each copy too:
// the kernel_calls test (tests/objects) fails on any call that leaves the
// region but the buffer's growth step and memcpy. The loops take their
// windows from the kernel set's schedule (kernel_schedules.h).
//
// The loops give exactly what the scalar transforms give, and grow the
// buffer at the same points and by the same amounts: the fast steps only
// run while the free space already holds their worst case, and every byte
// that might not fit goes through a checked step whose one growth request is
// the scalar transform's.
#ifndef FX_KERNEL_REGION
#error "include only inside a kernel file's target region"
#endif

#include "text/escape_decoder.h"

// Its definitions are meant to be copied into each kernel file.
// NOLINTBEGIN(misc-definitions-in-headers)
namespace fxjson {
namespace {

// After a run this short the text is dense with escapes: the next bytes go
// through the table, a stretch at a time, without asking the kernel after
// every escape, for as long as each stretch adds this many bytes (two
// two-character escapes, or one six-byte escape).
constexpr uint32_t DenseStretch = 16;
constexpr uint32_t DenseAdded = 2;
// Clean blocks in a row after which the unescaper's block loop, and the
// escapers' loop of blocks through the table, hand back to the kernel, which
// is faster on long runs.
constexpr uint32_t CleanBlocks = 8;

constexpr uint32_t Least(uint32_t a, uint32_t b) { return a < b ? a : b; }
constexpr uint32_t Most(uint32_t a, uint32_t b) { return a < b ? b : a; }

// Whole blocks of one vector width (Lanes) for the loops: a copy, and a copy
// that also gives the block's mask of Class bytes.
template <class Lanes, class Class>
struct BlocksOf {
    static constexpr uint32_t Width = Lanes::Width;
    using Vector = typename Lanes::Vector;
    static inline Vector Load(const uint8_t* input) { return Lanes::Load(input); }
    static inline void Store(char* output, Vector v) { Lanes::Store(output, v); }
    static inline uint32_t Mask(Vector v) { return Class::Mask(v); }
    // A nonzero byte for each of the block's bytes of the class.
    static inline Vector Hits(Vector v) { return Class::Hits(v); }
    static inline void Copy(char* output, const uint8_t* input) { Store(output, Load(input)); }
    static inline uint32_t CopyMask(char* output, const uint8_t* input) {
        return Class::Mask(Lanes::template Load<true>(output, input, 0));
    }
};

// The unescaper's blocks: a copy that gives the block's backslashes, the
// bytes followed by a 'u' (the last byte never is: its next byte is in the
// next block), and the first backslash, or Width when there is none; and
// the store of a block without one of its bytes, in the form of Drop.
template <class Lanes, class Backslash, class Drop>
struct UnescapeBlocksOf : BlocksOf<Lanes, Backslash> {
    static inline uint32_t CopyMasks(char* output, const uint8_t* input, uint32_t& beforeU) {
        const auto v = Lanes::template Load<true>(output, input, 0);
        beforeU = Lanes::TopBits(Lanes::Same(v, Lanes::Splat('u'))) >> 1;
        return Backslash::Mask(v);
    }
    static inline uint32_t FirstOrWidth(uint32_t mask) { return Lanes::FirstOrWidth(mask); }
    // The block v at input, stored without its byte p: the bytes before p as
    // they are, from p on each input byte one further on (none left out when
    // p is Width). Reads input[0, 2 Width + 1), stores within output[0, 2 Width).
    static inline void StoreDropping(char* output, const uint8_t* input, typename Lanes::Vector v, uint32_t p) {
        Drop::Store(output, input, v, p);
    }
};

// A block stored without its byte p by two stores: the block, then the
// input after p over it from p on.
template <class Lanes>
struct DropByCopy {
    static inline void Store(char* output, const uint8_t* input, typename Lanes::Vector v, uint32_t p) {
        Lanes::Store(output, v);
        Lanes::Store(output + p, Lanes::Load(input + p + 1));
    }
};

// --- Escaping --------------------------------------------------------------
//
// Throughout, the free space exceeds the rest of the input, so the rest
// copied as it is fits with its NUL; each step keeps that so.

// Writes from a table entry copy the whole entry, then advance by its size.
constexpr uint32_t EntryBytes = sizeof(EscapeText);
static_assert(EntryBytes >= MaxEscapeBytes, "an entry holds the longest escape");

// A block of Width bytes through the table (EscapeBlock below) reads two
// blocks, and it is taken only when the free space beyond the rest of the
// input is more than BlockRoom. BlockReach follows its stores, a whole block
// before each escape and after the last, and a whole entry for each escape,
// in its worst case: every byte a six-byte escape.
template <uint32_t Width>
constexpr uint32_t BlockRoom = MaxEscapeBytes* Width;
template <uint32_t Width>
constexpr uint32_t BlockReach = [] {
    uint32_t to = 0, next = 0, reach = 0;
    for (uint32_t at = 0; at < Width; ++at) {
        reach = Most(reach, to + Width);
        to += at - next;
        reach = Most(reach, to + EntryBytes);
        to += MaxEscapeBytes;
        next = at + 1;
    }
    return Most(reach, to + Width);
}();
// A block that grew by more than a third of its bytes into six-byte escapes
// sends the text to the dense stretches.
template <uint32_t Width>
constexpr uint32_t DenseBlockOutput = Width + (MaxEscapeBytes - 1) * Width / 3;

template <uint32_t Width>
constexpr bool BlockBoundsHold() {
    // The rest of the input is at least two blocks, so the free space holds the stores...
    return BlockRoom<Width> + 2 * Width >= BlockReach<Width> &&
           // ...and still exceeds the rest after a block grew by its worst case.
           BlockRoom<Width> >= (MaxEscapeBytes - 1) * Width;
}

// Blocks with at most two-character escapes go in windows of blocks (see
// EscapeBlocks): a window of n blocks is taken only when the rest of the
// input holds n + 1 blocks, for the reads past each block, and the free
// space beyond the rest is more than n blocks, the most that n blocks of
// two-character escapes can add. Each block's stores reach no further than
// PatchReach (one escape: the block, the pair at its byte, the block's bytes
// after it) or, for a set that spreads, SpreadReach (a 16-byte store for
// each 8 bytes, at the running length); the window's count is computed once
// from the two. A step of two blocks (see PairSteps) reads three blocks from
// its first and stores within PairStepReach of it: both blocks, the pair at
// its byte in them, the bytes after it. The windows' sizes are the
// schedule's.
template <uint32_t Width>
constexpr uint32_t PatchReach = Most(Width, (Width - 1) + 2 + Width);
template <uint32_t Width>
constexpr uint32_t SpreadReach = (Width / 8 - 1) * 16 + 16;
template <uint32_t Width>
constexpr uint32_t PairStepReach = Most(2 * Width + 1, (2 * Width - 1) + 2 + Width);
// The step's second block starts at least a block after its first, so the
// step stays within its second block's PatchReach: the rule below holds it
// as it holds that block.
static_assert(PairStepReach<16> <= 16 + PatchReach<16> && PairStepReach<32> <= 32 + PatchReach<32>,
              "a step of two blocks may store past its second block's reach");

constexpr uint32_t WindowBlocks(uint32_t width, uint32_t rest, uint32_t spare, uint32_t window) {
    const uint32_t byInput = rest / width > 0 ? rest / width - 1 : 0;
    const uint32_t byRoom = (spare - 1) / width;
    return Least(Least(byInput, byRoom), window);
}

// One window the rule allows, in its worst case (every byte
// two-character): each block's stores stay inside the free space, its reads
// inside the input, and after the window the free space still exceeds the
// rest. Both only shrink from block to block, so the last block's are the
// tightest.
template <uint32_t Width, bool Spreads>
constexpr bool WindowHolds(uint32_t rest, uint32_t spare, uint32_t window) {
    constexpr uint32_t Reach = Spreads ? Most(PatchReach<Width>, SpreadReach<Width>) : PatchReach<Width>;
    const uint32_t blocks = WindowBlocks(Width, rest, spare, window);
    if (blocks == 0) return true;
    const uint32_t before = blocks - 1;  // blocks before the last
    // The last block's reads: two blocks of the input left.
    if (rest < Width * before + 2 * Width) return false;
    // Its stores, in the free space left by the blocks before it.
    if (rest + spare < 2 * Width * before + Reach) return false;
    // After it: free space, rest + spare - 2 Width blocks, above the rest left.
    return rest + spare > 2 * Width * blocks + (rest - Width * blocks);
}

// One window size, for each count a window of it can take and the rests
// and spare rooms that first give that count (where the rest reaches a
// multiple of the block and the room one past it, and one below the next):
// the count is the least of the input's, the room's and the window's, and
// with the count fixed every check only loosens as the rest or the room
// grows, so a rest or room past the first that gives a count, or past the
// window's, checks nothing new.
template <uint32_t Width, bool Spreads>
constexpr bool WindowBoundsHold(uint32_t window) {
    for (uint32_t count = 0; count <= window + 1; ++count) {
        for (const uint32_t k : {count + 1, count + 2}) {
            for (const uint32_t j : {count, count + 1}) {
                for (const uint32_t rest : {k * Width, k * Width + Width - 1}) {
                    if (!WindowHolds<Width, Spreads>(rest, j * Width + 1, window) ||
                        !WindowHolds<Width, Spreads>(rest, j * Width + Width, window)) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

// Every window size from Window to Last, each checked in an evaluation of
// its own, within the compilers' budgets for one (clang's is the smaller).
template <uint32_t Width, bool Spreads, uint32_t Window, uint32_t Last>
constexpr bool EscapeWindowsHold() {
    static_assert(WindowBoundsHold<Width, Spreads>(Window), "a window of blocks may write past the free space");
    if constexpr (Window < Last) {
        return EscapeWindowsHold<Width, Spreads, 2 * Window, Last>();
    } else {
        return true;
    }
}

// A stretch of n bytes straight from the table writes at most MaxEscapeBytes
// for each byte but the last, whose whole entry lands; it is taken only when
// the free space beyond the rest of the input is more than StretchRoom(n).
constexpr uint32_t StretchReach(uint32_t n) { return MaxEscapeBytes * (n - 1) + EntryBytes; }
constexpr uint32_t StretchRoom(uint32_t n) { return (MaxEscapeBytes - 1) * n + EntryBytes - 1; }
constexpr bool StretchBoundsHold(uint32_t n) {
    // The rest holds the stretch itself, so the free space exceeds n + StretchRoom(n)...
    return n + StretchRoom(n) >= StretchReach(n) &&
           // ...and after the stretch still exceeds the rest.
           StretchRoom(n) >= (MaxEscapeBytes - 1) * n;
}
static_assert(StretchBoundsHold(1) && StretchBoundsHold(DenseStretch), "a stretch may write past the free space");

// Where a transform stands in its input.
struct InputCursor {
    const uint8_t* bytes;
    uint32_t position;
    uint32_t length;

    const uint8_t* At() const { return bytes + position; }
    uint32_t Rest() const { return length - position; }
    bool Done() const { return position == length; }
};

// Escapes one block of Block::Width input bytes at from into to, from the
// block's mask of bytes needing escapes, and returns the end of what it wrote.
// Each pass between escapes is one whole-block store from where it starts, so
// no length decides a branch; later stores overwrite what an earlier one left
// past its run. Reads from[0, 2 * Width) and stores within BlockReach.
template <class Block>
inline char* EscapeBlock(char* to, const uint8_t* from, uint32_t mask, const EscapeTextTable& texts) {
    constexpr uint32_t Width = Block::Width;
    uint32_t next = 0;  // the first byte not yet written
    do {
        const uint32_t at = static_cast<uint32_t>(__builtin_ctz(mask));
        Block::Copy(to, from + next);
        to += at - next;
        const EscapeText& text = texts.entries[from[at]];
        std::memcpy(to, &text, EntryBytes);
        to += text.size;
        next = at + 1;
        mask &= mask - 1;
    } while (mask != 0);
    Block::Copy(to, from + next);
    return to + (Width - next);
}

// Why the escapers' whole blocks stopped:
//   HandBack     a streak of clean blocks: the kernel's scan goes on, faster
//                on long runs;
//   Dense        a block grew by many six-byte escapes: the table stretches
//                take the text;
//   OutOfBlocks  the input or the free space holds no more blocks' worst
//                case: the per-byte steps go on;
//   Windows      the table's blocks reached a block that the windows take.
enum class BlocksEnd { HandBack, Dense, OutOfBlocks, Windows };

// A byte's output size is 1, 2 or MaxEscapeBytes, and only the last has a
// bit from SixByteShift up: size >> SixByteShift is nonzero for a six-byte
// escape alone.
constexpr uint32_t SixByteShift = 2;
static_assert((1u >> SixByteShift) == 0 && (2u >> SixByteShift) == 0 && (MaxEscapeBytes >> SixByteShift) != 0,
              "the sizes no longer tell a six-byte escape by one shift");

// A window's pair writer for a kernel set that cannot spread a block with
// several escapes, nor find its two-character bytes in the vector: the output
// size of a block's first escape (or of its last byte, for a clean one) tells
// whether the patch takes it, and blocks with more than one escape go through
// the table.
template <const uint8_t (&Letters)[256]>
struct PatchOnly {
    static constexpr bool Spreads = false;
    static constexpr bool Spells = false;
    static constexpr EscapePairs Pairs = EscapePairsOf(Letters);
    static void Pair(char* output, uint8_t byte) { std::memcpy(output, Pairs.pairs[byte], 2); }
    struct Table {
        uint8_t sizes[256];
    };
    static constexpr Table Sizes = [] {
        Table table{};
        for (uint32_t byte = 0; byte < 0x100; ++byte) {
            table.sizes[byte] = Letters[byte] == 0 ? 1 : IsTwoChar(Letters[byte]) ? 2 : MaxEscapeBytes;
        }
        return table;
    }();
};

// A block with several two-character escapes, spread; returns the end of
// what it wrote. Inline: out of line, text dense with escapes slowed by a
// third and prose by a tenth.
template <uint32_t Width, class Writer>
inline char* SpreadBlock(char* to, const uint8_t* from, uint32_t mask) {
    Writer::Spread(to, from, mask);
    return to + Width + static_cast<uint32_t>(__builtin_popcount(mask));
}

struct WindowEnd {
    char* to;
    const uint8_t* from;
};

// A block's one escape, at p: its pair there and the bytes after it one
// further on, over the block already stored. For a clean block p is its last
// byte, whose pair starts with the byte itself, and the rest lies past its
// output. Reads block[0, 2 * Width), stores within PatchReach.
template <class Block, class Writer>
inline void PatchBlock(char* to, const uint8_t* block, uint32_t p) {
    Writer::Pair(to + p, block[p]);
    Block::Copy(to + p + 2, block + p + 1);
}

// A byte's pair (see EscapePairs) as one number, its bytes read in memory
// order; SixBytePair is a six-byte escape's.
template <class Writer>
inline uint16_t PairOf(uint8_t byte) {
    uint16_t pair;
    std::memcpy(&pair, Writer::Pairs.pairs[byte], 2);
    return pair;
}
constexpr uint16_t SixBytePair = '\\' | 'u' << 8;

// Steps of two blocks with at most one escape between them, a
// two-character one: both blocks stored whole, then one patch for the two,
// so that text with an escape every 64 bytes or more pays one patch where
// single blocks pay two. The escape's place in the step is its bit in its
// block's mask, one block on when the first block has none; with none in
// either it is the step's last byte, whose pair is the byte itself and whose
// rest lies past the output, so that no branch asks whether there is one.
// Stops at the first step it does not take, with to and from at it: one with
// more escapes, or with a six-byte one, as its pair tells. Reads from[0,
// 3 * Width) of each step and stores within PairStepReach.
template <class Block, class Writer>
[[gnu::noinline]] WindowEnd PairSteps(char* to, const uint8_t* from, const uint8_t* const end) {
    constexpr uint32_t Width = Block::Width;
    constexpr uint32_t LastByte = 1u << (Width - 1);
    const uint8_t* const lastStep = end - 2 * Width;
    while (from <= lastStep) {
        const auto first = Block::Load(from);
        const auto second = Block::Load(from + Width);
        const uint32_t firstEscapes = Block::Mask(first);
        const uint32_t secondEscapes = Block::Mask(second);
        const auto inFirst = static_cast<uint32_t>(__builtin_popcount(firstEscapes));
        const uint32_t escapes = inFirst + static_cast<uint32_t>(__builtin_popcount(secondEscapes));
        if (escapes > 1) break;
        Block::Store(to, first);
        Block::Store(to + Width + inFirst, second);
        const uint32_t at =
            static_cast<uint32_t>(__builtin_ctz(firstEscapes | secondEscapes | LastByte)) + ((inFirst - 1) & Width);
        const uint16_t pair = PairOf<Writer>(from[at]);
        if (pair == SixBytePair) break;
        std::memcpy(to + at, &pair, 2);
        Block::Copy(to + at + 2, from + at + 1);
        to += 2 * Width + escapes;
        from += 2 * Width;
    }
    return {to, from};
}

// Where SingleBlocks stopped before the window's end: at a block with
// several two-character escapes and no other, which SpreadBlocks takes, or
// at one with an escape of another kind, which goes through the table.
enum class SinglesEnd { WindowEnd, Several, Other };
struct SinglesStop {
    WindowEnd at;
    SinglesEnd end;
};

// Blocks with at most one escape, a two-character one, each stored whole
// and patched for it; for a clean block the patch is at its last byte. Out
// of line, so that its few values stay in registers: a spread inline here,
// or a call, kept the output's position on the stack or reloaded the
// constants every block.
template <class Block, class Writer>
[[gnu::noinline]] SinglesStop SingleBlocks(char* to, const uint8_t* from, const uint8_t* const end) {
    constexpr uint32_t Width = Block::Width;
    constexpr uint32_t LastByte = 1u << (Width - 1);
    do {
        const auto v = Block::Load(from);
        const uint32_t escapes = Block::Mask(v);
        if ((escapes & (escapes - 1)) != 0) {
            const SinglesEnd why = escapes == Writer::TwoCharMask(v) ? SinglesEnd::Several : SinglesEnd::Other;
            return {{to, from}, why};
        }
        const uint32_t p = static_cast<uint32_t>(__builtin_ctz(escapes | LastByte));
        const uint16_t pair = PairOf<Writer>(from[p]);
        if (pair == SixBytePair) return {{to, from}, SinglesEnd::Other};
        Block::Store(to, v);
        std::memcpy(to + p, &pair, 2);
        Block::Copy(to + p + 2, from + p + 1);
        to += Width + static_cast<uint32_t>(__builtin_popcount(escapes));
        from += Width;
    } while (from != end);
    return {{to, from}, SinglesEnd::WindowEnd};
}

// Blocks with several two-character escapes and no other, spread; stops at
// the first block that is not one.
template <class Block, class Writer>
[[gnu::noinline]] WindowEnd SpreadBlocks(char* to, const uint8_t* from, const uint8_t* const end) {
    constexpr uint32_t Width = Block::Width;
    do {
        const auto v = Block::Load(from);
        const auto twoCharHits = Writer::TwoCharHits(v);
        if (!Writer::OnlyTwoChars(twoCharHits, Block::Hits(v))) break;
        const uint32_t twoChars = Writer::TwoCharBits(twoCharHits);
        if ((twoChars & (twoChars - 1)) == 0) break;
        to = SpreadBlock<Width, Writer>(to, from, twoChars);
        from += Width;
    } while (from != end);
    return {to, from};
}

// The blocks of one window, from to and from on, or up to a block that has
// to go through the table, where it stops with from and to at that block.
// Each block is stored whole, then patched for its one two-character escape
// or, for a set that spreads, spread for several; the output advances by the
// block and one for each escape. Stores past a block's output are
// overwritten by the next block, or lie past the text. Whether a block is
// clean decides no branch. A set that spreads takes the window's blocks in
// steps of two up to the first step they do not take, then single blocks
// and runs of spread blocks by turns: a branch between them on each block
// would be taken about one time in fifteen on prose, where no predictor
// learns when. Out of line, so that its few values stay in registers.
template <class Block, class Writer>
[[gnu::noinline]] WindowEnd EscapeWindow(char* to, const uint8_t* from, uint32_t blocks) {
    constexpr uint32_t Width = Block::Width;
    constexpr uint32_t LastByte = 1u << (Width - 1);
    const uint8_t* const end = from + blocks * Width;
    if constexpr (Writer::Spreads) {
        WindowEnd at = PairSteps<Block, Writer>(to, from, end);
        while (at.from != end) {
            const SinglesStop singles = SingleBlocks<Block, Writer>(at.to, at.from, end);
            at = singles.at;
            if (singles.end != SinglesEnd::Several) break;
            at = SpreadBlocks<Block, Writer>(at.to, at.from, end);
        }
        return at;
    } else {
        // Counts up to zero: the end is the one bound the loop keeps.
        ptrdiff_t at = -static_cast<ptrdiff_t>(blocks * Width);
        do {
            const uint8_t* const block = end + at;
            const auto v = Block::Load(block);
            Block::Store(to, v);
            const uint32_t escapes = Block::Mask(v);
            // The size at p, after its two loads, decides; the 16-byte sets
            // measured faster so than with a mask made from it.
            const uint32_t p = static_cast<uint32_t>(__builtin_ctz(escapes | LastByte));
            const uint32_t size = Writer::Sizes.sizes[block[p]];
            if (((escapes & (escapes - 1)) | (size >> SixByteShift)) != 0) break;
            PatchBlock<Block, Writer>(to, block, p);
            to += Width - 1 + size;
            at += Width;
        } while (at != 0);
        return {to, end + at};
    }
}

// Where SpelledRun stopped, and why: HandBack at a clean block, which its
// caller counts towards the clean streak that hands back to the kernel.
struct TableEnd {
    char* to;
    const uint8_t* from;
    BlocksEnd stop;
};

// The table's blocks, for a set whose writer spells a block (Writer::Spell),
// from to and from on while from is at most lastFrom and the free space
// beyond the rest exceeds BlockRoom, that is while to is below from's address
// plus reach: the output's bound moves on with the input, and reach, computed
// modulo the address space, holds wherever the two buffers lie. Stops at a
// clean block, and at a block of one two-character escape, for the windows;
// text dense with six-byte escapes stays, as a spelled block costs the same
// whatever its escapes (random bytes under JsonEncode ran twice as fast so
// as through the table stretches). Out of line with its bounds as two
// values, and with clean blocks left to its caller, so that the loop keeps
// the cursors in registers: inlined into the transform, the table's loop
// kept them on the stack.
template <class Block, class Writer>
[[gnu::noinline]] TableEnd SpelledRun(char* to, const uint8_t* from, const uint8_t* const lastFrom,
                                      const uintptr_t reach, const EscapeTextTable& texts) {
    constexpr uint32_t Width = Block::Width;
    static_assert(Writer::SpellReach <= BlockReach<Width>, "a spelled block may store past a block's reach");
    while (from <= lastFrom && reinterpret_cast<uintptr_t>(to) < reinterpret_cast<uintptr_t>(from) + reach) {
        const auto v = Block::Load(from);
        const uint32_t mask = Block::Mask(v);
        if (mask == 0) return {to, from, BlocksEnd::HandBack};
        // One two-character escape: the windows take it. Only that is asked
        // here, so that text dense with six-byte escapes pays the least.
        const uint32_t first = static_cast<uint32_t>(__builtin_ctz(mask));
        if ((mask & (mask - 1)) == 0 && texts.entries[from[first]].size == 2) return {to, from, BlocksEnd::Windows};
        to = Writer::Spell(to, v, mask);
        from += Width;
    }
    return {to, from, BlocksEnd::OutOfBlocks};
}

// EscapeTableBlocks for a set whose writer spells a block: the blocks in
// runs of SpelledRun, while the input holds two blocks and the free space
// beyond the rest BlockRoom, as for EscapeTableBlocks; the clean blocks
// between them pass here, up to CleanBlocks in a row, which hand back to the
// kernel.
template <class Block, class Writer>
inline BlocksEnd SpelledTableBlocks(OutputCursor& out, InputCursor& in, const EscapeTextTable& texts) {
    constexpr uint32_t Width = Block::Width;
    static_assert(BlockBoundsHold<Width>(), "block escaping may write past the free space");
    constexpr uint32_t Reads = 2 * Width;
    uint32_t clean = 0;
    for (;;) {
        const uint32_t rest = in.Rest();
        const uint32_t spare = out.Free() - rest;
        if (rest < Reads || spare <= BlockRoom<Width>) return BlocksEnd::OutOfBlocks;
        // spare shrinks by what each block grew, as to runs further ahead of from.
        const uint8_t* const lastFrom = in.At() + (rest - Reads);
        const uint32_t room = spare - BlockRoom<Width>;
        const uintptr_t reach = reinterpret_cast<uintptr_t>(out.At()) + room - reinterpret_cast<uintptr_t>(in.At());
        const uint32_t start = in.position;
        const TableEnd run = SpelledRun<Block, Writer>(out.At(), in.At(), lastFrom, reach, texts);
        out.MoveTo(run.to);
        in.position = static_cast<uint32_t>(run.from - in.bytes);
        if (run.stop != BlocksEnd::HandBack) return run.stop;
        if (in.position != start) clean = 0;
        Block::Copy(out.At(), in.At());
        out.Advance(Width);
        in.position += Width;
        if (++clean == CleanBlocks) return BlocksEnd::HandBack;
    }
}

// The block at the input goes through the table, and so does each block
// after it with escapes, until one with a single two-character escape;
// clean blocks between pass here, up to CleanBlocks in a row, which hand back
// to the kernel. Text with many six-byte escapes stays in this loop.
template <class Block>
inline BlocksEnd EscapeTableBlocks(OutputCursor& out, InputCursor& in, const EscapeTextTable& texts) {
    constexpr uint32_t Width = Block::Width;
    static_assert(BlockBoundsHold<Width>(), "block escaping may write past the free space");
    // In locals, the cursors written back once: spare is the free space beyond the rest.
    char* to = out.At();
    const uint8_t* from = in.At();
    uint32_t rest = in.Rest();
    uint32_t spare = out.Free() - rest;
    uint32_t clean = 0;
    BlocksEnd end = BlocksEnd::OutOfBlocks;
    while (rest >= 2 * Width && spare > BlockRoom<Width>) {
        const uint32_t mask = Block::CopyMask(to, from);
        if (mask == 0) {
            to += Width;
            from += Width;
            rest -= Width;
            if (++clean == CleanBlocks) {
                end = BlocksEnd::HandBack;
                break;
            }
            continue;
        }
        clean = 0;
        // One two-character escape: the windows take it. Only that is asked
        // here, so that text dense with six-byte escapes pays the least.
        const uint32_t first = static_cast<uint32_t>(__builtin_ctz(mask));
        if ((mask & (mask - 1)) == 0 && texts.entries[from[first]].size == 2) {
            end = BlocksEnd::Windows;
            break;
        }
        char* const blockEnd = EscapeBlock<Block>(to, from, mask, texts);
        const auto grown = static_cast<uint32_t>(blockEnd - to);
        spare -= grown - Width;
        rest -= Width;
        to = blockEnd;
        from += Width;
        if (grown > DenseBlockOutput<Width>) {
            end = BlocksEnd::Dense;
            break;
        }
    }
    out.MoveTo(to);
    in.position = static_cast<uint32_t>(from - in.bytes);
    return end;
}

// Whole blocks while the input has a block beyond the current one and the
// free space holds the worst case: windows of blocks with two-character
// escapes, each window twice the last up to the schedule's last, and through
// the table each block that needs it. A window that added no escape hands
// back to the kernel; a block dense with six-byte escapes goes to the table
// stretches.
template <class Block, class Writer, const KernelSchedule& Schedule>
inline BlocksEnd EscapeBlocks(OutputCursor& out, InputCursor& in, const EscapeTextTable& texts) {
    constexpr uint32_t Width = Block::Width;
    constexpr uint32_t LastWindow = Schedule.lastEscapeWindow;
    static_assert(Width == Schedule.width, "the schedule is for another width");
    static_assert(EscapeWindowsHold<Width, Writer::Spreads, Schedule.firstEscapeWindow, LastWindow>());
    uint32_t window = Schedule.firstEscapeWindow;
    for (;;) {
        const uint32_t blocks = WindowBlocks(Width, in.Rest(), out.Free() - in.Rest(), window);
        if (blocks == 0) return BlocksEnd::OutOfBlocks;
        const WindowEnd end = EscapeWindow<Block, Writer>(out.At(), in.At(), blocks);
        const auto read = static_cast<uint32_t>(end.from - in.At());
        const auto written = static_cast<uint32_t>(end.to - out.At());
        in.position += read;
        out.MoveTo(end.to);
        if (read == blocks * Width) {
            if (written == read) return BlocksEnd::HandBack;
            window = window < LastWindow ? 2 * window : LastWindow;
            continue;
        }
        BlocksEnd tableEnd;
        if constexpr (Writer::Spells) {
            tableEnd = SpelledTableBlocks<Block, Writer>(out, in, texts);
        } else {
            tableEnd = EscapeTableBlocks<Block>(out, in, texts);
        }
        if (tableEnd != BlocksEnd::Windows) return tableEnd;
    }
}

// The bytes from..from+N straight from the table: each byte's whole entry
// stored at the running output, which advances by the entry's size. Unrolled,
// so that the only chain from byte to byte is that one add. Returns the end
// of what it wrote; stores reach StretchReach(N).
// The entry and its size are read before the store, which could otherwise
// alias them and force a reload; the entry moves in one 8-byte load and
// store (every kernel set here has SSE2).
inline char* PutEntry(char* to, const EscapeText& text) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&text));
    const uint32_t size = text.size;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
    return to + size;
}
template <size_t... I>
inline char* TableRun(char* to, const uint8_t* from, const EscapeTextTable& texts, std::index_sequence<I...>) {
    ((to = PutEntry(to, texts.entries[from[I]])), ...);
    return to;
}

// One stretch of n bytes straight from the table, with no checks: the caller
// has seen that the free space holds StretchRoom(n) beyond the rest. Returns
// the bytes it added to the output beyond n.
inline uint32_t EscapeStretch(OutputCursor& out, InputCursor& in, uint32_t n, const EscapeTextTable& texts) {
    const uint8_t* from = in.At();
    const uint8_t* const stop = from + n;
    char* const start = out.At();
    char* to = start;
    do {
        to = TableRun(to, from++, texts, std::make_index_sequence<1>());
    } while (from != stop);
    in.position += n;
    out.MoveTo(to);
    return static_cast<uint32_t>(to - start) - n;
}

// The same near the end of the storage: each byte grows the buffer exactly
// as far as its escape needs, as the scalar transform does. False when the
// buffer failed.
inline bool EscapeCheckedStretch(OutputCursor& out, InputCursor& in, uint32_t n, const EscapeTextTable& texts,
                                 uint32_t& added) {
    for (const uint32_t end = in.position + n; in.position < end; ++in.position) {
        const EscapeText& text = texts.entries[in.bytes[in.position]];
        const uint32_t rest = in.Rest() - 1;
        if (out.Free() - rest <= text.size && !out.Grow(text.size + rest)) return false;
        out.Put(text.bytes, text.size);
        added += text.size - 1u;
    }
    return true;
}

// Whole stretches of DenseStretch bytes from to and from while the rest
// holds one and the free space beyond it (spare) their worst case, for as
// long as each adds DenseAdded bytes or more.
struct DenseEnd {
    char* to;
    const uint8_t* from;
    bool dense;  // false when the last stretch added too little
};
inline DenseEnd EscapeDenseStretches(char* to, const uint8_t* from, uint32_t rest, uint32_t spare,
                                     const EscapeTextTable& texts) {
    while (rest >= DenseStretch && spare > StretchRoom(DenseStretch)) {
        char* const end = TableRun(to, from, texts, std::make_index_sequence<DenseStretch>());
        const auto added = static_cast<uint32_t>(end - to) - DenseStretch;
        spare -= added;
        rest -= DenseStretch;
        to = end;
        from += DenseStretch;
        if (added < DenseAdded) return {to, from, false};
    }
    return {to, from, true};
}

// After a long run one escape; when dense, stretches for as long as they keep
// adding DenseAdded bytes. False when the buffer failed. Out of line, as
// mingw's GCC builds it anyway: inlined, the unrolled stretches crowd the
// registers of the escape loop around them, whose windows then reload their
// constants every block.
[[gnu::noinline]] bool EscapeStretches(OutputCursor& out, InputCursor& in, bool dense, const EscapeTextTable& texts) {
    if (dense) {
        const DenseEnd end = EscapeDenseStretches(out.At(), in.At(), in.Rest(), out.Free() - in.Rest(), texts);
        out.MoveTo(end.to);
        in.position = static_cast<uint32_t>(end.from - in.bytes);
        if (!end.dense) return true;
    }
    while (!in.Done()) {
        const uint32_t rest = in.Rest();
        const uint32_t n = !dense ? 1 : rest < DenseStretch ? rest : DenseStretch;
        uint32_t added = 0;
        if (out.Free() - rest > StretchRoom(n)) {
            added = EscapeStretch(out, in, n, texts);
        } else if (!EscapeCheckedStretch(out, in, n, texts, added)) {
            return false;
        }
        if (!dense || added < DenseAdded) break;
    }
    return true;
}

template <CopyRunKernel CopyRun, class Block, class Writer, const KernelSchedule& Schedule>
void EscapeLoop(TextBuffer& output, const uint8_t* input, uint32_t length, const EscapeTextTable& texts) {
    // The output is never shorter than the input, so room for the whole input
    // now can never leave the capacity larger than the finished text needs.
    Reserve(output, length);
    if (output.failed) return;
    OutputCursor out(output);
    InputCursor in{input, 0, length};
    for (;;) {
        const uint32_t run = CopyRun(out.At(), in.At(), in.Rest());
        out.Advance(run);
        in.position += run;
        if (in.Done()) break;
        bool dense = run < DenseStretch;
        const BlocksEnd end = EscapeBlocks<Block, Writer, Schedule>(out, in, texts);
        if (end == BlocksEnd::HandBack) continue;
        dense = dense || end == BlocksEnd::Dense;
        if (!EscapeStretches(out, in, dense, texts)) return;
    }
    out.Commit();
}

// --- Unescaping ------------------------------------------------------------
//
// The output is never longer than the input it comes from; the steps check
// the free space, not the rest of the input.

// Where a stretch of whole blocks ends: back to the kernel after a clean
// streak, back to the windows at a block they take, or where the input or
// the free space holds no more blocks, and the per-escape steps go on.
enum class UnescapeEnd { HandBack, Windows, OutOfBlocks };

// A block of Width bytes through the decoder is taken only when the free
// space is more than UnescapeBlockRoom. Its output never runs ahead of its
// input, so each decoded escape is stored whole from at most byte Width - 1,
// and the one whole-block store after its last escape starts there too.
template <uint32_t Width>
constexpr uint32_t UnescapeBlockRoom = 2 * Width + LongestEscape + MaxDecodedBytes;
template <uint32_t Width>
constexpr uint32_t UnescapeBlockReach = Most((Width - 1) + MaxDecodedBytes, (Width - 1) + Width);

// Blocks whose escapes are all two-character ones go in windows of blocks
// (see UnescapeWindow). Each block of a window reads input bytes [0,
// UnescapeWindowReads) and stores within output bytes [0,
// UnescapeWindowReach) from where it starts: the block without its first
// backslash (StoreDropping, which reads the most for a clean block, whose
// first backslash is at Width), that escape's replacement, and for each
// later escape its replacement and the block after it. A window of n blocks
// is taken only when both hold for its last block: its input starts n - 1
// blocks on, its output at most that far. The windows' sizes are the
// schedule's.
template <uint32_t Width>
constexpr uint32_t UnescapeWindowReads = 2 * Width + 1;
template <uint32_t Width>
constexpr uint32_t UnescapeWindowReach = 2 * Width;

template <uint32_t Width>
constexpr uint32_t UnescapeWindowBlocks(uint32_t rest, uint32_t free, uint32_t window) {
    const uint32_t byInput = rest >= UnescapeWindowReads<Width> ? (rest - UnescapeWindowReads<Width>) / Width + 1 : 0;
    const uint32_t byRoom = free >= UnescapeWindowReach<Width> ? (free - UnescapeWindowReach<Width>) / Width + 1 : 0;
    return Least(Least(byInput, byRoom), window);
}

// The rule's two limits, each at every rest and free space up to past the
// last window and the blocks of its reads, beyond which the window's own
// size is the least: with as many blocks as the input allows, the last
// block's reads lie inside the input; with as many as the free space allows,
// its stores lie inside the free space and the NUL's byte is still free
// after the window, whose blocks advance the output by a block at most. A
// window of fewer blocks reads and stores less.
template <uint32_t Width>
constexpr bool UnescapeWindowBoundsHold(uint32_t last) {
    const uint32_t span = (last + 3) * Width + UnescapeWindowReads<Width>;
    for (uint32_t rest = 0; rest < span; ++rest) {
        const uint32_t blocks = UnescapeWindowBlocks<Width>(rest, ~0u, ~0u);
        if (blocks != 0 && rest < (blocks - 1) * Width + UnescapeWindowReads<Width>) return false;
    }
    for (uint32_t free = 0; free < span; ++free) {
        const uint32_t blocks = UnescapeWindowBlocks<Width>(~0u, free, ~0u);
        if (blocks != 0 && (free < (blocks - 1) * Width + UnescapeWindowReach<Width> || free <= blocks * Width)) {
            return false;
        }
    }
    return true;
}

// The backslashes of a block after its first escape, the backslash and its
// letter: a letter that is itself a backslash starts no escape.
inline uint32_t AfterFirstEscape(uint32_t backslashes) {
    const uint32_t first = backslashes & (0u - backslashes);
    return backslashes & ~(first * 3);
}

// Whether a block's escapes hand it from the decoder back to the windows:
// at most Escapes escapes, none a \u one, each with its letter in the block.
template <uint32_t Width, uint32_t Escapes>
inline bool WindowTakes(uint32_t backslashes, uint32_t beforeU) {
    constexpr uint32_t LastByte = 1u << (Width - 1);
    uint32_t starts = 0;
    uint32_t rest = backslashes;
    for (uint32_t escape = 0; escape < Escapes; ++escape) {
        starts |= rest & (0u - rest);
        rest = AfterFirstEscape(rest);
    }
    return (rest | (starts & (beforeU | LastByte))) == 0;
}

// Whether the escape at escape[0] is a \u one, from its two bytes.
inline bool StartsCodePoint(const uint8_t* escape) {
    static constexpr uint8_t Head[2] = {EscapeStart, 'u'};
    uint16_t head, expected;
    std::memcpy(&head, escape, 2);
    std::memcpy(&expected, Head, 2);
    return head == expected;
}

// One escape of a window's block at p, with shift escapes before it: its
// replacement is stored at its output byte and the block's input after its
// letter one further on.
template <class Block>
inline void PatchEscape(char* to, const uint8_t* from, uint32_t p, uint32_t shift) {
    char* const at = to + p - shift;
    *at = static_cast<char>(UnescapeReplacements[from[p + 1]]);
    Block::Copy(at + 1, from + p + 2);
}

// A window's block v without its first backslash, at p, and that escape's
// replacement at p. Block::StoreDropping stores the block at input without
// its byte p: the bytes before p as they are, from p on each input byte one
// further on (none left out when p is Width); it reads input[0, 2 Width + 1)
// and stores within output[0, 2 Width).
template <class Block>
inline void PatchFirstEscape(char* to, const uint8_t* from, typename Block::Vector v, uint32_t p) {
    Block::StoreDropping(to, from, v, p);
    to[p] = static_cast<char>(UnescapeReplacements[from[p + 1]]);
}

// How a window ended: it decoded no escape, it took all its blocks, or it
// stopped at a \u escape, or at a block whose first backslash would be one
// (a clean block followed by one), which the decoder takes from there.
enum class UnescapeWindowEnd { Clean, Taken, Refused };

// The window of blocks blocks at the cursors, which it moves on. Each block
// is stored without its first backslash, at p (Width for a clean block,
// whose stores past its output are overwritten by the next block, or lie
// past the text), the escape's replacement then stored at p, and the output
// advances by the block less one for the escape; whether a block is clean
// decides no branch. A block holding any backslash but that escape's two
// bytes, or one on its last byte, takes a branch of its own (one block in
// fourteen of prose, at random; a second patch in every block cost more than
// the branch does): each further escape patched over the block, and an
// escape whose letter is the next block's first byte takes that byte too,
// after which the window holds one block fewer, for the bounds. The common
// path's tests read only the block's mask and the two bytes at p, so that
// its rare branch is told early. Out of line, so that its values stay in
// registers, and those of the decoder's loop too, where the window is called.
template <class Block>
[[gnu::noinline]] UnescapeWindowEnd UnescapeWindow(OutputCursor& out, InputCursor& in, uint32_t blocks) {
    constexpr uint32_t Width = Block::Width;
    constexpr uint32_t LastByte = 1u << (Width - 1);
    char* to = out.At();
    char* const before = to;
    const uint8_t* from = in.At();
    const uint8_t* const start = from;
    const uint8_t* stop = from + blocks * Width;
    // The cursors moved on to the window's end, at output and input.
    const auto moveTo = [&](char* output, const uint8_t* input) {
        out.MoveTo(output);
        in.position += static_cast<uint32_t>(input - start);
    };
    while (from < stop) {
        const auto v = Block::Load(from);
        const uint32_t backslashes = Block::Mask(v);
        const uint32_t p = Block::FirstOrWidth(backslashes);
        if (StartsCodePoint(from + p)) {
            moveTo(to, from);
            return UnescapeWindowEnd::Refused;
        }
        PatchFirstEscape<Block>(to, from, v, p);
        // A backslash past the escape's own two bytes, or on the last byte.
        // p & 31: a clean block's mask is 0, shifted by 0 for p == 32.
        // Marked unlikely, or GCC makes the two tests one, with spills.
        if (__builtin_expect((backslashes >> (p & 31)) > 3 || (backslashes & LastByte) != 0, 0)) {
            uint32_t escapes = 1;
            uint32_t taken = p == Width - 1 ? Width + 1 : Width;
            for (uint32_t rest = AfterFirstEscape(backslashes); rest != 0; rest = AfterFirstEscape(rest)) {
                const uint32_t q = Block::FirstOrWidth(rest);
                if (StartsCodePoint(from + q)) {
                    moveTo(to + q - escapes, from + q);
                    return UnescapeWindowEnd::Refused;
                }
                PatchEscape<Block>(to, from, q, escapes);
                ++escapes;
                if (q == Width - 1) taken = Width + 1;
            }
            to += taken - escapes;
            from += taken;
            if (taken != Width) stop -= Width;
            continue;
        }
        to += Width - 1 + p / Width;
        from += Width;
    }
    moveTo(to, from);
    return to - before == from - start ? UnescapeWindowEnd::Clean : UnescapeWindowEnd::Taken;
}

// The block at the input through the decoder, escape by escape, and so each
// block after it that the windows do not take; clean blocks between pass
// here, up to CleanBlocks in a row, which hand back to the kernel. Text
// dense with \u escapes stays in this loop.
template <class Block>
inline UnescapeEnd UnescapeDecodedBlocks(OutputCursor& out, InputCursor& in) {
    constexpr uint32_t Width = Block::Width;
    static_assert(UnescapeBlockRoom<Width> >= UnescapeBlockReach<Width>,
                  "block unescaping may write past the free space");
    // A block that these blocks hand to the windows is one they can take.
    static_assert(UnescapeBlockRoom<Width> >= UnescapeWindowReach<Width>,
                  "the windows may not take a block handed to them");
    // In locals, the cursors written back once.
    char* to = out.At();
    const uint8_t* from = in.At();
    uint32_t rest = in.Rest();
    const char* const limit = to + out.Free();
    uint32_t clean = 0;
    UnescapeEnd end = UnescapeEnd::OutOfBlocks;
    while (rest >= UnescapeWindowReads<Width> && static_cast<uint32_t>(limit - to) > UnescapeBlockRoom<Width>) {
        uint32_t beforeU;
        uint32_t mask = Block::CopyMasks(to, from, beforeU);
        if (mask == 0) {
            to += Width;
            from += Width;
            rest -= Width;
            if (++clean == CleanBlocks) {
                end = UnescapeEnd::HandBack;
                break;
            }
            continue;
        }
        clean = 0;
        if (WindowTakes<Width, 2>(mask, beforeU)) {
            end = UnescapeEnd::Windows;
            break;
        }
        uint32_t next = 0;  // the first input byte not yet decoded
        do {
            const uint32_t at = static_cast<uint32_t>(__builtin_ctz(mask));
            Block::Copy(to, from + next);
            to += at - next;
            const DecodedEscape escape = DecodeEscape(from + at, rest - at);
            std::memcpy(to, &escape.output.bytes, MaxDecodedBytes);
            to += escape.output.count;
            next = at + escape.consumed;
            // Backslashes inside the escape just decoded are not escapes.
            mask = next < Width ? mask & (~0u << next) : 0;
        } while (mask != 0);
        if (next < Width) {
            Block::Copy(to, from + next);
            to += Width - next;
            next = Width;
        }
        from += next;
        rest -= next;
    }
    out.MoveTo(to);
    in.position = static_cast<uint32_t>(from - in.bytes);
    return end;
}

// Whole blocks while the input and the free space allow: windows of blocks
// of two-character escapes, each window twice the last up to the schedule's
// last, and through the decoder each block they do not take. A window that
// decoded no escape hands back to the kernel. Returns whether any block was
// taken.
template <class Block, const KernelSchedule& Schedule>
inline bool UnescapeBlocks(OutputCursor& out, InputCursor& in) {
    constexpr uint32_t Width = Block::Width;
    constexpr uint32_t LastWindow = Schedule.lastUnescapeWindow;
    static_assert(Width == Schedule.width, "the schedule is for another width");
    static_assert(UnescapeWindowBoundsHold<Width>(LastWindow),
                  "a window of blocks may read past the input or write past the free space");
    const uint32_t start = in.position;
    uint32_t window = Schedule.firstUnescapeWindow;
    for (;;) {
        const uint32_t blocks = UnescapeWindowBlocks<Width>(in.Rest(), out.Free(), window);
        if (blocks != 0) {
            const UnescapeWindowEnd end = UnescapeWindow<Block>(out, in, blocks);
            if (end == UnescapeWindowEnd::Clean) return true;
            if (end == UnescapeWindowEnd::Taken) {
                window = Least(2 * window, LastWindow);
                continue;
            }
        }
        if (UnescapeDecodedBlocks<Block>(out, in) != UnescapeEnd::Windows) return in.position != start;
    }
}

// The space ran out inside a literal run: its end is found and the rest of
// it appended in one piece, growing the buffer just as far as the run needs.
template <FindKernel FindBackslash>
inline bool AppendRestOfRun(OutputCursor& out, InputCursor& in) {
    const uint32_t run = FindBackslash(in.At(), in.Rest());
    if (!out.Grow(run)) return false;
    out.Put(in.At(), run);
    in.position += run;
    return true;
}

// Escapes in a row, decoded without going back to the kernel.
inline bool UnescapeEscapes(OutputCursor& out, InputCursor& in) {
    do {
        const DecodedEscape escape = DecodeEscape(in.At(), in.Rest());
        if (out.Free() > MaxDecodedBytes) {
            std::memcpy(out.At(), &escape.output.bytes, MaxDecodedBytes);
            out.Advance(escape.output.count);
        } else {
            if (!out.Grow(escape.output.count)) return false;
            out.Put(&escape.output.bytes, escape.output.count);
        }
        in.position += escape.consumed;
    } while (!in.Done() && *in.At() == EscapeStart);
    return true;
}

template <CopyRunKernel CopyLiteralRun, FindKernel FindBackslash, class Block, const KernelSchedule& Schedule>
void UnescapeLoop(TextBuffer& output, const uint8_t* input, uint32_t length) {
    // Storage in every case, also when nothing is appended.
    Reserve(output, 0);
    if (output.failed) return;
    OutputCursor out(output);
    InputCursor in{input, 0, length};
    while (!in.Done()) {
        // Copy while scanning, as far as the free space goes (one byte stays for the NUL).
        const uint32_t room = out.Free() - 1;
        const uint32_t run = CopyLiteralRun(out.At(), in.At(), in.Rest() < room ? in.Rest() : room);
        out.Advance(run);
        in.position += run;
        if (in.Done()) break;
        if (UnescapeBlocks<Block, Schedule>(out, in)) continue;
        const bool ok = *in.At() != EscapeStart ? AppendRestOfRun<FindBackslash>(out, in) : UnescapeEscapes(out, in);
        if (!ok) return;
    }
    out.Commit();
}

}  // namespace
}  // namespace fxjson
// NOLINTEND(misc-definitions-in-headers)
