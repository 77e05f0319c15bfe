// Every transform reads exactly the bytes it is given: inputs end right at an
// inaccessible page, so one byte read too many faults.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/byte_strings.h"
#include "tests/support/guarded_bytes.h"
#include "tests/support/test_functions.h"

namespace {

void RunGuarded(const std::string& input) {
    fxtest::GuardedBytes guarded(input);
    for (const fxtest::TestFunction& function : fxtest::TestFunctions) {
        fxjson::ScopedTextBuffer buffer;
        function.transform(buffer.get(), guarded.data(), guarded.size());
        ASSERT_NE(buffer->data, nullptr) << function.name;
    }
}

TEST(NoOverreadTest, InputsEndingAtAGuardPage) {
    // Endings that tempt a decoder to look ahead.
    const std::vector<std::string> tails = {"\\",      "\\u",       "\\u1",       "\\u12",         "\\u123",
                                            "\\uD800", "\\uD800\\", "\\uD800\\u", "\\uD800\\uDC0", "x"};
    std::mt19937 random(99);
    for (size_t prefix = 0; prefix <= 64; ++prefix) {
        for (const auto& tail : tails) RunGuarded(std::string(prefix, 'a') + tail);
        RunGuarded(fxtest::RandomBytes(random, prefix));
    }
    RunGuarded(fxtest::RandomBytes(random, 100000));
}

}  // namespace
