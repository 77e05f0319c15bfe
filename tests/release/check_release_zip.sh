#!/usr/bin/env bash
# Checks a release zip as a FoxPro developer gets it:
#   tests/release/check_release_zip.sh DIST/fxjson-VERSION-win32.zip
# It unpacks into fxjson-VERSION/ alone, with the .fll, README.md, LICENSE,
# CHANGELOG.md and SHA256SUMS; both GNU sha256sum and Perl's shasum (the
# checker macOS has) accept every line of SHA256SUMS; the text files have
# Windows line endings and SHA256SUMS Unix ones, as the user guide says; and
# the guide and the changelog say nothing of how fxjson is built, tested or
# measured, which a FoxPro developer neither has nor needs.
set -euo pipefail

zip_file=$(realpath "${1:?usage: check_release_zip.sh ZIP}")
folder=$(basename "$zip_file" -win32.zip)
files=(fxjson.fll README.md LICENSE CHANGELOG.md)
fail() {
  echo "check_release_zip: $*" >&2
  exit 1
}

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip_file" -d "$unpacked"
[ "$(ls -A "$unpacked")" == "$folder" ] || fail "the zip does not unpack into $folder/ alone"
cd "$unpacked/$folder"
[ "$(ls -A | sort)" == "$(printf '%s\n' "${files[@]}" SHA256SUMS | sort)" ] ||
  fail "$folder/ holds $(ls -A | tr '\n' ' '), not ${files[*]} SHA256SUMS"

# Each checker on its own, and each must have read one line per file.
for checker in "sha256sum -c" "shasum -a 256 -c"; do
  if ! verdicts=$($checker SHA256SUMS 2>&1); then
    fail "$checker SHA256SUMS fails: $verdicts"
  fi
  [ "$(grep -c ': OK$' <<<"$verdicts")" -eq ${#files[@]} ] ||
    fail "$checker SHA256SUMS does not check the ${#files[@]} files: $verdicts"
done

for text in README.md LICENSE CHANGELOG.md; do
  if grep -q $'[^\r]$\|^$' "$text"; then fail "$text has a line without a Windows line ending"; fi
done
if grep -q $'\r' SHA256SUMS; then fail "SHA256SUMS has a Windows line ending"; fi

# Building, the repository, the host interface's own terms, and how the
# .fll is tested and measured: none of it ships.
# The guide may name Wine, where it says how far the .fll was checked; the
# changelog speaks only of what changed for a FoxPro program.
words='\bmake (test|dist|demo|bench|fuzz|lint|build)|\b(cmake|ctest|fxhost)\b|build/|scripts/|tests/|BENCHMARKS|\.png'
words+='|Debian|\bi386\b|Linux (i386 )?builds?|[Bb]enchmark|\btests?\b|contributor|\bcallback\b|status 8[34]|\bhandles?\b'
if grep -nE "$words" README.md CHANGELOG.md >&2 || grep -nE '\bWine\b' CHANGELOG.md >&2; then
  fail "the lines above of the guide or the changelog are not for a FoxPro developer"
fi
if grep -n '<!--' README.md CHANGELOG.md >&2; then fail "the lines above hold a comment of the repository's files"; fi
echo "check_release_zip: $(basename "$zip_file") is as the user guide says"
