// Every SIMD kernel set this CPU supports against the scalar one: the kernels
// on their own, byte by byte, and the whole transforms in bytes, length and
// capacity. The scalar transforms are checked against the string oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/byte_strings.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/reference_transforms.h"
#include "tests/support/test_functions.h"
#include "tests/support/text_heap_fake.h"
#include "text/byte_tables.h"
#include "text/json_escape.h"
#include "text/kernels/cpu_features.h"
#include "text/kernels/select_kernels.h"

using fxjson::ScanKernels;
using fxtest::Bytes;

namespace {

// The kernel sets this CPU offers: each set of the library's list that runs
// on the features the library detects or on those asked of the CPU apart
// from that detection.
std::vector<std::string> OfferedSetNames() {
    fxjson::CpuFeatures asked{};
#if defined(__i386__) || defined(__x86_64__)
    asked.sse2 = __builtin_cpu_supports("sse2");
    asked.avx2 = __builtin_cpu_supports("avx2");
    asked.bmi1 = __builtin_cpu_supports("bmi");
    asked.popcnt = __builtin_cpu_supports("popcnt");
#endif
    const fxjson::CpuFeatures detected = fxjson::DetectCpuFeatures();
    std::vector<std::string> names;
    for (const fxjson::KernelSet& set : fxjson::KernelSets) {
        if (set.runsOn(detected) || set.runsOn(asked)) names.emplace_back(set.kernels->name);
    }
    return names;
}

// Every set the tests run; each test that runs them fails when the CPU offers
// a set that is not among them.
std::vector<const ScanKernels*> SupportedSets() {
    const fxjson::ScanKernelList list = fxjson::SupportedScanKernels();
    std::vector<const ScanKernels*> sets(list.sets, list.sets + list.count);
    std::string names;
    for (const ScanKernels* set : sets) names += std::string(" ") + set->name;
    static bool shown = false;
    if (!shown) {
        std::printf("kernel sets run:%s\n", names.c_str());
        shown = true;
    }
    for (const std::string& offered : OfferedSetNames()) {
        const bool ran =
            std::any_of(sets.begin(), sets.end(), [&](const ScanKernels* set) { return offered == set->name; });
        EXPECT_TRUE(ran) << "the CPU offers " << offered << ", which is not among the sets run:" << names;
    }
    return sets;
}

// The sets checked against the scalar one: all but the first.
std::vector<const ScanKernels*> SimdSets() {
    std::vector<const ScanKernels*> sets = SupportedSets();
    EXPECT_EQ(sets.front(), &fxjson::ScalarKernels);
    sets.erase(sets.begin());
    return sets;
}

// The schedule of a set (kernel_schedules.h), or null for the scalar set.
const fxjson::KernelSchedule* ScheduleOf(const ScanKernels& set) {
    for (const fxjson::KernelSet& listed : fxjson::KernelSets) {
        if (listed.kernels == &set) return listed.schedule;
    }
    ADD_FAILURE() << set.name << " is not in the list of kernel sets";
    return nullptr;
}

// Every schedule of the library's list: the tests below take their lengths
// from them, so that each length stays on its path whatever the schedules.
std::vector<fxjson::KernelSchedule> Schedules() {
    std::vector<fxjson::KernelSchedule> schedules;
    for (const fxjson::KernelSet& set : fxjson::KernelSets) {
        if (set.schedule != nullptr) schedules.push_back(*set.schedule);
    }
    return schedules;
}

// One kernel of a set, seen as "copy up to the first byte of the class".
struct KernelUnderTest {
    const char* name;
    uint32_t (*run)(const ScanKernels& set, char* output, const uint8_t* input, uint32_t length);
    bool copies;
    bool (*inClass)(uint8_t byte);
};

const KernelUnderTest Kernels[] = {
    {"copyEscapeRun",
     [](const ScanKernels& s, char* o, const uint8_t* i, uint32_t n) { return s.copyEscapeRun(o, i, n); }, true,
     [](uint8_t b) { return fxjson::JsonEscapeLetters[b] != 0; }},
    {"copyEncodeRun",
     [](const ScanKernels& s, char* o, const uint8_t* i, uint32_t n) { return s.copyEncodeRun(o, i, n); }, true,
     [](uint8_t b) { return fxjson::JsonEncodeLetters[b] != 0; }},
    {"copyLiteralRun",
     [](const ScanKernels& s, char* o, const uint8_t* i, uint32_t n) { return s.copyLiteralRun(o, i, n); }, true,
     [](uint8_t b) { return b == '\\'; }},
    {"findBackslash", [](const ScanKernels& s, char*, const uint8_t* i, uint32_t n) { return s.findBackslash(i, n); },
     false, [](uint8_t b) { return b == '\\'; }},
};

// The longest short input: the first block, the short steps' span and one
// short step more, in the schedule that needs the most, so that after clean
// short steps each rest meets the blocks that follow them. No input this
// short reaches a long step.
uint32_t MaxShortLength() {
    uint32_t longest = 0;
    for (const fxjson::KernelSchedule& schedule : Schedules()) {
        longest = std::max(longest, schedule.LongStart() + schedule.ShortStep());
    }
    return longest;
}
constexpr uint32_t Canary = 48;  // bytes past the output's end that must stay untouched
constexpr char CanaryByte = '\x5A';

// Runs one kernel with the output followed by canary bytes; checks what it
// copied and that nothing was written past length. Returns the index found.
uint32_t RunChecked(const KernelUnderTest& kernel, const ScanKernels& set, const uint8_t* input, uint32_t length,
                    std::vector<char>& output) {
    output.assign(length + Canary, CanaryByte);
    const uint32_t found = kernel.run(set, output.data(), input, length);
    EXPECT_LE(found, length);
    if (kernel.copies) {
        EXPECT_EQ(std::memcmp(output.data(), input, std::min(found, length)), 0) << "copied bytes differ";
        for (uint32_t i = length; i < length + Canary; ++i) {
            if (output[i] != CanaryByte) {
                ADD_FAILURE() << "wrote at " << i << " past length " << length;
                break;
            }
        }
    }
    return found;
}

// Every byte value at every position of one length, the other bytes all
// passing bytes of the class (varied, so a misplaced copy shows), the input
// ending at an inaccessible page.
void CheckEveryByteAtEveryPosition(const KernelUnderTest& kernel, const ScanKernels& set, uint32_t length,
                                   const std::vector<uint8_t>& passing, std::vector<char>& output) {
    Bytes background(length, '\0');
    for (uint32_t i = 0; i < length; ++i) {
        background[i] = static_cast<char>(passing[(i * 7 + length * 13) % passing.size()]);
    }
    fxtest::GuardedBytes guarded(background);
    // The region is writable; only the page after it is not.
    uint8_t* input = const_cast<uint8_t*>(guarded.data());
    ASSERT_EQ(RunChecked(kernel, set, input, length, output), length) << set.name << " " << kernel.name;
    for (uint32_t position = 0; position < length; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            input[position] = static_cast<uint8_t>(byte);
            const uint32_t expected = kernel.inClass(static_cast<uint8_t>(byte)) ? position : length;
            const uint32_t found = RunChecked(kernel, set, input, length, output);
            if (found != expected || ::testing::Test::HasFailure()) {
                FAIL() << set.name << " " << kernel.name << ": length " << length << ", byte " << byte << " at "
                       << position << ": found " << found << ", expected " << expected;
            }
        }
        input[position] = static_cast<uint8_t>(background[position]);
    }
}

// The bytes below `below` that the kernel passes.
std::vector<uint8_t> PassingBytes(const KernelUnderTest& kernel, int below) {
    std::vector<uint8_t> passing;
    for (int b = 0; b < below; ++b) {
        if (!kernel.inClass(static_cast<uint8_t>(b))) passing.push_back(static_cast<uint8_t>(b));
    }
    return passing;
}

// Every byte value at every position of every length up to MaxShortLength,
// among all passing bytes and among those below 7F alone: a byte from 7F up
// may pass its class but not the superset that several blocks are tested
// by at once, so only the second background lets that test pass clean steps.
TEST(KernelEquivalenceTest, EveryByteAtEveryPositionOfShortInputs) {
    const uint32_t maxShortLength = MaxShortLength();
    for (const ScanKernels* set : SupportedSets()) {
        for (const KernelUnderTest& kernel : Kernels) {
            const std::vector<uint8_t> passing = PassingBytes(kernel, 0x100);
            const std::vector<uint8_t> passingBelow7F = PassingBytes(kernel, 0x7F);
            std::vector<char> output;
            for (const std::vector<uint8_t>* background : {&passing, &passingBelow7F}) {
                for (uint32_t length = 0; length <= maxShortLength; ++length) {
                    CheckEveryByteAtEveryPosition(kernel, *set, length, *background, output);
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

// The lengths of a schedule's long steps: a run one byte short of a long
// step; one long step followed by each rest (none, the overlap of the last
// block alone, a whole block, the most the blocks after the steps take, a
// short step with a block and an overlap, two short steps with a block's
// overlap); and two long steps.
std::set<uint32_t> LongStepLengths(const fxjson::KernelSchedule& schedule) {
    const uint32_t width = schedule.width, step = schedule.ShortStep();
    const uint32_t oneLong = schedule.LongStart() + schedule.LongStep();
    std::set<uint32_t> lengths = {oneLong - 1, oneLong + schedule.LongStep()};
    for (const uint32_t rest : {0u, width - 1, width, step - 1, step + width + 1, 2 * step + width - 1}) {
        lengths.insert(oneLong + rest);
    }
    return lengths;
}

// Longer inputs, of lengths that reach the long steps of each scan and leave
// each rest after them: every byte at every position, so each block of a
// long step and the steps after it meet each byte. Each SIMD set takes the
// lengths of its own schedule; the scalar set has no steps (the short inputs
// and the walks below check it). Only the background below 7F lets the steps
// run clean.
TEST(KernelEquivalenceTest, EveryByteAtEveryPositionOfLongSteps) {
    for (const ScanKernels* set : SupportedSets()) {
        const fxjson::KernelSchedule* schedule = ScheduleOf(*set);
        if (schedule == nullptr) continue;
        const std::set<uint32_t> lengths = LongStepLengths(*schedule);
        std::printf("%s: long steps of %u blocks from byte %u, %zu lengths up to %u\n", set->name, schedule->longBlocks,
                    schedule->LongStart(), lengths.size(), *lengths.rbegin());
        for (const KernelUnderTest& kernel : Kernels) {
            const std::vector<uint8_t> passingBelow7F = PassingBytes(kernel, 0x7F);
            std::vector<char> output;
            for (uint32_t length : lengths) {
                CheckEveryByteAtEveryPosition(kernel, *set, length, passingBelow7F, output);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Walks the input hit by hit as a transform walks it, each SIMD answer
// against the scalar kernel's from the same position.
void WalkHitByHit(const KernelUnderTest& kernel, const ScanKernels& set, const fxtest::GuardedBytes& guarded,
                  std::vector<char>& output) {
    uint32_t position = 0;
    while (position < guarded.size()) {
        const uint32_t rest = guarded.size() - position;
        std::vector<char> scalarOutput(rest + 1);
        const uint32_t want = kernel.run(fxjson::ScalarKernels, scalarOutput.data(), guarded.data() + position, rest);
        const uint32_t found = RunChecked(kernel, set, guarded.data() + position, rest, output);
        ASSERT_EQ(found, want) << set.name << " " << kernel.name << " at " << position;
        ASSERT_FALSE(::testing::Test::HasFailure());
        position += found + 1;
    }
}

// Random bytes (density 0), or ASCII letters with one hit in 4, 40 or 400
// (density 1 to 3).
Bytes RandomHitText(std::mt19937& random, size_t length, int density) {
    const Bytes hits = "\\\"\x01\x1F\x7F\x80\x81\xAD\xE9\xFF";
    Bytes input = fxtest::RandomBytes(random, length);
    if (density == 0) return input;
    const uint32_t every = density == 1 ? 4 : density == 2 ? 40 : 400;
    for (char& c : input) {
        c = random() % every == 0 ? hits[random() % hits.size()] : static_cast<char>('a' + random() % 26);
    }
    return input;
}

// Long inputs of several densities, walked hit by hit, against the scalar
// kernels, the input ending at an inaccessible page.
TEST(KernelEquivalenceTest, RandomLongInputsWalkedHitByHit) {
    std::mt19937 random(4);
    for (int round = 0; round < 60; ++round) {
        const size_t length = 1 + random() % 5000;
        const fxtest::GuardedBytes guarded(RandomHitText(random, length, round % 4));
        std::vector<char> output;
        for (const ScanKernels* set : SimdSets()) {
            for (const KernelUnderTest& kernel : Kernels) {
                WalkHitByHit(kernel, *set, guarded, output);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// --- Whole transforms ------------------------------------------------------

using fxtest::TestFunction;
using fxtest::TestFunctions;

// Text made of pieces that exercise escapers and the unescaper alike: plain
// runs, escaped and high bytes, whole and cut-off escapes, surrogate pairs.
// cppcheck-suppress constParameter ; drawing a number changes the engine
Bytes PieceText(std::mt19937& random, size_t pieces) {
    static const char* const Pieces[] = {
        "plain words ", "a",         "\"",           "\\",       "\n",      "\t",      "\x01",
        "\x7F",         "\x81",      "\xAD",         "\xE9\xE8", "\xFF",    "\\n",     "\\\"",
        "\\/",          "\\x",       "\\u00E9",      "\\u00e9",  "\\u0000", "\\u20AC", "\\uD83D\\uDE00",
        "\\uD800",      "\\uD800\\", "\\uD800\\u12", "\\u12",    "\\uGGGG", "\\U0041", "0123456789abcdefghij",
    };
    constexpr size_t PieceCount = sizeof Pieces / sizeof Pieces[0];
    Bytes text;
    for (size_t i = 0; i < pieces; ++i) text += Pieces[random() % PieceCount];
    return text;
}

// Long clean runs of random length between pieces: the loops go from the
// kernels' long scans to whole blocks and back at every offset.
Bytes SparseText(std::mt19937& random, size_t pieces) {
    Bytes text;
    for (size_t i = 0; i < pieces; ++i) {
        text += Bytes(random() % 400, 'w');
        text += PieceText(random, 1 + random() % 3);
    }
    return text;
}

// Words with a two-character escape every `every` bytes or so and, when
// `highEvery` is not 0, a byte from 80 up about that often: whole chunks of
// two-character escapes, clean chunks, and chunks that also hold a \u byte.
Bytes ProseText(std::mt19937& random, size_t length, uint32_t every, uint32_t highEvery) {
    static const char TwoCharacter[] = "\"\\\n\t\r\b\f";
    Bytes text;
    while (text.size() < length) {
        if (random() % every == 0) {
            text += TwoCharacter[random() % 7];
        } else if (highEvery != 0 && random() % highEvery == 0) {
            text += static_cast<char>(0x80 + random() % 0x80);
        } else {
            text += random() % 6 == 0 ? ' ' : static_cast<char>('a' + random() % 26);
        }
    }
    return text;
}

// Runs one transform on a buffer that already holds prefill bytes.
void RunWithPrefill(fxtest::Transform transform, fxjson::TextBuffer& buffer, const fxtest::GuardedBytes& input,
                    uint32_t prefill) {
    const Bytes existing(prefill, 'p');
    if (prefill > 0) fxjson::Append(buffer, existing.data(), prefill);
    transform(buffer, input.data(), input.size());
}

// expected and actual agree in bytes, length and capacity.
void ExpectSameBuffers(const fxjson::TextBuffer& expected, const fxjson::TextBuffer& actual, const std::string& what,
                       const Bytes& input) {
    ASSERT_FALSE(actual.failed) << what;
    ASSERT_EQ(actual.length, expected.length) << what;
    ASSERT_EQ(actual.capacity, expected.capacity) << what;
    ASSERT_EQ(fxtest::Hex(Bytes(actual.data, actual.length + 1)),
              fxtest::Hex(Bytes(expected.data, expected.length + 1)))
        << what << " input " << fxtest::ToHex(input.substr(0, 200));
}

// The scalar transform against the oracle, then every SIMD set against the scalar transform.
void ExpectSameAsScalar(const TestFunction& function, const Bytes& input, uint32_t prefill) {
    const fxtest::GuardedBytes guarded(input);
    const std::string what = std::string(function.name) + " prefill " + std::to_string(prefill);
    fxjson::ScopedTextBuffer scalar;
    RunWithPrefill(fxjson::ScalarKernels.*function.kernel, scalar.get(), guarded, prefill);
    {
        fxjson::ScopedTextBuffer reference;
        RunWithPrefill(function.reference, reference.get(), guarded, prefill);
        ExpectSameBuffers(reference.get(), scalar.get(), what + " scalar against the oracle", input);
    }
    for (const ScanKernels* set : SimdSets()) {
        fxjson::ScopedTextBuffer simd;
        RunWithPrefill(set->*function.kernel, simd.get(), guarded, prefill);
        ExpectSameBuffers(scalar.get(), simd.get(), what + " " + set->name + " against scalar", input);
    }
}

TEST(KernelEquivalenceTest, TransformsMatchTheScalarOnEveryKernelSet) {
    std::mt19937 random(1222);
    std::vector<Bytes> inputs = {Bytes(), Bytes("\\"), Bytes(3000, '\x01'), Bytes(5000, 'a')};
    for (size_t size = 1; size <= 80; ++size) inputs.push_back(fxtest::RandomBytes(random, size));
    for (size_t pieces = 1; pieces <= 60; ++pieces) inputs.push_back(PieceText(random, pieces));
    for (size_t size : {700u, 4097u, 20000u, 70000u}) inputs.push_back(fxtest::RandomBytes(random, size));
    for (size_t pieces : {500u, 3000u, 9000u}) inputs.push_back(PieceText(random, pieces));
    for (size_t pieces : {40u, 400u}) inputs.push_back(SparseText(random, pieces));
    for (uint32_t every : {3u, 9u, 40u, 80u, 300u}) {
        for (uint32_t highEvery : {0u, 12u, 250u}) inputs.push_back(ProseText(random, 9000, every, highEvery));
        // Escaped, for the unescaper's windows: two-character escapes at every offset of a block.
        inputs.push_back(fxtest::RunTransform(fxjson::ScalarJsonEscape, ProseText(random, 9000, every, 0)));
    }
    for (const TestFunction& function : TestFunctions) {
        for (const Bytes& input : inputs) {
            ExpectSameAsScalar(function, input, 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The escapers' windows take whole blocks from the first escape that the
// scan finds on: blocks of 32 bytes after one, the same blocks halved for the
// 16-byte sets. Each block holds the given bytes at the given offsets in
// plain letters.
struct BlockBytes {
    uint32_t at;
    char byte;
};
Bytes TextOf(size_t length, const std::vector<BlockBytes>& bytes) {
    Bytes text(length, 'w');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 5) % 26);
    for (const BlockBytes& b : bytes) text[b.at] = b.byte;
    return text;
}
Bytes BlockOf(const std::vector<BlockBytes>& bytes) { return TextOf(32, bytes); }

// The lengths of the clean streaks between block shapes, in the 32-byte
// blocks of BlockOf: the shortest ones, and one below, at and past each
// escape window of each schedule, so that windows of each size end clean.
std::vector<uint32_t> CleanStreakBlocks() {
    std::set<uint32_t> lengths;
    for (uint32_t blocks = 0; blocks <= 8; ++blocks) lengths.insert(blocks);
    for (const fxjson::KernelSchedule& schedule : Schedules()) {
        for (uint32_t window = schedule.firstEscapeWindow; window <= schedule.lastEscapeWindow; window *= 2) {
            const uint32_t blocks = window * schedule.width / 32;
            lengths.insert({blocks - 1, blocks, blocks + 1});
        }
    }
    return std::vector<uint32_t>(lengths.begin(), lengths.end());
}

// Every block shape the windows tell apart, at every offset: one
// two-character escape (the patch, also at the last byte), two of them
// (the spread, across each 8-byte step and the lanes), every byte one,
// and a \u byte alone, beside two-character escapes, or one that only
// JsonEncode escapes. Between them clean streaks of the lengths of
// CleanStreakBlocks, in turn.
Bytes EveryBlockShape() {
    Bytes text = "\"";
    const std::vector<uint32_t> streaks = CleanStreakBlocks();
    size_t streak = 0;
    auto clean = [&] {
        for (uint32_t i = 0; i < streaks[streak % streaks.size()]; ++i) text += BlockOf({});
        ++streak;
    };
    for (uint32_t p = 0; p < 32; ++p) {
        for (uint32_t q = 0; q < 32; ++q) text += BlockOf({{p, '\n'}, {q, q % 3 == 0 ? '\\' : '"'}});
        text += BlockOf({{p, '\t'}});
        clean();
        text += BlockOf({{p, '\x01'}});
        text += BlockOf({{p, '\x7F'}, {(p + 9) % 32, '\b'}, {(p + 17) % 32, '\f'}});
        text += BlockOf({{p, '\xE9'}, {(p + 1) % 32, '\r'}});
        text += BlockOf({{p, '\xAD'}});
        text += BlockOf({{p, '"'}});
        clean();
    }
    text += Bytes(32 * 20, '\n');
    text += BlockOf({{31, '\\'}});
    return text;
}

TEST(KernelEquivalenceTest, EscapeWindowsTakeEveryBlockShape) {
    const Bytes text = EveryBlockShape();
    for (const TestFunction& function : TestFunctions) {
        ExpectSameAsScalar(function, text, 0);
        // Cut short by the end of the input at every byte of the first blocks.
        for (uint32_t length = 1; length < 32 * 40; ++length) {
            ExpectSameAsScalar(function, text.substr(0, length), 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The 32-byte sets' windows take their blocks two at a time while the two
// hold at most one escape, a two-character one. Each text opens a window with
// an escape at its first byte and holds, at every offset of the window's
// first two steps: one escape of each kind (a \u byte, and one that only
// JsonEncode escapes), two two-character escapes at distances within a
// block and across the blocks, or a two-character escape beside a byte that
// only JsonEncode escapes. Each ends after 8 or 9 blocks (the windows after
// 7 or 8), so that a window also ends in the middle of a step.
std::vector<Bytes> PairStepTexts() {
    std::vector<Bytes> texts;
    for (uint32_t at = 0; at < 128; ++at) {
        const std::vector<std::vector<BlockBytes>> shapes = {
            {{at, '\t'}},
            {{at, '\x01'}},
            {{at, '\xE9'}},
            {{at, '"'}, {at + 1, '\\'}},
            {{at, '"'}, {at + 31, '\\'}},
            {{at, '"'}, {at + 32, '\\'}},
            {{at, '"'}, {at + 33, '\\'}},
            {{at, '\r'}, {at + 1, '\xE9'}},
            {{at, '\r'}, {at + 17, '\xE9'}},
        };
        for (const std::vector<BlockBytes>& shape : shapes) {
            std::vector<BlockBytes> bytes = {{0, '\n'}};
            bytes.insert(bytes.end(), shape.begin(), shape.end());
            for (const size_t length : {8 * 32 + 13, 9 * 32}) texts.push_back(TextOf(length, bytes));
        }
    }
    return texts;
}

TEST(KernelEquivalenceTest, EscapeWindowsTakeEveryPairShape) {
    const std::vector<Bytes> texts = PairStepTexts();
    for (const TestFunction& function : TestFunctions) {
        for (const Bytes& text : texts) {
            ExpectSameAsScalar(function, text, 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Blocks that go through the table, with 1 to 8 escapes, 12 and 32 (the
// 32-byte sets spell the last in full, as far as their stores reach): the
// escapes are \u bytes, \u bytes and two-character ones in turn, bytes that
// only JsonEncode escapes, or two-character ones alone (spread by the
// windows), at random offsets that once include the block's last byte, and
// the next block's first byte is of each kind. Each block follows one the
// windows take; TableBlockShapes gives the block and the one after it.
std::vector<Bytes> TableBlockShapes() {
    std::mt19937 random(31);
    const char* const mixes[] = {"\x01", "\x01\n", "\xE9", "\"\n"};
    std::vector<Bytes> shapes;
    for (const uint32_t escapes : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 32u}) {
        for (const Bytes mix : mixes) {
            for (const bool atLast : {true, false}) {
                std::vector<uint32_t> offsets(32);
                for (uint32_t i = 0; i < 32; ++i) offsets[i] = i;
                std::shuffle(offsets.begin(), offsets.end(), random);
                if (atLast) std::iter_swap(offsets.begin(), std::find(offsets.begin(), offsets.end(), 31u));
                std::vector<BlockBytes> bytes;
                for (uint32_t i = 0; i < escapes; ++i) bytes.push_back({offsets[i], mix[i % mix.size()]});
                for (const char next : {'a', '\n', '\x01', '\xE9'})
                    shapes.push_back(BlockOf(bytes) + BlockOf({{0, next}}));
            }
        }
    }
    return shapes;
}

// Each of shapes after a block the windows take and before a clean one, cut
// at each length of cuts (whole when there is none); then all the shapes in
// a row, which stay in the table from block to block.
void ExpectTableShapesAsScalar(const std::vector<Bytes>& shapes, const std::vector<size_t>& cuts) {
    const Bytes opener = BlockOf({{0, '\n'}});
    Bytes all = opener;
    for (const Bytes& shape : shapes) all += shape;
    for (const TestFunction& function : TestFunctions) {
        for (const Bytes& shape : shapes) {
            const Bytes text = opener + shape + BlockOf({});
            if (cuts.empty()) ExpectSameAsScalar(function, text, 0);
            for (const size_t length : cuts) ExpectSameAsScalar(function, text.substr(0, length), 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
        ExpectSameAsScalar(function, all, 0);
    }
}

// The table's shapes cut where the table's blocks lack or just have the
// input they read (two blocks), and whole.
TEST(KernelEquivalenceTest, TableBlocksTakeEveryEscapeCount) {
    ExpectTableShapesAsScalar(TableBlockShapes(), {32 + 63, 32 + 64, 32 + 65, 32 + 96});
}

// Every mix of kinds in each group of four bytes that the 32-byte sets spell
// a block in: bytes that pass, two-character escapes and \u ones (and bytes
// that only JsonEncode escapes), with a \u byte in another group so that
// the block goes through the table.
TEST(KernelEquivalenceTest, TableBlocksTakeEveryMixInEachGroup) {
    const char kinds[3][3] = {{'a', '~', ' '}, {'"', '\\', '\t'}, {'\x01', '\xE9', '\x7F'}};
    std::vector<Bytes> blocks;
    for (uint32_t group = 0; group < 8; ++group) {
        for (uint32_t mix = 0; mix < 81; ++mix) {
            std::vector<BlockBytes> bytes = {{(4 * group + 17) % 32, '\x1F'}};
            for (uint32_t i = 0, m = mix; i < 4; ++i, m /= 3)
                bytes.push_back({4 * group + i, kinds[m % 3][(mix + i) % 3]});
            blocks.push_back(BlockOf(bytes));
        }
    }
    ExpectTableShapesAsScalar(blocks, {});
}

// The bytes of the unescaper's first window and of the one after it, twice
// as long, with a block more, in the schedule that takes the most.
uint32_t FirstTwoUnescapeWindowsBytes() {
    uint32_t most = 0;
    for (const fxjson::KernelSchedule& schedule : Schedules()) {
        const uint32_t second = std::min(2 * schedule.firstUnescapeWindow, schedule.lastUnescapeWindow);
        most = std::max(most, (schedule.firstUnescapeWindow + second + 1) * schedule.width);
    }
    return most;
}

// The bytes of the unescaper's first window and the two blocks past it that
// its last block reads, in the schedule that takes the most.
uint32_t FirstUnescapeWindowReadBytes() {
    uint32_t most = 0;
    for (const fxjson::KernelSchedule& schedule : Schedules()) {
        most = std::max(most, (schedule.firstUnescapeWindow + 2) * schedule.width);
    }
    return most;
}

// Text that keeps the unescaper's windows going from its first byte on: an
// escape at the start of every other 32-byte block, plain bytes between.
Bytes WindowText(size_t length) {
    Bytes text;
    while (text.size() < length) text += text.size() % 64 == 0 ? "\\n" : "w";
    text.resize(length);
    return text;
}

// Escapes the unescaper's windows take, and ones they hand to the decoder:
// two in a block, a backslash whose letter is a backslash, \u escapes, a
// bad letter, cut-off \u escapes.
const char* const WindowPieces[] = {"\\n",     "\\\\",    "\\\\\\\\", "\\x",   "\\/",           "\\n\\t",
                                    "\\u00E9", "\\u0000", "\\u20AC",  "\\u12", "\\uD83D\\uDE00"};

// Each piece at every offset of the blocks of a first and a second window,
// which puts escapes at bytes 30 and 31 and \u escapes inside windows; then
// each piece cut anywhere by the end of the input after text of every
// length, which ends windows by the input at every offset.
TEST(KernelEquivalenceTest, UnescapeWindowsMeetEachEscapeAtEveryOffset) {
    const TestFunction& unescape = fxtest::JsonUnescapeStr;
    const uint32_t offsets = FirstTwoUnescapeWindowsBytes();
    const uint32_t cutLengths = FirstUnescapeWindowReadBytes();
    const Bytes background = WindowText(offsets + offsets / 2);
    for (const Bytes piece : WindowPieces) {
        for (size_t at = 0; at < offsets; ++at) {
            ExpectSameAsScalar(unescape, background.substr(0, at) + piece + background.substr(at), 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
        for (size_t cut = 1; cut <= piece.size(); ++cut) {
            for (size_t length = 0; length < cutLengths; ++length) {
                ExpectSameAsScalar(unescape, WindowText(length) + piece.substr(0, cut), 0);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Escapes whose letter opens the next block, in a set of the given width:
// each takes that byte into its block, so the blocks after it start a byte
// further on, and each such block shortens its window by one. An escape at
// the first byte, one on the last byte of the next block and of each block
// after it, the shifts blocks of them, then clean blocks.
Bytes EscapesAcrossBlocks(uint32_t width, uint32_t shifts) {
    Bytes text = "\\n" + Bytes(2 * width - 3, 'w');
    for (uint32_t i = 0; i < shifts; ++i) text += "\\n" + Bytes(width - 1, 'w');
    return text + Bytes(4 * width, 'w');
}

// Enough such blocks to fill the first windows and one of twice as many
// blocks as a block has bytes, whose window reads furthest past its blocks,
// cut by the end of the input at every length: each window, shortened, meets
// the end of the input at each of its blocks.
TEST(KernelEquivalenceTest, UnescapeWindowsTakeEscapesAcrossBlocks) {
    const TestFunction& unescape = fxtest::JsonUnescapeStr;
    for (const fxjson::KernelSchedule& schedule : Schedules()) {
        const Bytes text = EscapesAcrossBlocks(schedule.width, 2 * schedule.width + 2 * schedule.firstUnescapeWindow);
        for (size_t length = 0; length <= text.size(); ++length) {
            ExpectSameAsScalar(unescape, text.substr(0, length), 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Text already in the buffer puts the growth points at every offset of the
// transform's output, so each exact reservation is tried near its boundary.
TEST(KernelEquivalenceTest, GrowthPointsFallAnywhereInTheOutput) {
    std::mt19937 random(77);
    const Bytes pieces = PieceText(random, 40);
    const Bytes bytes = fxtest::RandomBytes(random, 120);
    const Bytes sparse = SparseText(random, 4);
    const Bytes prose = ProseText(random, 400, 30, 200);
    // Long enough for windows of every size to meet the end of the storage.
    const Bytes longProse = ProseText(random, 1500, 60, 0);
    const Bytes escapedProse = fxtest::RunTransform(fxjson::ScalarJsonEscape, ProseText(random, 2400, 50, 0));
    const Bytes shapes = EveryBlockShape().substr(0, 2400);
    // The table's blocks, spelled by the 32-byte sets, at the end of the storage (longProse takes
    // the windows' steps of two blocks there).
    const Bytes tableBlocks = [] {
        Bytes text = BlockOf({{0, '\n'}});
        for (const Bytes& shape : TableBlockShapes()) text += shape;
        return text.substr(0, 2400);
    }();
    // The unescaper's windows, and the decoder's blocks between them, at the end of the storage.
    const Bytes windows = [] {
        Bytes text = WindowText(400);
        for (const Bytes piece : WindowPieces) text += piece + WindowText(90);
        return text;
    }();
    for (const TestFunction& function : TestFunctions) {
        for (uint32_t prefill = 1700; prefill < 2048; ++prefill) {
            for (const Bytes* input :
                 {&pieces, &bytes, &sparse, &prose, &longProse, &escapedProse, &shapes, &tableBlocks, &windows}) {
                ExpectSameAsScalar(function, *input, prefill);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(KernelEquivalenceTest, RefusedGrowthLeavesATerminatedPrefix) {
    std::mt19937 random(5);
    // Inputs longer than the first block, whose growth the escapers ask for
    // at once, and inputs within it, which escaping outgrows on the way.
    const Bytes inputs[] = {Bytes(3000, '\x01'),          PieceText(random, 1500), Bytes(5000, 'q'),
                            Bytes(1000, '\x01'),          PieceText(random, 400),  ProseText(random, 1900, 9, 40),
                            ProseText(random, 1700, 3, 0)};
    // The whole results, before any growth is refused.
    std::vector<Bytes> full[std::size(TestFunctions)];
    for (size_t t = 0; t < std::size(TestFunctions); ++t) {
        for (const Bytes& input : inputs) {
            full[t].push_back(fxtest::RunTransform(fxjson::ScalarKernels.*TestFunctions[t].kernel, input));
        }
    }
    // The first block is given, every growth refused.
    fxtest::FakeTextHeap heap;
    heap.Fail(fxtest::HeapCall::Reallocate, 1, UINT32_MAX - 1);
    for (const ScanKernels* set : SupportedSets()) {
        for (size_t t = 0; t < std::size(TestFunctions); ++t) {
            const TestFunction& function = TestFunctions[t];
            for (size_t i = 0; i < std::size(inputs); ++i) {
                fxjson::ScopedTextBuffer buffer;
                (set->*function.kernel)(buffer.get(), reinterpret_cast<const uint8_t*>(inputs[i].data()),
                                        static_cast<uint32_t>(inputs[i].size()));
                const std::string what = std::string(function.name) + " " + set->name + " input " + std::to_string(i);
                // Only a result that outgrows the first block fails, short of its end.
                ASSERT_EQ(buffer->failed, full[t][i].size() >= 2048) << what;
                ASSERT_NE(buffer->data, nullptr);
                EXPECT_EQ(buffer->capacity, 2048u) << what;
                ASSERT_LT(buffer->length, buffer->capacity) << what;
                EXPECT_EQ(buffer->data[buffer->length], '\0') << what;
                ASSERT_LE(buffer->length, full[t][i].size()) << what;
                EXPECT_EQ(Bytes(buffer->data, buffer->length), full[t][i].substr(0, buffer->length))
                    << what << ": not a prefix of the whole result";
            }
        }
    }
    EXPECT_EQ(heap.LiveBlocks(), 0);
}

}  // namespace
