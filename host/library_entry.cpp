// The load and unload steps of the shipped library. Static initialisation
// constructs the lifetime (the lock) first; the process-attach work runs
// after it and the detach before its destruction.
#include "host/host_records.h"
#include "host/thread_context.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fxjson {
namespace {

LibraryLifetime libraryLifetime;

}  // namespace
}  // namespace fxjson

#ifdef _WIN32

// The runtime's start-up code has run the static constructors before this,
// and runs the destructors after the detach notice, or at once when the
// attach is refused.
extern "C" BOOL WINAPI __attribute__((force_align_arg_pointer)) DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    return fxjson::LibraryNotice(module, reason) ? TRUE : FALSE;
}

#else

namespace fxjson {
namespace {

// Stands for the platform's attach and detach notices. A loader here cannot
// refuse the load, so a refused attach runs the unload cleanup at once, as
// the runtime does on Windows, and leaves the library inert: every request
// then does nothing.
struct ProcessAttachment {
    ProcessAttachment() {
        if (!LibraryNotice(nullptr, NoticeProcessAttach)) UnloadCleanup();
    }
    ~ProcessAttachment() { LibraryNotice(nullptr, NoticeProcessDetach); }
};

ProcessAttachment processAttachment;

}  // namespace
}  // namespace fxjson

#endif
