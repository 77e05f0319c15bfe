// Closes the target region that target_region_begin.h opened.
#ifndef FX_KERNEL_REGION
#error "no target region is open"
#endif
#undef FX_KERNEL_REGION
#undef FX_KERNEL_TARGET

#ifdef __clang__
FX_KERNEL_PRAGMA(clang attribute pop)
#else
FX_KERNEL_PRAGMA(GCC pop_options)
#endif
#undef FX_KERNEL_PRAGMA
