// Opens a kernel file's target region: every function from here to
// target_region_end.h is built for the instruction sets FX_KERNEL_TARGET
// names (a target string such as "avx2,bmi,popcnt"), and the shared kernel
// code is included inside it, so that the file gets its own copy of that code
// built for its instruction set. The headers the region's code needs from
// outside come first, built as the rest of the library is.
#ifndef FX_KERNEL_TARGET
#error "define FX_KERNEL_TARGET, the region's target string, before including target_region_begin.h"
#endif
#ifdef FX_KERNEL_REGION
#error "a target region is already open"
#endif

#include <cstring>
#include <utility>

#include "text/byte_tables.h"
#include "text/kernels/class_forms.h"
#include "text/kernels/kernel_schedules.h"
#include "text/kernels/scan_kernels.h"
#include "text/output_cursor.h"

#define FX_KERNEL_PRAGMA(text) _Pragma(#text)
// clang has no target pragma; instead every function of the region gets the attribute.
#ifdef __clang__
#define FX_KERNEL_PUSH_TARGET(isa) \
    FX_KERNEL_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#else
#define FX_KERNEL_PUSH_TARGET(isa) FX_KERNEL_PRAGMA(GCC push_options) FX_KERNEL_PRAGMA(GCC target(isa))
#endif
FX_KERNEL_PUSH_TARGET(FX_KERNEL_TARGET)
#undef FX_KERNEL_PUSH_TARGET

#define FX_KERNEL_REGION 1
#include "text/kernels/block_scan.h"
#include "text/kernels/scan16.h"
#include "text/kernels/transform_loops.h"
#include "text/kernels/kernel_wiring.h"
