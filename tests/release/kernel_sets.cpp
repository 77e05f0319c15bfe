// Prints the kernel sets this CPU can run, one name a line, as CPU detection
// alone sees them: with_kernels.py asks it before each run of one set. With
// --all, every set of the library's list, from the slowest up, whatever the
// CPU (check_kernel_sets.py).
#include <cstdio>
#include <cstring>

#include "text/kernels/select_kernels.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--all") == 0) {
        for (const fxjson::KernelSet& set : fxjson::KernelSets) std::printf("%s\n", set.kernels->name);
        return 0;
    }
    const fxjson::ScanKernelList sets = fxjson::SupportedScanKernels();
    for (uint32_t i = 0; i < sets.count; ++i) std::printf("%s\n", sets.sets[i]->name);
    return 0;
}
