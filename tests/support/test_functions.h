// The three registered functions as the tests, fuzzers and benchmarks know
// them: each one's name, its entry in the FunctionTable, the transform it
// runs, that transform's kernel and the reference it is checked against.
#pragma once

#include <cstdint>

#include "tests/support/byte_strings.h"
#include "tests/support/reference_transforms.h"
#include "text/json_escape.h"
#include "text/json_unescape.h"
#include "text/kernels/scan_kernels.h"

namespace fxtest {

struct TestFunction {
    const char* name;
    uint16_t tableIndex;
    Transform transform;
    fxjson::TransformKernel fxjson::ScanKernels::*kernel;
    Transform reference;
};

inline constexpr TestFunction JsonEscapeStr{"JSONESCAPESTR", 0, fxjson::JsonEscape, &fxjson::ScanKernels::jsonEscape,
                                            ReferenceJsonEscape};
inline constexpr TestFunction JsonUnescapeStr{"JSONUNESCAPESTR", 1, fxjson::JsonUnescape,
                                              &fxjson::ScanKernels::jsonUnescape, ReferenceJsonUnescape};
inline constexpr TestFunction JsonEncodeStr{"JSONENCODESTR", 2, fxjson::JsonEncode, &fxjson::ScanKernels::jsonEncode,
                                            ReferenceJsonEncode};

// All of them, in FunctionTable order.
inline constexpr TestFunction TestFunctions[] = {JsonEscapeStr, JsonUnescapeStr, JsonEncodeStr};

}  // namespace fxtest
