// The choice of kernels from the CPU's features and FXJSON_KERNELS, and, in
// the runs that set FXJSON_KERNELS, the choice this process made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/kernels/select_kernels.h"

namespace {

using fxjson::CpuFeatures;

#if FX_X86_KERNELS
TEST(KernelChoiceTest, TakesTheSetAskedForOrTheBestBelowItThatTheCpuHas) {
    const CpuFeatures none{false, false, false, false}, sse2{true, false, true, true}, avx2{true, true, true, true};
    // The 32-byte kernels also need BMI1 and POPCNT.
    const CpuFeatures avx2NoBmi1{true, true, false, true}, avx2NoPopcnt{true, true, true, false};
    const struct {
        CpuFeatures features;
        const char* request;
        const char* chosen;
    } cases[] = {
        // Unset or empty: the fastest the CPU has.
        {avx2, nullptr, "avx2"},
        {sse2, nullptr, "sse2"},
        {none, nullptr, "scalar"},
        {avx2, "", "avx2"},
        // A set the CPU has, in any case.
        {avx2, "scalar", "scalar"},
        {avx2, "sse2", "sse2"},
        {avx2, "avx2", "avx2"},
        {avx2, "AVX2", "avx2"},
        {sse2, "Sse2", "sse2"},
        // A set the CPU lacks: the best below it.
        {sse2, "avx2", "sse2"},
        {none, "avx2", "scalar"},
        {none, "sse2", "scalar"},
        {avx2NoBmi1, nullptr, "sse2"},
        {avx2NoPopcnt, "avx2", "sse2"},
        // Spaces and tabs around the name do not count, as cmd's
        // "set FXJSON_KERNELS=sse2 & ..." stores a trailing space; nothing
        // but them is as empty.
        {avx2, "sse2 ", "sse2"},
        {avx2, " \tSSE2", "sse2"},
        {sse2, "\tavx2 \t", "sse2"},
        {avx2, " ", "avx2"},
        {sse2, " \t ", "sse2"},
        // Anything else: scalar, which needs nothing.
        {avx2, "avx", "scalar"},
        {avx2, "sse", "scalar"},
        {avx2, "sse2x", "scalar"},
        {avx2, "s se2", "scalar"},
        {avx2, "sse2\n", "scalar"},
        {avx2, "sse2 x", "scalar"},
        {sse2, "none", "scalar"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(fxjson::SelectScanKernels(c.features, c.request).name, c.chosen)
            << "request " << (c.request ? c.request : "(unset)") << ", sse2 " << c.features.sse2 << ", avx2 "
            << c.features.avx2 << ", bmi1 " << c.features.bmi1 << ", popcnt " << c.features.popcnt;
    }
}
#endif

// The name in a value of FXJSON_KERNELS, without the spaces and tabs around it.
std::string NameIn(const char* request) {
    std::string name = request != nullptr ? request : "";
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    return name;
}

// ctest runs this once per set with FXJSON_KERNELS set, after checking that
// the CPU has the set (tests/release/with_kernels.py), and once with spaces
// and tabs around "sse2": the transforms then run on exactly that set.
// Without it, on the fastest set the CPU has.
TEST(KernelChoiceTest, ThisProcessRunsTheSetAskedFor) {
    const char* request = std::getenv("FXJSON_KERNELS");
    const fxjson::ScanKernelList supported = fxjson::SupportedScanKernels();
    const std::string name = NameIn(request);
    const std::string expected = !name.empty() ? name : supported.sets[supported.count - 1]->name;
    std::printf("kernels: %s (FXJSON_KERNELS %s%s%s)\n", fxjson::ChosenScanKernels().name, request ? "\"" : "",
                request ? request : "not set", request ? "\"" : "");
    EXPECT_EQ(fxjson::ChosenScanKernels().name, expected);
}

// Empty removes the variable.
void SetRequest(const std::string& value) {
#ifdef _WIN32
    _putenv(("FXJSON_KERNELS=" + value).c_str());
#else
    if (value.empty()) {
        unsetenv("FXJSON_KERNELS");
    } else {
        setenv("FXJSON_KERNELS", value.c_str(), 1);
    }
#endif
}

TEST(KernelChoiceTest, KeepsItsFirstChoice) {
    const fxjson::ScanKernels& first = fxjson::ChosenScanKernels();
    const char* before = std::getenv("FXJSON_KERNELS");
    const std::string restore = before != nullptr ? before : "";
    SetRequest(std::string(first.name) == "scalar" ? "avx2" : "scalar");
    EXPECT_EQ(&fxjson::ChosenScanKernels(), &first);
    SetRequest(restore);
}

}  // namespace
