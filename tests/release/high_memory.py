#!/usr/bin/env python3
"""Runs a command whose programs start in high memory, and shows where their memory lay.

    high_memory.py [--drive D:] -- COMMAND [ARG...]

Each program built with tests/release/high_memory_win32.cpp checks its own
addresses and writes one line of them at exit to the file that
FX_HIGH_MEMORY_LOG names (a Windows program sees this file system under
DRIVE, Wine's Z:). This runs COMMAND, which may start such programs any
number of times, and then prints how many reported and the lowest address of
each kind among them. It fails when COMMAND fails, when no program reported,
or when any address lies below 2 GiB.
"""

import os
import subprocess
import sys
import tempfile

TWO_GIB = 1 << 31
KINDS = {
    "malloc": "a malloc block",
    "process_heap": "a process heap block",
    "global_alloc": "a GlobalAlloc block",
    "library_image": "the library's module handle",
    "library_blocks": "a block address that the library gave the host",
}


def main(argv):
    drive = ""
    if argv[1:3] and argv[1] == "--drive":
        drive, argv = argv[2], argv[2:]
    if "--" not in argv or argv.index("--") + 1 == len(argv):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    command = argv[argv.index("--") + 1:]
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "high_memory.log")
        done = subprocess.run(command, env=dict(os.environ, FX_HIGH_MEMORY_LOG=drive + log))
        lines = open(log, encoding="ascii").read().splitlines() if os.path.exists(log) else []
    if done.returncode != 0:
        return done.returncode
    if not lines:
        print("no program reported its addresses: the command ran no high-memory host")
        return 1
    reports = [dict(field.split("=", 1) for field in line.split()) for line in lines]
    failures = []
    lowest = {}
    for kind, what in KINDS.items():
        values = [int(report[kind], 16) for report in reports if kind in report]
        if len(values) != len(reports):
            failures.append(f"a report lacks {kind}")
            continue
        lowest[kind] = min(values)
        if lowest[kind] < TWO_GIB:
            failures.append(f"{what} at {lowest[kind]:#010x}, below 2 GiB")
    def total(field):
        return sum(int(report.get(field, 0)) for report in reports)

    print(f"high memory: {len(reports)} host processes, {total('loads')} loads of the library, "
          f"{total('blocks')} block addresses from it; the lowest of each kind:")
    for kind, value in lowest.items():
        print(f"  {KINDS[kind]}: {value:#010x}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
