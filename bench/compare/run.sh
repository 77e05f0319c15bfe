#!/usr/bin/env bash
# make compare: builds fxjson_compare with BASE's text library against the
# working tree's for each of COMPARE_TARGETS, then runs it once in each link
# order asked for, printing each table and keeping it in
# build/<target>-compare/compare-<order>-first.txt. The settings come from
# the environment, as the Makefile passes them:
#   BASE             the old side, a git revision (default: the merge-base of main and HEAD)
#   COMPARE_TARGETS  of win32 (under Wine), linux32, linux64 (default: win32 linux32)
#   COMPARE_ALIGN    bytes every function of both sides starts on; empty: where the link puts it (default: 64)
#   COMPARE_ORDERS   which side's code the link puts first: base, work or both (default: base work)
#   COMPARE_CPUS     cores to pin the runs to with taskset -c (default: none)
#   COMPARE_ARGS     options of fxjson_compare itself (see its --help)
#   JOBS             build jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/../.."

targets=${COMPARE_TARGETS:-win32 linux32}
align=${COMPARE_ALIGN-64}
orders=${COMPARE_ORDERS:-base work}
cpus=${COMPARE_CPUS:-}
jobs=${JOBS:-$(nproc)}

fail() {
  echo "make compare: $*" >&2
  exit 2
}

if [ -n "${BASE:-}" ]; then
  base_name=$BASE
else
  BASE=$(git merge-base main HEAD) || fail "no merge-base of main and HEAD; name one with BASE=<revision>"
  base_name="the merge-base of main and HEAD"
fi
commit=$(git rev-parse --verify --quiet "$BASE^{commit}") || fail "BASE=$BASE is not a revision of this repository"
for target in $targets; do
  case $target in win32 | linux32 | linux64) ;; *) fail "COMPARE_TARGETS: $target is none of win32, linux32, linux64" ;; esac
done
both_orders=0
for order in $orders; do
  case $order in base | work) ;; *) fail "COMPARE_ORDERS: $order is neither base nor work" ;; esac
  [ "$order" = "${orders%% *}" ] || both_orders=1
done

# The base's whole tree, once per commit, in build/ and never in the tree.
source_dir=$PWD/build/compare-src/$commit
if [ ! -d "$source_dir" ]; then
  rm -rf "$source_dir.part"
  mkdir -p "$source_dir.part"
  git archive "$commit" | tar -x -C "$source_dir.part"
  mv "$source_dir.part" "$source_dir"
fi
base_label=$(git rev-parse --short "$commit")
case $commit in "$base_name"*) ;; *) base_label="$base_name ($base_label)" ;; esac
work_label="the working tree at $(git rev-parse --short HEAD)"
if [ -n "$(git status --porcelain -- text)" ]; then work_label+=", with changes to text/ not committed"; fi

# Every build first, so that a failing one stops the run before any timing.
for target in $targets; do
  preset=$target-compare
  echo "=== building $preset: $base_label against $work_label"
  cmake --preset "$preset" -DFX_COMPARE_BASE_DIR="$source_dir" -DFX_COMPARE_BASE_LABEL="$base_label" \
    -DFX_COMPARE_WORK_LABEL="$work_label" -DFX_COMPARE_ALIGN="$align" >/dev/null
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --build --preset "$preset" -j "$jobs" \
    --target fxjson_compare_base_first fxjson_compare_work_first >"build/$preset/compare-build.log" 2>&1 || {
    cat "build/$preset/compare-build.log" >&2
    echo "make compare: the $preset build failed (build/$preset/compare-build.log); BASE must be a revision" \
      "whose text/ builds as the README's \"Comparing a kernel change\" says" >&2
    exit 1
  }
done

pin=()
if [ -n "$cpus" ]; then pin=(taskset -c "$cpus"); fi
for target in $targets; do
  preset=$target-compare
  for order in $orders; do
    program=build/$preset/bench/compare/fxjson_compare_${order}_first
    run=("${pin[@]}")
    what=$target
    if [ "$target" = win32 ]; then
      program+=.exe
      run+=(env "WINEPREFIX=$PWD/build/$preset/wineprefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" wine)
      what="win32, built as the .fll is, under $(wine --version)"
    fi
    # COMPARE_ARGS is split into words on purpose.
    # shellcheck disable=SC2086
    {
      echo "=== $what, the $order side's library first in the link${cpus:+, on cores $cpus}"
      "${run[@]}" "$program" ${COMPARE_ARGS:-}
    } 2>&1 | tee "build/$preset/compare-$order-first.txt"
  done
done

# Both orders' ratios row by row: a row where they part shows what placement
# alone moves.
[ "$both_orders" -eq 1 ] || exit 0
for target in $targets; do
  echo
  echo "=== $target: new/old with the old side's library first in the link, and with the new side's"
  printf '%-7s %-14s %-6s %-9s %9s %9s\n' set corpus size transform "old first" "new first"
  # A table row starts with a kernel set's name (text/kernels/kernel_sets.txt).
  awk -v sets="^($(grep -xE '[a-z0-9]+' text/kernels/kernel_sets.txt | paste -sd '|'))\$" \
    'FNR == 1 { file++ } $1 ~ sets && NF == 10 {
         key = sprintf("%-7s %-14s %-6s %-9s", $1, $2, $3, $4)
         if (file == 1) { order[++rows] = key; first[key] = $5 } else second[key] = $5
       }
       END { for (i = 1; i <= rows; i++) printf "%s %9s %9s\n", order[i], first[order[i]], second[order[i]] }' \
    "build/$target-compare/compare-base-first.txt" "build/$target-compare/compare-work-first.txt"
done
