#!/usr/bin/env bash
# make lint: clang-tidy (.clang-tidy) and cppcheck over the library, the tools,
# the tests, the fuzzers and the benchmarks, from the compile commands of the
# i386 Linux builds; prints every finding and fails if there is one. Only
# configures those builds, it compiles nothing. The Win32-only files have no
# Linux compile commands and are not covered.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
lint_dir=build/lint
presets=(linux32 linux32-bench linux32-fuzz)

for preset in "${presets[@]}"; do
  cmake --preset "$preset" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
done

# One database, each of our files once (the RapidJSON peer is built three
# times, the library in every build); GoogleTest's own sources left out.
mkdir -p "$lint_dir/cppcheck"
python3 - "$lint_dir/compile_commands.json" "${presets[@]}" <<'EOF'
import json, os, sys
out, presets = sys.argv[1], sys.argv[2:]
root = os.getcwd() + "/"
seen, entries = set(), []
for preset in presets:
    with open(f"build/{preset}/compile_commands.json") as f:
        for entry in json.load(f):
            path = entry["file"]
            if path.startswith(root) and path not in seen:
                seen.add(path)
                entries.append(entry)
with open(out, "w") as f:
    json.dump(entries, f, indent=1)
EOF

status=0

echo "clang-tidy: $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$lint_dir/compile_commands.json") files"
python3 -c 'import json,sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
    "$lint_dir/compile_commands.json" |
  xargs -P "$jobs" -I{} sh -c 'out=$(clang-tidy -p "$1" --quiet "$2" 2>/dev/null) || { printf "%s\n" "$out"; exit 1; }' \
    sh "$lint_dir" {} || status=1

echo "cppcheck"
cppcheck_args=(
  --project="$lint_dir/compile_commands.json"
  --cppcheck-build-dir="$lint_dir/cppcheck"
  -j "$jobs" --quiet --error-exitcode=1 --inline-suppr
  --enable=warning,performance,portability,style
  --library=googletest --library=posix
  --template='{file}:{line}: {severity}: {message} [{id}]'
  # A plain loop over bytes reads as well as the algorithm it could call.
  --suppress=useStlAlgorithm
  # An anonymous mapping takes -1 for its file, as POSIX asks.
  --suppress=invalidFunctionArg:tests/support/guarded_bytes.cpp
)
cppcheck "${cppcheck_args[@]}" || status=1

if [ "$status" -eq 0 ]; then echo "lint: clean"; else echo "lint: findings above" >&2; fi
exit "$status"
