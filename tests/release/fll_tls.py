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
        rva, _ = self.directory(TLS_DIRECTORY)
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


class Findings:
    def __init__(self):
        self.notes, self.failures = [], []

    def note(self, text):
        self.notes.append(text)

    def fail(self, text):
        self.failures.append(text)


def check_directory(fll, named, disassembly, findings):
    """The TLS data, the index and the callbacks."""
    directory = fll.tls_directory()
    index_va = directory[2] if directory else None
    reads = implicit_tls_reads(disassembly, index_va)
    for read in reads:
        findings.fail(f"reads the implicit TLS array or index, which XP's LoadLibrary never sets up: {read}")
    if directory is None:
        findings.note("no TLS directory")
        return
    start, end, _, callbacks_va, zero_fill = directory
    inside = {name for address, _, name in named if start <= address < end and not name.startswith(".tls")}
    extra = inside - {"__tls_start", "___tls_start__", "__tls_end"}
    if zero_fill or extra:
        findings.fail(f"TLS data holds more than the runtime's markers: {sorted(extra)}, zero fill {zero_fill}")
    else:
        findings.note(f"TLS data: {end - start} bytes, the C runtime's start and end markers alone")
    if not reads:
        findings.note(f"no instruction reads the TLS array pointer ({TLS_ARRAY}) or the TLS index ({index_va:#x})")
    by_address = {}
    for address, _, name in named:
        by_address.setdefault(address, []).append(name)
    for callback in fll.callbacks(callbacks_va):
        names = by_address.get(callback, ["no name"])
        known = [name for name in names if name in KNOWN_CALLBACKS]
        if known:
            findings.note(f"TLS callback {known[0]} at {callback:#x}: {KNOWN_CALLBACKS[known[0]]}")
        else:
            findings.fail(f"TLS callback at {callback:#x} ({', '.join(names)}) does work that this check does not know")


def check_callback_work(fll, named, named_disassembly, findings):
    """What the callbacks would run: dynamic initialisers of implicit
    thread-locals (the entries after __xd_a up to __xd_z), and thread-key
    destructors, which only emutls's start-up may register."""
    address_of = {name: address for address, _, name in named}
    if "___xd_a" in address_of and "___xd_z" in address_of:
        initialisers = [fll.word_at(va) for va in range(address_of["___xd_a"] + 4, address_of["___xd_z"], 4)]
        if any(initialisers):
            findings.fail(f"{sum(1 for i in initialisers if i)} dynamic initialisers of implicit thread-locals")
    # The first callback also sets _CRT_MT to 2, which is its value from the start.
    if "__CRT_MT" in address_of and fll.word_at(address_of["__CRT_MT"]) != 2:
        findings.fail("_CRT_MT does not start at 2, so the callback's setting of it matters")
    # emutls's code: from the start of the object that defines EMUTLS to the next object's.
    text_starts = sorted(address for address, _, name in named if name == ".text")
    emutls = address_of.get(EMUTLS)
    first = max((a for a in text_starts if emutls is not None and a <= emutls), default=None)
    end = min((a for a in text_starts if first is not None and a > first), default=float("inf"))
    for line in named_disassembly.splitlines():
        call = re.match(r"\s*([0-9a-f]+):\s+call\s+[0-9a-f]+ <([^>]+)>", line)
        if call and call.group(2) in KEY_DESTRUCTOR_CALLS:
            at = int(call.group(1), 16)
            if first is None or not first <= at < end:
                findings.fail(f"a thread-key destructor is registered outside emutls: {line.strip()}")


def check_thread_locals(nm_text, own_objects, findings):
    """Emulated thread-locals in the file, and thread-locals of either kind
    in the library's own objects."""
    for name in emulated_names(nm_text):
        if name in KNOWN_EMULATED:
            findings.note(f"emulated thread-local {name}: {KNOWN_EMULATED[name]}")
        else:
            findings.fail(f"emulated thread-local {name}: not the runtime's own")
    defined = 0
    for path, symbol_text, section_text in own_objects:
        own = emulated_names(symbol_text)
        sections = re.findall(r"^\s*\d+\s+(\.tls\S*)\s+([0-9a-f]+)", section_text, re.MULTILINE)
        own += [section for section, size in sections if int(size, 16)]
        if own:
            defined += 1
            findings.fail(f"{path} defines thread-locals: {', '.join(own)}")
    if not defined:
        findings.note(f"the library's own {len(own_objects)} object files and archives define no thread-local")


def check(fll_path, unstripped_path, objdump, nm, objects):
    findings = Findings()
    fll, unstripped = PeFile(fll_path), PeFile(unstripped_path)
    if fll.section_bytes(".text") != unstripped.section_bytes(".text"):
        findings.fail(f"{unstripped_path} is not the build that {fll_path} was stripped from")
    named = symbols(nm, unstripped_path)
    check_directory(fll, named, run(objdump, "-d", "--no-show-raw-insn", fll_path), findings)
    check_callback_work(fll, named, run(objdump, "-d", "--no-show-raw-insn", unstripped_path), findings)
    own = [(path, run(nm, "-A", path), run(objdump, "-h", path)) for path in objects]
    check_thread_locals(run(nm, unstripped_path), own, findings)
    for note in findings.notes:
        print(note)
    for failure in findings.failures:
        print("FAILED:", failure)
    return 1 if findings.failures else 0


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
