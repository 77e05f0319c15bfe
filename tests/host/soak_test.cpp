// A long run of calls through DispatchAPI whose memory must not grow.
// fxjson_soak [CALLS]: default one million.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "host/dispatch.h"
#include "host/thread_context.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_functions.h"
#include "tools/host_sim/host_sim.h"

#ifndef _WIN32
#include <malloc.h>
#endif

namespace {

using namespace fxjson;
using namespace fxtest;

// Heap bytes in use, where the runtime tells; -1 where it doesn't.
long long HeapInUse() {
#ifdef _WIN32
    // A negative value switches off the heap comparison in main, leaving the live counts to find
    // leaks.
    return -1;
#else
    const struct mallinfo2 info = mallinfo2();
    // Large allocations are mapped outside the ordinary heap and counted apart, so both figures
    // are needed to see all growth.
    return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
#endif
}

}  // namespace

// Loads the library, repeats a cycle of argument, call and frees, and compares memory after a
// warm-up with memory at the end. Inputs and functions rotate at different lengths, 4 and 3, so
// their pairings repeat after 12 calls. A failed check sets status and the run still goes on to
// unload, so later checks are reported too; a refused load returns at once.
int main(int argc, char** argv) {
    const unsigned long calls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000ul;
    StartServiceWatch();
    const LiveCounts atStart = CurrentLiveCounts();
    int status = 0;
    {
        if (!LibraryLoad(nullptr)) return 1;
        {
            fxhost::HostThread host(DispatchAPI, 8, 8);
            host.Init();
            const std::string inputs[] = {"", "short \"text\"\n", std::string(3000, '\xE9'), "\\u00e9\\uD83D\\uDE00"};
            long long heapAfterWarmup = 0;
            LiveCounts afterWarmup{};
            // With the default million calls the snapshot is taken at call 100000, when caches and
            // tables have settled.
            const unsigned long warmup = calls / 10;
            for (unsigned long i = 0; i < calls; ++i) {
                // Every 16th call is aborted by the host during its result.
                host.onHostCall =
                    i % 16 == 0 ? [](HostCall& call) { call.code = 83; } : std::function<void(HostCall&)>();
                const uint32_t argument = host.PutBytes(inputs[i % 4]);
                host.results.clear();
                const TestFunction& function = TestFunctions[i % std::size(TestFunctions)];
                host.CallHandler(host.HandlerFor(function.name), argument, static_cast<uint32_t>(inputs[i % 4].size()));
                // Handles must be freed in each pass: the host has tables of 8 entries, which
                // would soon be full.
                for (const auto& result : host.results) host.FreeHandle(result.value.handle);
                host.FreeHandle(argument);
                // An aborted call counts as well, since the host has recorded its result before
                // the abort.
                if (host.results.size() != 1) {
                    std::fprintf(stderr, "call %lu: %u results\n", i, static_cast<unsigned>(host.results.size()));
                    status = 1;
                    break;
                }
                // Taken after the frees, so no argument or result is alive, just as at the end of
                // the run.
                if (i == warmup) {
                    heapAfterWarmup = HeapInUse();
                    afterWarmup = CurrentLiveCounts();
                }
            }
            const LiveCounts atEnd = CurrentLiveCounts();
            const long long heapAtEnd = HeapInUse();
            std::printf("%lu calls; live blocks %lld, text storage %lld; heap in use %lld -> %lld bytes\n", calls,
                        static_cast<long long>(atEnd.blocks), static_cast<long long>(atEnd.textStorage),
                        heapAfterWarmup, heapAtEnd);
            // Against the warm-up the full counts must match. Against the start just blocks and
            // text storage are compared, because the library is still loaded and holds its own
            // allocations.
            if (!(atEnd == afterWarmup) || atEnd.blocks != atStart.blocks || atEnd.textStorage != atStart.textStorage) {
                std::fprintf(stderr, "live allocations grew\n");
                status = 1;
            }
            // Some slack for the runtime's own bookkeeping; a leak of one
            // byte per call would exceed it many times over.
            if (heapAfterWarmup >= 0 && heapAtEnd - heapAfterWarmup > 64LL * 1024) {
                std::fprintf(stderr, "heap grew by %lld bytes\n", heapAtEnd - heapAfterWarmup);
                status = 1;
            }
        }
        LibraryUnload();
    }
    // With the library unloaded its own allocations must be gone too, so here the full counts have
    // to equal those from before the load.
    if (!(CurrentLiveCounts() == atStart)) {
        std::fprintf(stderr, "unload left allocations behind\n");
        status = 1;
    }
    return status;
}
