// The shipped library's edge with the system that loads it: how it marks
// what it exports, and the two steps its entry point runs. The entry point
// itself is the platform's (DllMain in platform_win32.cpp, the shared
// object's constructor and destructor in platform_linux.cpp); the steps are
// the host layer's, declared here so that the platform can call up without
// knowing the host.
//
// The entry point exists only in the shipped library (FX_SHIPPED_LIBRARY):
// a program that links the library in, as the tests do, runs the steps
// itself, when and as often as it likes.
#pragma once

#if defined(_WIN32)
#define FX_EXPORT __declspec(dllexport)
#else
#define FX_EXPORT __attribute__((visibility("default")))
#endif

namespace fxjson {

// Creates what the library keeps for its whole life and sets up the loading
// thread. False refuses the load, and then nothing is left behind: every
// request on the library does nothing.
bool LibraryLoad(void* module);
// Gives back everything the library still holds. Does nothing after a
// refused load.
void LibraryUnload();

}  // namespace fxjson
