/*
 * Sorts a file into ELF and PE kinds by its leading bytes, words the refusal for a kind this build
 * does not load, and works out how long a 32-bit file must be. ClassifyLibrary picks a format by
 * magic and hands over to that format's classifier. ClaimedSize classifies again before it
 * measures, so the PE measuring code relies on bounds the classifier has already checked. No state
 * is kept between calls, and only the `length` bytes at `head` are read.
 */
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
constexpr uint64_t ElfHeaderSize = 52;
constexpr uint64_t ElfProgramEntrySize = 32;
constexpr uint64_t PeSectionEntrySize = 40;

// Twenty bytes are needed because the machine word occupies bytes 18 and 19. The class byte is
// tested first, so a 64-bit file is Elf64 whatever its machine.
LibraryKind ClassifyElf(const uint8_t* head, size_t length) {
    if (length < 20) return LibraryKind::NotLibrary;
    if (head[4] == ElfClass64) return LibraryKind::Elf64;
    if (head[4] == ElfClass32 && LoadU16(head + 18) == ElfMachineI386) return LibraryKind::LinuxI386;
    return LibraryKind::ElfOther;
}

LibraryKind ClassifyPe(const uint8_t* head, size_t length) {
    // The offset of the PE signature is the four bytes at 0x3C, which end exactly at 0x40.
    if (length < 0x40) return LibraryKind::NotLibrary;
    const uint32_t pe = LoadU32(head + 0x3C);
    // Signature, file header (20 bytes), then the optional header's magic.
    if (pe > length || length - pe < 26 || LoadU32(head + pe) != 0x00004550) return LibraryKind::NotLibrary;
    const uint16_t machine = LoadU16(head + pe + 4);
    const uint16_t characteristics = LoadU16(head + pe + 22);
    // Tested before the machine, so a PE32+ file is Windows64 for every processor; the machine and
    // DLL flag only sort the rest.
    if (LoadU16(head + pe + 24) == PeOptionalPe32Plus) return LibraryKind::Windows64;
    if (machine != PeMachineI386) return LibraryKind::WindowsOther;
    return (characteristics & PeCharacteristicDll) != 0 ? LibraryKind::WindowsI386Dll : LibraryKind::WindowsI386Exe;
}

uint64_t Larger(uint64_t a, uint64_t b) { return a > b ? a : b; }

// Header, program header table and each segment's file bytes; the section
// header table lies at the end of the file.
uint64_t ElfClaimedSize(const uint8_t* head, size_t length) {
    // A file cut off inside its header claims the full 52 bytes, more than it has, and the fields
    // below are not read.
    if (length < ElfHeaderSize) return ElfHeaderSize;
    const uint64_t programHeaders = LoadU32(head + 0x1C);
    const uint64_t programEntry = LoadU16(head + 0x2A);
    const uint64_t programCount = LoadU16(head + 0x2C);
    const uint64_t sectionHeaders = LoadU32(head + 0x20);
    const uint64_t sectionCount = LoadU16(head + 0x30);
    // With the program headers at 52 and two entries of 32 bytes, this gives 52 + 64 = 116. A
    // segment of 0x200 bytes at offset 0x1000 then raises it to 0x1200.
    uint64_t end = Larger(ElfHeaderSize, programHeaders + programEntry * programCount);
    if (sectionCount != 0) end = Larger(end, sectionHeaders + LoadU16(head + 0x2E) * sectionCount);
    // Entries shorter than 32 bytes lack the fields read here, so none is looked at.
    for (uint64_t i = 0; i < programCount && programEntry >= ElfProgramEntrySize; ++i) {
        const uint64_t at = programHeaders + i * programEntry;
        if (at + ElfProgramEntrySize > length) break;
        if (LoadU32(head + at) == 0) continue;  // an unused entry
        // Widened before adding: offset 0xFFFFFFF0 plus size 0x20 must give 0x100000010, where 32
        // bits would wrap to 0x10.
        end = Larger(end, uint64_t{LoadU32(head + at + 4)} + LoadU32(head + at + 16));
    }
    return end;
}

// Headers up to the section table, each section's raw data, and the
// signature (the one data directory that is a file offset).
uint64_t PeClaimedSize(const uint8_t* head, size_t length) {
    const uint64_t pe = LoadU32(head + 0x3C);
    const uint64_t sections = LoadU16(head + pe + 6);
    const uint64_t optionalSize = LoadU16(head + pe + 20);
    const uint64_t optional = pe + 24;
    const uint64_t table = optional + optionalSize;
    // With pe at 128, an optional header of 224 bytes and three sections, the table starts at 152
    // + 224 = 376 and ends at 376 + 120 = 496.
    uint64_t end = table + PeSectionEntrySize * sections;
    if (optionalSize >= 64 && optional + 64 <= length) end = Larger(end, LoadU32(head + optional + 60));
    // The signature is directory 4, at 96 + 4 * 8 = 128 and 8 bytes long, hence 136. It exists
    // only if the directory count at 92 exceeds 4.
    if (optionalSize >= 136 && optional + 136 <= length && LoadU32(head + optional + 92) > 4) {
        const uint32_t signatureSize = LoadU32(head + optional + 132);
        if (signatureSize != 0) end = Larger(end, uint64_t{LoadU32(head + optional + 128)} + signatureSize);
    }
    for (uint64_t i = 0; i < sections; ++i) {
        const uint64_t at = table + i * PeSectionEntrySize;
        if (at + PeSectionEntrySize > length) break;
        const uint32_t rawSize = LoadU32(head + at + 16);
        // A section without raw data, such as uninitialised memory, takes no file space, so its
        // offset is ignored.
        if (rawSize != 0) end = Larger(end, uint64_t{LoadU32(head + at + 20)} + rawSize);
    }
    return end;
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
    // This text already starts with "not a library", so it goes out without the "is" and the
    // native kind added below.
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

uint64_t ClaimedSize(const uint8_t* head, size_t length) {
    // Everything but the three 32-bit kinds yields 0, which means no claim was worked out, not an
    // empty file.
    switch (ClassifyLibrary(head, length)) {
        case LibraryKind::LinuxI386: return ElfClaimedSize(head, length);
        case LibraryKind::WindowsI386Dll:
        case LibraryKind::WindowsI386Exe: return PeClaimedSize(head, length);
        default: return 0;
    }
}

}  // namespace fxhost
