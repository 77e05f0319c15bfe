// Prints the kernel sets this CPU can run, one name a line, as CPU detection
// alone sees them: with_kernels.py asks it before each run of one set.
#include <cstdio>

#include "text/kernels/select_kernels.h"

int main() {
    const fxjson::ScanKernelList sets = fxjson::SupportedScanKernels();
    for (uint32_t i = 0; i < sets.count; ++i) std::printf("%s\n", sets.sets[i]->name);
    return 0;
}
