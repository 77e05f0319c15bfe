// What kind of file a library path names, from its first bytes: fxhost
// names a file it cannot load (wrong system, wrong width, no library at all)
// instead of passing it to the loader, whose own words are less clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fxhost {

enum class LibraryKind {
    LinuxI386,       // ELF, 32-bit, i386
    Elf64,           // ELF, 64-bit
    ElfOther,        // ELF for another processor
    WindowsI386Dll,  // PE, 32-bit, i386, a DLL
    WindowsI386Exe,  // PE, 32-bit, i386, a program
    Windows64,       // PE32+
    WindowsOther,    // PE for another processor
    NotLibrary,      // neither ELF nor PE
};

// The first `length` bytes of the file (4 KiB is enough for any PE header).
LibraryKind ClassifyLibrary(const uint8_t* head, size_t length);

// The kind this build of fxhost loads.
#ifdef _WIN32
constexpr LibraryKind NativeLibraryKind = LibraryKind::WindowsI386Dll;
#else
constexpr LibraryKind NativeLibraryKind = LibraryKind::LinuxI386;
#endif

// Why this build cannot load a file of this kind, in words; empty for the
// native kind.
std::string WrongKindReason(LibraryKind kind);

}  // namespace fxhost
