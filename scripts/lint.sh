#!/usr/bin/env bash
# make lint: the .clang-format style over every tracked C++ file, then
# clang-tidy (.clang-tidy) and cppcheck over the library, the tools, the
# tests, the fuzzers and the benchmarks, from the compile commands of the
# i386 Linux builds and, for the files only Windows builds, of the win32 and
# win32-bench builds (read by clang as mingw code); prints every finding and
# fails if there is one. Only configures those builds, it compiles nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
lint_dir=build/lint
presets=(linux32 linux32-bench linux32-fuzz linux32-compare win32 win32-bench)
status=0

# Every tracked C++ file as make format would leave it: any line clang-format
# would change is a finding.
echo "clang-format: $(git ls-files '*.cpp' '*.h' | wc -l) files"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror || status=1

for preset in "${presets[@]}"; do
  cmake --preset "$preset" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
done

# One database, each of our files once (the RapidJSON peer is built three
# times, the library in every build); GoogleTest's own sources left out.
mkdir -p "$lint_dir/cppcheck"
python3 - "$lint_dir/compile_commands.json" "${presets[@]}" <<'PYTHON'
import json, os, shlex, subprocess, sys
out, presets = sys.argv[1], sys.argv[2:]
root = os.getcwd() + "/"


def for_clang(command):
    """A mingw g++ command as clang reads it: the mingw target, g++'s own C++
    headers, and none of g++'s flags that clang does not know."""
    words = shlex.split(command)
    probe = subprocess.run([words[0], "-xc++", "-E", "-v", "-"], input="", capture_output=True, text=True).stderr
    search = probe.split("#include <...> search starts here:")[1].split("End of search list.")[0].split()
    headers = [f"-isystem{os.path.normpath(d)}" for d in search if "/c++" in d]
    kept = [w for w in words[1:] if w != "-fno-keep-inline-dllexport"]
    return shlex.join(["clang++", "--target=i686-w64-mingw32", "-D_WIN32", *headers, *kept])


# A file named for Win32 is read as the win32 build compiles it; on Linux it
# compiles to nothing. The Windows benchmarks' own files, which no Linux build
# has, come last from win32-bench.
windows = ["win32", "win32-bench"]
seen, entries = set(), []
for preset in ["win32"] + [p for p in presets if p not in windows] + ["win32-bench"]:
    with open(f"build/{preset}/compile_commands.json") as f:
        for entry in json.load(f):
            path = entry["file"]
            if not path.startswith(root) or not path.endswith(".cpp") or path in seen:
                continue
            if preset == "win32" and "win32" not in os.path.basename(path) and "version_resource" not in path:
                continue
            if preset in windows:
                entry["command"] = for_clang(entry["command"])
            seen.add(path)
            entries.append(entry)
with open(out, "w") as f:
    json.dump(entries, f, indent=1)
PYTHON

files() { python3 -c 'import json,sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' "$1"; }

echo "clang-tidy: $(files "$lint_dir/compile_commands.json" | wc -l) files"
files "$lint_dir/compile_commands.json" |
  xargs -P "$jobs" -I{} sh -c 'out=$(clang-tidy -p "$1" --quiet "$2" 2>/dev/null) || { printf "%s\n" "$out"; exit 1; }' \
    sh "$lint_dir" {} || status=1

echo "cppcheck"
cppcheck_args=(
  --project="$lint_dir/compile_commands.json"
  --cppcheck-build-dir="$lint_dir/cppcheck"
  -j "$jobs" --quiet --error-exitcode=1 --inline-suppr
  --enable=warning,performance,portability,style
  --library=googletest --library=posix --library=windows
  --template='{file}:{line}: {severity}: {message} [{id}]'
  # Every build read here is i686, whose compilers define __i386__ of
  # themselves; without it cppcheck skips the SIMD kernels (FX_X86_KERNELS).
  -D__i386__
  # A plain loop over bytes reads as well as the algorithm it could call.
  --suppress=useStlAlgorithm
  # An anonymous mapping takes -1 for its file, as POSIX asks.
  --suppress=invalidFunctionArg:tests/support/guarded_bytes.cpp
)
cppcheck "${cppcheck_args[@]}" || status=1

if [ "$status" -eq 0 ]; then echo "lint: clean"; else echo "lint: findings above" >&2; fi
exit "$status"
