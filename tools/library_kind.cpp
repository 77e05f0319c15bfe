#include "tools/library_kind.h"

#include "host/host_records.h"

namespace fxhost {
namespace {

using fxjson::LoadU16;
using fxjson::LoadU32;

constexpr uint16_t ElfMachineI386 = 3;
constexpr uint8_t ElfClass32 = 1;
constexpr uint8_t ElfClass64 = 2;
constexpr uint16_t PeMachineI386 = 0x14C;
constexpr uint16_t PeOptionalPe32Plus = 0x20B;
constexpr uint16_t PeCharacteristicDll = 0x2000;

LibraryKind ClassifyElf(const uint8_t* head, size_t length) {
    if (length < 20) return LibraryKind::NotLibrary;
    if (head[4] == ElfClass64) return LibraryKind::Elf64;
    if (head[4] == ElfClass32 && LoadU16(head + 18) == ElfMachineI386) return LibraryKind::LinuxI386;
    return LibraryKind::ElfOther;
}

LibraryKind ClassifyPe(const uint8_t* head, size_t length) {
    if (length < 0x40) return LibraryKind::NotLibrary;
    const uint32_t pe = LoadU32(head + 0x3C);
    // Signature, file header (20 bytes), then the optional header's magic.
    if (pe > length || length - pe < 26 || LoadU32(head + pe) != 0x00004550) return LibraryKind::NotLibrary;
    const uint16_t machine = LoadU16(head + pe + 4);
    const uint16_t characteristics = LoadU16(head + pe + 22);
    if (LoadU16(head + pe + 24) == PeOptionalPe32Plus) return LibraryKind::Windows64;
    if (machine != PeMachineI386) return LibraryKind::WindowsOther;
    return (characteristics & PeCharacteristicDll) != 0 ? LibraryKind::WindowsI386Dll : LibraryKind::WindowsI386Exe;
}

const char* Describe(LibraryKind kind) {
    switch (kind) {
        case LibraryKind::LinuxI386: return "a 32-bit Linux library";
        case LibraryKind::Elf64: return "a 64-bit ELF file";
        case LibraryKind::ElfOther: return "an ELF file for another processor";
        case LibraryKind::WindowsI386Dll: return "a 32-bit Windows library";
        case LibraryKind::WindowsI386Exe: return "a 32-bit Windows program";
        case LibraryKind::Windows64: return "a 64-bit Windows file";
        case LibraryKind::WindowsOther: return "a Windows file for another processor";
        case LibraryKind::NotLibrary: break;
    }
    return "not a library (neither ELF nor PE)";
}

}  // namespace

LibraryKind ClassifyLibrary(const uint8_t* head, size_t length) {
    if (length >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return ClassifyElf(head, length);
    if (length >= 2 && head[0] == 'M' && head[1] == 'Z') return ClassifyPe(head, length);
    return LibraryKind::NotLibrary;
}

std::string WrongKindReason(LibraryKind kind) {
    if (kind == NativeLibraryKind) return "";
    if (kind == LibraryKind::NotLibrary) return Describe(kind);
    std::string reason = std::string("is ") + Describe(kind);
#ifdef _WIN32
    reason += ", not a 32-bit Windows library";
    if (kind == LibraryKind::LinuxI386) reason += "; load it with the Linux build of fxhost";
#else
    reason += ", not a 32-bit Linux library";
    if (kind == LibraryKind::WindowsI386Dll) reason += "; run it with fxhost.exe under Wine";
#endif
    return reason;
}

}  // namespace fxhost
