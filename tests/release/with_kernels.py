#!/usr/bin/env python3
"""Runs a test command on one kernel set, forced through FXJSON_KERNELS.

    with_kernels.py SET LIST_COMMAND... -- COMMAND [ARG...]

LIST_COMMAND prints the sets this CPU can run (kernel_sets). When SET is
among them, COMMAND runs with FXJSON_KERNELS=SET and its exit status is
this one's. When the CPU lacks SET the library would run a lesser set, so
the run would not test SET: it is skipped, saying so, with status 77.
"""

import os
import subprocess
import sys

SKIPPED = 77


def main(argv):
    if "--" not in argv or len(argv) < 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    split = argv.index("--")
    wanted, lister, command = argv[1], argv[2:split], argv[split + 1:]
    listed = subprocess.run(lister, check=True, capture_output=True, text=True).stdout.split()
    if wanted not in listed:
        print(f"SKIPPED: this CPU lacks the {wanted} kernels (it runs {', '.join(listed)}); "
              f"FXJSON_KERNELS={wanted} would run a lesser set, so nothing here tests {wanted}")
        return SKIPPED
    print(f"FXJSON_KERNELS={wanted}", flush=True)
    return subprocess.run(command, env=dict(os.environ, FXJSON_KERNELS=wanted)).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
