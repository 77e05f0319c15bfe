#!/usr/bin/env bash
# Builds dist/fxjson-VERSION-win32.zip from a finished win32 build:
#   scripts/make-dist.sh PACKAGE_DIR OUT_DIR
# PACKAGE_DIR holds the staged fxjson.fll (build/win32/package). The zip gets
# it, README.md, LICENSE, CHANGELOG.md and SHA256SUMS over the other four.
# The file times are those of the last commit, so that one commit always
# gives the same zip.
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

zip_name="fxjson-$version-win32.zip"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
files=(fxjson.fll README.md LICENSE CHANGELOG.md)
cp "$library" README.md LICENSE CHANGELOG.md "$stage/"
(cd "$stage" && sha256sum "${files[@]}" > SHA256SUMS)

export TZ=UTC
stamp=$(git log -1 --format=%cd --date=format-local:%Y%m%d%H%M.%S 2>/dev/null || echo 202601010000.00)
(cd "$stage" && touch -t "$stamp" "${files[@]}" SHA256SUMS)

mkdir -p "$out_dir"
rm -f "$out_dir/$zip_name"
(cd "$stage" && zip -q -X -D "$out_dir/$zip_name" "${files[@]}" SHA256SUMS)

# The zip as a user gets it: every file there, every checksum right.
check=$(mktemp -d)
trap 'rm -rf "$stage" "$check"' EXIT
unzip -q "$out_dir/$zip_name" -d "$check"
(cd "$check" && sha256sum --quiet -c SHA256SUMS)
echo "$out_dir/$zip_name"
(cd "$check" && sha256sum "${files[@]}")
