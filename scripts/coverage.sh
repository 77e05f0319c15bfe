#!/usr/bin/env bash
# make coverage: line and branch coverage of the library through its tests.
# The whole linux32 suite runs in the coverage build (gcov's counts, -O0),
# and the win32 suite under Wine in win32-coverage, for platform_win32.cpp;
# coverage_report.py then writes build/coverage/coverage.txt and
# build/coverage/html/ and holds what no test reaches against
# tests/coverage_exceptions.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-4}

# preset, then ctest's arguments: builds, clears the counts and runs.
run_suite() {
  local preset=$1
  shift
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  find "build/$preset" -name '*.gcda' -delete
  ctest --preset "$preset" -j "$jobs" "$@"
}

run_suite coverage
# Not the kernel tests, which link no platform code and take six minutes
# under Wine with the counters, nor the check of the .fll's imports, which
# the counters' own runtime adds to.
run_suite win32-coverage -E '^(kernel_equivalence_tests|fll_imports)$'
python3 scripts/coverage_report.py tests/coverage_exceptions.txt build/coverage build/coverage build/win32-coverage
