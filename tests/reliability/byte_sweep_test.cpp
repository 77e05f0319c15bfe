// Every byte at every position of the first blocks, on every kernel set this
// CPU runs, against the reference transforms. The kernels look up tables by
// the bytes they meet (escape texts, pairs, sizes, replacements, digit
// values), and each place a byte can meet a table is reached by every byte:
// the last byte of a clean block that a window patches, the byte after a
// backslash, each digit of a \u escape. A lookup that reads past its table
// then shows in the AddressSanitizer build, which pads every table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/byte_strings.h"
#include "tests/support/test_functions.h"
#include "text/kernels/select_kernels.h"

namespace {

using fxtest::Bytes;
using fxtest::TestFunction;

// Past three 32-byte blocks from the lead, so that a window of blocks starts
// at the lead and the swept byte is in every place of its first blocks.
constexpr size_t SweptPositions = 100;
constexpr size_t InputLength = 192;

// The kernel sets to run: those the library detects, which must include each
// set the CPU reports to the compiler's own check.
std::vector<const fxjson::ScanKernels*> KernelSetsToRun() {
    const fxjson::ScanKernelList list = fxjson::SupportedScanKernels();
    std::vector<const fxjson::ScanKernels*> sets(list.sets, list.sets + list.count);
    std::string names;
    for (const fxjson::ScanKernels* set : sets) names += std::string(" ") + set->name;
    std::printf("kernel sets run:%s\n", names.c_str());
#if defined(__i386__) || defined(__x86_64__)
    const bool avx2 =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    EXPECT_TRUE(!__builtin_cpu_supports("sse2") || names.find(" sse2") != std::string::npos) << names;
    EXPECT_TRUE(!avx2 || names.find(" avx2") != std::string::npos) << names;
#endif
    return sets;
}

// Each lead starts the input (and so the first block a window takes); the
// swept byte then goes at every position from the lead on.
void SweepEveryByte(const std::vector<const fxjson::ScanKernels*>& sets, const TestFunction& function,
                    const std::vector<Bytes>& leads) {
    for (const Bytes& lead : leads) {
        for (size_t position = 0; position < SweptPositions; ++position) {
            for (int byte = 0; byte < 256; ++byte) {
                Bytes input = lead + Bytes(InputLength - lead.size(), 'a');
                input[position] = static_cast<char>(byte);
                const Bytes expected = fxtest::RunTransform(function.reference, input);
                for (const fxjson::ScanKernels* set : sets) {
                    ASSERT_EQ(fxtest::Hex(fxtest::RunTransform(set->*function.kernel, input)), fxtest::Hex(expected))
                        << function.name << " on the " << set->name << " set, lead " << fxtest::ToHex(lead) << ", byte "
                        << byte << " at " << position;
                }
            }
        }
    }
}

TEST(ByteSweepTest, EscapingTransforms) {
    // None; a two-character escape, with which the windows start; a six-byte one.
    const std::vector<Bytes> leads = {"", "\n", "\x01"};
    const std::vector<const fxjson::ScanKernels*> sets = KernelSetsToRun();
    SweepEveryByte(sets, fxtest::JsonEscapeStr, leads);
    SweepEveryByte(sets, fxtest::JsonEncodeStr, leads);
}

TEST(ByteSweepTest, Unescape) {
    // The swept byte also lands after a backslash and on each digit.
    SweepEveryByte(KernelSetsToRun(), fxtest::JsonUnescapeStr, {"", "\\n", "\\\\", "\\u00e9", "\\uD83D\\uDE00"});
}

}  // namespace
