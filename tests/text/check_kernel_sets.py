#!/usr/bin/env python3
"""Holds every list of the kernel sets to the code's.

    check_kernel_sets.py SOURCE_DIR CMAKE_LIST -- LIST_COMMAND...

The code names the sets once, from the slowest up (KernelSets in
text/kernels/select_kernels.h); LIST_COMMAND prints them, one a line. The
build names them once too, in text/kernels/kernel_sets.txt, which CMake
(CMAKE_LIST: the sets it configured, separated by ";"), the Makefile's make
bench and bench/report.py read; the last two hold them the fastest first.
Each reader must end with the code's sets in the code's order, so that a set
added to one list and not to the other, or a reader that lists the sets
itself again, fails here.
"""

import os
import runpy
import subprocess
import sys


def main(argv):
    if "--" not in argv or argv.index("--") != 3 or len(argv) < 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    source, configured, command = argv[1], argv[2], argv[4:]
    code = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    print(f"the code's kernel sets: {' '.join(code)}")

    report = runpy.run_path(os.path.join(source, "bench", "report.py"))
    # Not the parent make's jobserver, which this make cannot reach.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    make = subprocess.run(["make", "-s", "--no-print-directory", "-C", source,
                           "--eval", "print-kernel-sets: ; @echo $(WINE_KERNEL_SETS)", "print-kernel-sets"],
                          check=True, capture_output=True, text=True, env=env).stdout.split()
    with open(os.path.join(source, "text", "kernels", "kernel_sets.txt")) as f:
        listed = [line.strip() for line in f if line.strip() and not line.startswith("#")]

    readers = {
        "text/kernels/kernel_sets.txt": listed,
        "CMake's FX_KERNEL_SETS": configured.split(";"),
        "the Makefile's WINE_KERNEL_SETS, reversed": make[::-1],
        "bench/report.py's KERNEL_ORDER, reversed": report["KERNEL_ORDER"][::-1],
    }
    failures = 0
    for reader, sets in readers.items():
        agrees = sets == code
        failures += not agrees
        print(f"{reader}: {' '.join(sets)}{'' if agrees else '  <- differs from the code'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
