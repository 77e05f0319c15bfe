#!/usr/bin/env python3
"""The staged .fll's thread-local storage, as Windows XP's loader treats it.

    fll_tls.py check FLL UNSTRIPPED OBJDUMP NM OBJECT...
    fll_tls.py xp-copy FLL COPY

Before Vista, a DLL that LoadLibrary loads (as SET LIBRARY TO does) gets no
slot in the thread-local storage array and none of its TLS callbacks run.
`check` fails when any instruction of FLL reads that array (the TEB's pointer
to it, fs:[0x2c]) or the image's TLS index; when FLL's TLS data holds anything
but the C runtime's own markers; when a TLS callback is one whose work is not
known here, or has work to do for this library: a dynamic initialiser of a
thread-local variable, or a thread-key destructor other than that of the
emulated thread-locals; when FLL holds an emulated thread-local variable other
than the C++ runtime's own; and when one of the library's own OBJECTs (object
files or archives) defines a thread-local variable of either kind. Names come
from UNSTRIPPED, the same link before strip.

`xp-copy` writes FLL with its TLS directory entry zeroed, which is what XP's
loader sees of it, for the library-file tests to load.
"""

import re
import struct
import subprocess
import sys

TLS_DIRECTORY = 9
TEB_SELF = "%fs:0x18"  # the TEB's own address; its field 0x2c is the TLS array pointer
TLS_ARRAY = "%fs:0x2c"

# The TLS callbacks that mingw-w64's C runtime puts in every image, and why
# this library needs neither. Any other callback fails the check until it is
# described here.
KNOWN_CALLBACKS = {
    "___dyn_tls_init@12": "on a thread's start runs the dynamic initialisers of implicit thread-locals "
                          "(this file has none); on the process's sets up the runtime's list of thread-key "
                          "destructors, which only the emulated thread-locals use",
    "___dyn_tls_dtor@12": "on a thread's end and the process's runs that list's destructors, the emulated "
                          "thread-locals' alone: it frees the ending thread's copies of them",
}
# Emulated thread-locals (GCC's emutls: TlsAlloc and TlsGetValue, which XP
# serves to any DLL) that the runtime brings in. Without the callbacks a
# thread's copy is not freed when the thread ends; nothing else changes.
KNOWN_EMULATED = {
    "_ZZN12_GLOBAL__N_110get_globalEvE6global": "the C++ runtime's record of a thread's exceptions "
                                                "(__cxa_get_globals), made on the thread's first throw",
}
# What registers a thread-key destructor with the runtime's list.
KEY_DESTRUCTOR_CALLS = ("___mingwthr_key_dtor", "____w64_mingwthr_add_key_dtor")
EMUTLS = "___emutls_get_address"


class PeFile:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as file:
            self.data = bytearray(file.read())
        pe = self.word(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit(f"{path}: not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", self.data, optional)[0] != 0x10B:
            raise SystemExit(f"{path}: not a 32-bit PE file")
        self.image_base = self.word(optional + 28)
        self.directories = optional + 96
        self.sections = {}
        for at in range(optional + optional_size, optional + optional_size + 40 * sections, 40):
            name, virtual_size, address, raw_size, raw = struct.unpack_from("<8sIIII", self.data, at)
            self.sections[name.rstrip(b"\0").decode()] = (address, max(virtual_size, raw_size), raw, raw_size)

    def word(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def directory_offset(self, index):
        return self.directories + 8 * index

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directory_offset(index))

    def offset_of(self, va):
        rva = va - self.image_base
        for address, size, raw, raw_size in self.sections.values():
            if address <= rva < address + size:
                if rva - address >= raw_size:
                    return None  # uninitialised data
                return raw + rva - address
        raise SystemExit(f"{self.path}: {va:#x} lies in no section")

    def word_at(self, va):
        offset = self.offset_of(va)
        return 0 if offset is None else self.word(offset)

    def section_bytes(self, name):
        _, _, raw, raw_size = self.sections[name]
        return bytes(self.data[raw:raw + raw_size])

    def tls_directory(self):
        """(start, end, index, callbacks, zero fill) VAs, or None."""
        rva, size = self.directory(TLS_DIRECTORY)
        if rva == 0:
            return None
        return struct.unpack_from("<IIIII", self.data, self.offset_of(self.image_base + rva))

    def callbacks(self, array):
        found = []
        while array and self.word_at(array):
            found.append(self.word_at(array))
            array += 4
        return found


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def symbols(nm, path):
    """(address, kind letter, name), sorted by address."""
    found = []
    for line in run(nm, "-n", path).splitlines():
        parts = line.split()
        if len(parts) == 3 and re.fullmatch(r"[0-9a-f]+", parts[0]):
            found.append((int(parts[0], 16), parts[1], parts[2]))
    return found


def implicit_tls_reads(disassembly, index_va):
    """Each instruction that reads the TLS array pointer or the TLS index."""
    found = []
    index_text = f"{index_va:#x}" if index_va is not None else None
    lines = disassembly.splitlines()
    for number, line in enumerate(lines):
        if TLS_ARRAY in line or (index_text and index_text in line):
            found.append(line.strip())
        self_load = re.search(re.escape(TEB_SELF) + r",(%e[a-z]{2})", line)
        if self_load:
            # The TEB's address loaded, then its field 0x2c read: the same array.
            for later in lines[number + 1:number + 9]:
                if "0x2c(" + self_load.group(1) + ")" in later:
                    found.append(f"{line.strip()} ... {later.strip()}")
    return found


def emulated_names(text):
    return sorted(set(re.findall(r"__emutls_v\.(\S+)", text)))


def check(fll_path, unstripped_path, objdump, nm, objects):
    failures, notes = [], []
    fll, unstripped = PeFile(fll_path), PeFile(unstripped_path)
    if fll.section_bytes(".text") != unstripped.section_bytes(".text"):
        failures.append(f"{unstripped_path} is not the build that {fll_path} was stripped from")
    directory = fll.tls_directory()
    disassembly = run(objdump, "-d", "--no-show-raw-insn", fll_path)

    index_va = directory[2] if directory else None
    for read in implicit_tls_reads(disassembly, index_va):
        failures.append(f"reads the implicit TLS array or index, which XP's LoadLibrary never sets up: {read}")

    named = symbols(nm, unstripped_path)
    by_address = {}
    for address, kind, name in named:
        by_address.setdefault(address, []).append(name)
    address_of = {name: address for address, _, name in named}

    if directory is None:
        notes.append("no TLS directory")
    else:
        start, end, _, callbacks_va, zero_fill = directory
        inside = {name for address, _, name in named if start <= address < end and not name.startswith(".tls")}
        markers = {"__tls_start", "___tls_start__", "__tls_end"}
        if zero_fill or inside - markers:
            failures.append(f"TLS data holds more than the runtime's markers: {sorted(inside - markers)}, "
                            f"zero fill {zero_fill}")
        notes.append(f"TLS data: {end - start} bytes, the C runtime's start and end markers alone; "
                     f"TLS index at {index_va:#x}, read by no instruction")
        for callback in fll.callbacks(callbacks_va):
            names = [name for name in by_address.get(callback, []) if name in KNOWN_CALLBACKS]
            if not names:
                failures.append(f"TLS callback at {callback:#x} ({', '.join(by_address.get(callback, ['no name']))}) "
                                "does work that this check does not know")
                continue
            notes.append(f"TLS callback {names[0]} at {callback:#x}: {KNOWN_CALLBACKS[names[0]]}")

    # What the callbacks would run: dynamic initialisers of implicit
    # thread-locals (the entries after __xd_a up to __xd_z), and the key
    # destructors that only emutls's start-up registers.
    if "___xd_a" in address_of and "___xd_z" in address_of:
        initialisers = [fll.word_at(va) for va in range(address_of["___xd_a"] + 4, address_of["___xd_z"], 4)]
        if any(initialisers):
            failures.append(f"{sum(1 for i in initialisers if i)} dynamic initialisers of implicit thread-locals")
    if "__CRT_MT" in address_of and fll.word_at(address_of["__CRT_MT"]) != 2:
        failures.append("_CRT_MT does not start at 2, so the callback's setting of it matters")
    text_starts = [address for address, kind, name in named if name == ".text"]
    emutls_object = max((a for a in text_starts if a <= address_of.get(EMUTLS, -1)), default=None)
    later = [a for a in text_starts if emutls_object is not None and a > emutls_object]
    emutls_end = min(later) if later else float("inf")
    named_disassembly = run(objdump, "-d", "--no-show-raw-insn", unstripped_path)
    for line in named_disassembly.splitlines():
        call = re.match(r"\s*([0-9a-f]+):\s+call\s+[0-9a-f]+ <([^>]+)>", line)
        if call and call.group(2) in KEY_DESTRUCTOR_CALLS:
            at = int(call.group(1), 16)
            if emutls_object is None or not emutls_object <= at < emutls_end:
                failures.append(f"a thread-key destructor is registered from {at:#x}, outside emutls: {line.strip()}")

    emulated = emulated_names(run(nm, unstripped_path))
    for name in emulated:
        if name not in KNOWN_EMULATED:
            failures.append(f"emulated thread-local {name}: not the runtime's own")
        else:
            notes.append(f"emulated thread-local {name}: {KNOWN_EMULATED[name]}")
    for path in objects:
        own = emulated_names(run(nm, "-A", path))
        tls_sections = re.findall(r"^\s*\d+\s+(\.tls\S*)\s+([0-9a-f]+)", run(objdump, "-h", path), re.MULTILINE)
        own += [section for section, size in tls_sections if int(size, 16)]
        if own:
            failures.append(f"{path} defines thread-locals: {', '.join(own)}")
    notes.append(f"the library's own {len(objects)} object files and archives define no thread-local variable")

    for note in notes:
        print(note)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


def xp_copy(fll_path, copy_path):
    fll = PeFile(fll_path)
    struct.pack_into("<II", fll.data, fll.directory_offset(TLS_DIRECTORY), 0, 0)
    with open(copy_path, "wb") as file:
        file.write(fll.data)
    return 0


def main(argv):
    if len(argv) >= 7 and argv[1] == "check":
        return check(argv[2], argv[3], argv[4], argv[5], argv[6:])
    if len(argv) == 4 and argv[1] == "xp-copy":
        return xp_copy(argv[2], argv[3])
    print("\n".join(line.strip() for line in __doc__.strip().splitlines()[2:4]), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
