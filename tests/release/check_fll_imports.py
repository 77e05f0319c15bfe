#!/usr/bin/env python3
"""Holds the staged .fll to the Windows it supports.

    check_fll_imports.py FLL ALLOW_LIST OBJDUMP CC

Fails when the .fll imports a function that ALLOW_LIST lacks, when its PE
header asks for a Windows newer than XP (5.1) or for a subsystem other than
GUI, or when an entry of ALLOW_LIST marked xp-headers is not declared by the
compiler CC's Windows headers at the Windows XP level.
"""

import re
import subprocess
import sys
import tempfile

OLDEST_WINDOWS = (5, 1)  # Windows XP
WINDOWS_GUI = 2
XP_LEVEL = ["-D_WIN32_WINNT=0x0501", "-DWINVER=0x0501", "-DNTDDI_VERSION=0x05010300"]


def read_pe(fll, objdump):
    text = subprocess.run([objdump, "-p", fll], check=True, capture_output=True, text=True).stdout
    imports, dll = [], None
    for line in text.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1)
            continue
        entry = re.match(r"\t[0-9a-f]+\t +\d+ +(\S+)$", line)
        if entry and dll:
            imports.append((dll.lower(), entry.group(1)))
    header = {key: int(value, 16 if key == "Subsystem" else 10)
              for key, value in re.findall(r"^(\w+)\s+([0-9a-fA-F]+)", text, re.MULTILINE)
              if key in ("MajorOSystemVersion", "MinorOSystemVersion", "MajorSubsystemVersion",
                         "MinorSubsystemVersion", "Subsystem")}
    return imports, header


def read_allow_list(path):
    allowed = {}
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        if len(line) != 3 or line[2] not in ("xp-headers", "msvcrt-xp"):
            raise SystemExit(f"{path}:{number}: want 'DLL function source', source xp-headers or msvcrt-xp")
        allowed[(line[0].lower(), line[1])] = line[2]
    return allowed


def declared_for_xp(cc, functions):
    """The compiler's messages when some function is not declared at the XP level, else ''."""
    source = "#include <windows.h>\nvoid *refs[] = {\n" + "".join(f"  (void *)&{f},\n" for f in functions) + "};\n"
    with tempfile.NamedTemporaryFile("w", suffix=".c") as file:
        file.write(source)
        file.flush()
        done = subprocess.run([cc, "-fsyntax-only", "-Werror", *XP_LEVEL, file.name],
                              capture_output=True, text=True)
    return "" if done.returncode == 0 else done.stderr.strip() or "failed"


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    fll, allow_list, objdump, cc = argv[1:]
    imports, header = read_pe(fll, objdump)
    allowed = read_allow_list(allow_list)
    failures = []

    if not imports:
        failures.append("no imports read: the objdump output was not understood")
    for dll, function in imports:
        if (dll, function) not in allowed:
            failures.append(f"imports {dll} {function}, which {allow_list} does not allow")

    for kind in ("OSystem", "Subsystem"):
        version = (header.get(f"Major{kind}Version"), header.get(f"Minor{kind}Version"))
        if None in version or version > OLDEST_WINDOWS:
            failures.append(f"{kind} version {version} asks for a Windows newer than {OLDEST_WINDOWS}")
    if header.get("Subsystem") != WINDOWS_GUI:
        failures.append(f"subsystem {header.get('Subsystem')}, not Windows GUI ({WINDOWS_GUI})")

    # The headers tell XP's functions from later ones: a Vista function must
    # be refused at the XP level, or the check below proves nothing.
    if not declared_for_xp(cc, ["GetTickCount64"]):
        failures.append(f"{cc}'s headers declare GetTickCount64 at the Windows XP level")
    from_headers = [function for (dll, function), source in allowed.items() if source == "xp-headers"]
    missing = declared_for_xp(cc, from_headers)
    if missing:
        failures.append("an xp-headers entry is not declared for Windows XP:\n" + missing)

    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"{len(imports)} imports, all allowed; OS and subsystem versions at most "
          f"{OLDEST_WINDOWS[0]}.{OLDEST_WINDOWS[1]}; Windows GUI subsystem")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
