#!/usr/bin/env bash
# Builds dist/fxjson-VERSION-win32.zip from a finished win32 build:
#   scripts/make-dist.sh PACKAGE_DIR OUT_DIR
# PACKAGE_DIR holds the staged fxjson.fll (build/win32/package). The zip
# unpacks into one folder, fxjson-VERSION/, with the .fll, a README for
# FoxPro developers, LICENSE, CHANGELOG.md and SHA256SUMS over the other four.
# That README is the user guide of README.md: the parts between its
# "user guide" markers, so each fact is written once. Text files get Windows
# line endings. The file times are those of the last commit, so that one
# commit always gives the same zip.
set -euo pipefail
cd "$(dirname "$0")/.."

package_dir=${1:?usage: make-dist.sh PACKAGE_DIR OUT_DIR}
out_dir=$(realpath -m "${2:?usage: make-dist.sh PACKAGE_DIR OUT_DIR}")

version=$(head -n 1 VERSION)
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "make-dist: VERSION holds '$version', not MAJOR.MINOR.PATCH" >&2
  exit 1
fi
first_section=$(grep -m 1 '^## ' CHANGELOG.md || true)
if [[ $first_section != "## $version "* && $first_section != "## $version" ]]; then
  echo "make-dist: CHANGELOG.md starts with '$first_section', not a section for $version" >&2
  exit 1
fi
library="$package_dir/fxjson.fll"
if [ ! -f "$library" ]; then
  echo "make-dist: $library is missing; build the win32 preset first" >&2
  exit 1
fi

# The user guide: every part of README.md between a begin and an end marker,
# in order, under a title with the version.
user_guide() {
  echo "# fxjson $version"
  awk '
    /^<!-- user guide: end -->$/   { inside = 0; next }
    /^<!-- user guide: begin -->$/ { inside = 1; print ""; next }
    /^<!-- .* -->$/                { next }
    inside
  ' README.md | cat -s
}

folder="fxjson-$version"
zip_name="$folder-win32.zip"
stage=$(mktemp -d)
check=$(mktemp -d)
trap 'rm -rf "$stage" "$check"' EXIT
mkdir "$stage/$folder"
files=(fxjson.fll README.md LICENSE CHANGELOG.md)
cp "$library" "$stage/$folder/"
user_guide > "$stage/$folder/README.md"
cp LICENSE CHANGELOG.md "$stage/$folder/"

# The guide and the changelog are for people who use the .fll: nothing on
# building it, nothing that points at files the zip lacks, and none of the
# host interface's own terms, which a FoxPro program cannot act on.
if grep -nE '\bmake (test|dist|demo|bench|fuzz|lint|build)|\b(cmake|ctest|fxhost)\b|build/|scripts/|tests/|BENCHMARKS|\.png|Debian|Wine prefix|contributor|callback|status 8[34]|\bhandles?\b' \
     "$stage/$folder/README.md" "$stage/$folder/CHANGELOG.md" >&2; then
  echo "make-dist: the lines above of the user guide or the changelog are about building, the repository or the host interface" >&2
  exit 1
fi

crlf() { sed -i 's/\r*$/\r/' "$@"; }
(cd "$stage/$folder" && crlf README.md LICENSE CHANGELOG.md && sha256sum "${files[@]}" > SHA256SUMS && crlf SHA256SUMS)

export TZ=UTC
stamp=$(git log -1 --format=%cd --date=format-local:%Y%m%d%H%M.%S 2>/dev/null || echo 202601010000.00)
(cd "$stage/$folder" && touch -t "$stamp" "${files[@]}" SHA256SUMS)

mkdir -p "$out_dir"
rm -f "$out_dir/$zip_name"
(cd "$stage" && zip -q -X -D "$out_dir/$zip_name" "${files[@]/#/$folder/}" "$folder/SHA256SUMS")

# The zip as a user gets it: one folder, every file there, every checksum
# right, Windows line endings in the text files.
unzip -q "$out_dir/$zip_name" -d "$check"
if [ "$(ls -A "$check")" != "$folder" ]; then
  echo "make-dist: the zip does not unpack into $folder/ alone" >&2
  exit 1
fi
(cd "$check/$folder" && sha256sum --quiet -c SHA256SUMS)
for text in README.md LICENSE CHANGELOG.md SHA256SUMS; do
  if grep -q $'[^\r]$\|^$' "$check/$folder/$text"; then
    echo "make-dist: $text has a line without a Windows line ending" >&2
    exit 1
  fi
done
echo "$out_dir/$zip_name"
(cd "$check/$folder" && sha256sum "${files[@]}")
