// The loops of the three transforms over SIMD kernels, written once: each
// kernel file includes this inside its own target region, so that its
// kernels are inlined into a copy of the loops built for its instruction
// set. Everything here has internal linkage and calls no inline function
// from elsewhere, so no copy can stand in for another at link time. Include
// <cstring>, byte_tables.h, output_cursor.h and scan_kernels.h before the
// region.
//
// The loops give exactly what the scalar transforms give, and grow the
// buffer at the same points and by the same amounts: the fast steps only
// run while the free space already holds their worst case, and every byte
// that might not fit goes through a checked step whose one growth request is
// the scalar transform's.
#ifndef FX_KERNEL_REGION
#error "include only inside a kernel file's target region"
#endif

#include "text/kernels/escape_decoder.h"

// Its definitions are meant to be copied into each kernel file.
// NOLINTBEGIN(misc-definitions-in-headers)
namespace fxjson {
namespace {

// After a run this short the text is dense with escapes: the next bytes go
// through the table, a stretch at a time, without asking the kernel after
// every escape, for as long as each stretch holds this many escapes.
constexpr uint32_t DenseStretch = 16;
constexpr uint32_t DenseEscapes = 2;
// Clean blocks in a row after which the block loop hands back to the kernel,
// which is faster on long runs.
constexpr uint32_t CleanBlocks = 8;

// --- Escaping --------------------------------------------------------------
//
// Throughout, the free space exceeds the rest of the input, so the rest
// copied as it is fits with its NUL; each step keeps that so.

// Writes from a table entry copy the whole entry, then advance by its size.
constexpr uint32_t EntryBytes = sizeof(EscapeText);
static_assert(EntryBytes >= MaxEscapeBytes, "an entry holds the longest escape");

// A block of Width bytes: its stores reach at most (MaxEscapeBytes + 1) *
// Width bytes (every byte escaped, then one more whole-block store), it
// reads two blocks, and it is taken only when the free space beyond the rest
// of the input is more than BlockRoom.
template <uint32_t Width>
constexpr uint32_t BlockRoom = MaxEscapeBytes * Width;
template <uint32_t Width>
constexpr uint32_t BlockReach = (MaxEscapeBytes + 1) * Width;
// A block that grew by more than a third of its bytes into six-byte escapes
// sends the text to the dense stretches.
template <uint32_t Width>
constexpr uint32_t DenseBlockOutput = Width + (MaxEscapeBytes - 1) * Width / 3;

template <uint32_t Width>
constexpr bool BlockBoundsHold() {
    // The rest of the input is at least two blocks, so the free space holds the stores...
    return BlockRoom<Width> + 2 * Width > BlockReach<Width> &&
           // ...and still exceeds the rest after a block grew by its worst case.
           BlockRoom<Width> >= (MaxEscapeBytes - 1) * Width && EntryBytes <= Width;
}
static_assert(BlockBoundsHold<16>() && BlockBoundsHold<32>(), "block escaping may write past the free space");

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

// A kernel set without whole blocks: every escape takes the per-escape path.
struct NoBlocks {
    static constexpr uint32_t Width = 0;
    static uint32_t CopyMask(char*, const uint8_t*) { return 0; }
    static void Copy(char*, const uint8_t*) {}
};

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

enum class BlocksEnd { HandBack, Dense, Sparse };

// Whole blocks from their masks while they hold escapes, the input has a
// block beyond this one, and the free space holds the worst case. A streak
// of CleanBlocks clean blocks hands back to the kernel; a block dense with
// six-byte escapes to the table stretches.
template <class Block>
inline BlocksEnd EscapeBlocks(OutputCursor& out, InputCursor& in, const EscapeTextTable& texts) {
    constexpr uint32_t Width = Block::Width;
    uint32_t clean = 0;
    while (in.Rest() >= 2 * Width && out.Free() - in.Rest() > BlockRoom<Width>) {
        const uint32_t mask = Block::CopyMask(out.At(), in.At());
        in.position += Width;
        if (mask == 0) {
            out.Advance(Width);
            if (++clean == CleanBlocks) return BlocksEnd::HandBack;
            continue;
        }
        clean = 0;
        char* const start = out.At();
        char* const end = EscapeBlock<Block>(start, in.At() - Width, mask, texts);
        out.MoveTo(end);
        if (static_cast<uint32_t>(end - start) > DenseBlockOutput<Width>) return BlocksEnd::Dense;
    }
    return BlocksEnd::Sparse;
}

// One stretch of bytes straight from the table, with no checks: the caller
// has seen that the free space holds StretchRoom(n) beyond the rest. Adds
// the escapes written to escapes.
inline void EscapeStretch(OutputCursor& out, InputCursor& in, uint32_t n, const EscapeTextTable& texts,
                          uint32_t& escapes) {
    const uint8_t* from = in.At();
    const uint8_t* const stop = from + n;
    char* to = out.At();
    do {
        const EscapeText& text = texts.entries[*from++];
        std::memcpy(to, &text, EntryBytes);
        to += text.size;
        escapes += text.size > 1;
    } while (from != stop);
    in.position += n;
    out.MoveTo(to);
}

// The same near the end of the storage: each byte grows the buffer exactly
// as far as its escape needs, as the scalar transform does. False when the
// buffer failed.
inline bool EscapeCheckedStretch(OutputCursor& out, InputCursor& in, uint32_t n, const EscapeTextTable& texts,
                                 uint32_t& escapes) {
    for (const uint32_t end = in.position + n; in.position < end; ++in.position) {
        const EscapeText& text = texts.entries[in.bytes[in.position]];
        const uint32_t rest = in.Rest() - 1;
        if (out.Free() - rest <= text.size && !out.Grow(text.size + rest)) return false;
        out.Put(text.bytes, text.size);
        escapes += text.size > 1;
    }
    return true;
}

// After a long run one escape; when dense, stretches for as long as they keep
// finding escapes. False when the buffer failed.
inline bool EscapeStretches(OutputCursor& out, InputCursor& in, bool dense, const EscapeTextTable& texts) {
    do {
        const uint32_t rest = in.Rest();
        const uint32_t n = !dense ? 1 : rest < DenseStretch ? rest : DenseStretch;
        uint32_t escapes = 0;
        if (out.Free() - rest > StretchRoom(n)) {
            EscapeStretch(out, in, n, texts, escapes);
        } else if (!EscapeCheckedStretch(out, in, n, texts, escapes)) {
            return false;
        }
        dense = dense && escapes >= DenseEscapes;
    } while (dense && !in.Done());
    return true;
}

template <CopyRunKernel CopyRun, class Block>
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
        if constexpr (Block::Width != 0) {
            const BlocksEnd end = EscapeBlocks<Block>(out, in, texts);
            if (end == BlocksEnd::HandBack) continue;
            dense = dense || end == BlocksEnd::Dense;
        }
        if (!EscapeStretches(out, in, dense, texts)) return;
    }
    out.Commit();
}

// --- Unescaping ------------------------------------------------------------
//
// The output is never longer than the input it comes from; the steps check
// the free space, not the rest of the input.

// A block of Width bytes stores at most 2 * Width bytes from its start (a
// whole-block store from anywhere inside it), and its last escape may run
// LongestEscape - 1 bytes past it; it is taken only when the free space is
// more than UnescapeBlockRoom.
template <uint32_t Width>
constexpr uint32_t UnescapeBlockRoom = 2 * Width + LongestEscape + MaxDecodedBytes;
static_assert(UnescapeBlockRoom<16> > 2 * 16 && UnescapeBlockRoom<16> > 16 + LongestEscape,
              "block unescaping may write past the free space");

// Whole blocks from their masks of backslashes while they hold some, the
// input has a block beyond this one, and the free space holds
// UnescapeBlockRoom. A streak of CleanBlocks clean blocks hands back to the
// kernel. Returns whether any block was taken.
template <class Block>
inline bool UnescapeBlocks(OutputCursor& out, InputCursor& in) {
    constexpr uint32_t Width = Block::Width;
    bool moved = false;
    uint32_t clean = 0;
    while (in.Rest() >= 2 * Width && out.Free() > UnescapeBlockRoom<Width>) {
        uint32_t mask = Block::CopyMask(out.At(), in.At());
        moved = true;
        if (mask == 0) {
            out.Advance(Width);
            in.position += Width;
            if (++clean == CleanBlocks) break;
            continue;
        }
        clean = 0;
        const uint8_t* const from = in.At();
        char* to = out.At();
        uint32_t next = 0;  // the first input byte not yet decoded
        do {
            const uint32_t at = static_cast<uint32_t>(__builtin_ctz(mask));
            Block::Copy(to, from + next);
            to += at - next;
            const DecodedEscape escape = DecodeEscape(from + at, in.Rest() - at);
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
        out.MoveTo(to);
        in.position += next;
    }
    return moved;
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

template <CopyRunKernel CopyLiteralRun, FindKernel FindBackslash, class Block>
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
        if constexpr (Block::Width != 0) {
            if (UnescapeBlocks<Block>(out, in)) continue;
        }
        const bool ok = *in.At() != EscapeStart ? AppendRestOfRun<FindBackslash>(out, in) : UnescapeEscapes(out, in);
        if (!ok) return;
    }
    out.Commit();
}

}  // namespace
}  // namespace fxjson
// NOLINTEND(misc-definitions-in-headers)
