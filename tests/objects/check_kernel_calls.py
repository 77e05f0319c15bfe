#!/usr/bin/env python3
"""Holds the SIMD kernel objects to their own code.

    check_kernel_calls.py OBJDUMP OBJECT...

Each kernel file builds its kernels and the loops over them inside a target
region, whose functions all live in an anonymous namespace. A helper from
outside the region (OutputCursor, say) that the compiler would not inline
there shows up as a call out of the region, once per use in the hot loops.
This fails when a call or jump in OBJECT leaves for a function that is
neither in an anonymous namespace nor in ALLOWED below, and prints each one.
"""

import re
import subprocess
import sys

# What the kernels may call out of line, by demangled name.
ALLOWED = {
    "memcpy": "the copy of a whole run, in the unescaper's loop",
    "fxjson::Reserve(fxjson::TextBuffer&, unsigned int)": "the buffer's growth step",
}
# i386 position-independent code reads its own address through these.
ALLOWED_PREFIXES = ("__x86.get_pc_thunk.",)
REGION = "fxjson::(anonymous namespace)::"
ANONYMOUS = "(anonymous namespace)"

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(?:(?:bnd|notrack)\s+)?(call|jmp)[lqw]?\s+(.*)$")
RELOCATION = re.compile(r"^\s*[0-9a-f]+: (?:R_\w+|DISP32|REL32)\s+(.*)$")
TARGET = re.compile(r"^[0-9a-f]+ <(.*)>$")
OFFSET = re.compile(r"[+-]0x[0-9a-f]+$")


def demangled(name):
    """A section named after its function (.text$_Z..., in COFF) stands for that function."""
    if name.startswith(".text$"):
        mangled = name[len(".text$"):]
        return subprocess.run(["c++filt", "-_" if mangled.startswith("__Z") else "-n", mangled],
                              check=True, capture_output=True, text=True).stdout.strip()
    return name


def calls_out(objdump, path):
    """(caller, callee) for every call or jump of the object whose target is another function."""
    lines = subprocess.run([objdump, "-drC", "--no-show-raw-insn", path],
                           check=True, capture_output=True, text=True).stdout.splitlines()
    found, function = [], None
    for index, line in enumerate(lines):
        header = FUNCTION.match(line)
        if header:
            function = header.group(1)
            continue
        instruction = INSTRUCTION.match(line)
        if not instruction or instruction.group(3).startswith("*"):
            continue  # indirect: through a pointer the loops were given
        relocation = RELOCATION.match(lines[index + 1]) if index + 1 < len(lines) else None
        if relocation:
            callee = OFFSET.sub("", relocation.group(1).strip())
        else:
            target = TARGET.match(instruction.group(3).strip())
            if not target:
                continue
            callee = OFFSET.sub("", target.group(1))
            if callee == function:
                continue  # a jump inside the function
        found.append((function, demangled(callee)))
    return found


def in_region(name):
    """Whether the function itself, not only a template argument of it, is in the anonymous namespace."""
    name = name.replace(ANONYMOUS, "@")
    head = name.split("(", 1)[0]
    while True:
        bare = re.sub(r"<[^<>]*>", "", head)
        if bare == head:
            break
        head = bare
    return head.split(" ")[-1].startswith(REGION.replace(ANONYMOUS, "@"))


def allowed(callee):
    return (in_region(callee) or callee in ALLOWED or callee.startswith(ALLOWED_PREFIXES)
            # The object's own code by its section, for a jump into a cold part.
            or callee in (".text", ".text.unlikely", ".text.hot", ".text.startup"))


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    objdump, objects = argv[1], argv[2:]
    failures = 0
    for path in objects:
        calls = calls_out(objdump, path)
        if not any(callee in ALLOWED for _, callee in calls):
            # Every kernel object grows its buffer: none read means the listing was not understood.
            print(f"{path}: no call to {', '.join(ALLOWED)} read from {objdump}'s listing")
            failures += 1
            continue
        outside = [(caller, callee) for caller, callee in calls if not allowed(callee)]
        for caller, callee in sorted(set(outside)):
            print(f"{path}: {caller} calls {callee}")
        failures += len(outside)
        print(f"{path}: {len(calls)} calls and jumps to other functions, {len(outside)} of them out of the region")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
