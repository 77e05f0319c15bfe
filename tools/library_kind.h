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

// How many bytes a 32-bit ELF or PE file must hold by its own headers: the
// end of its header tables and of every segment or section they place in the
// file. Entries past `length` are not read; the table's end still counts.
// The loader maps these ranges, so a file that is shorter would fault
// (SIGBUS) or fail in unclear words. 0 for other files.
uint64_t ClaimedSize(const uint8_t* head, size_t length);

}  // namespace fxhost
