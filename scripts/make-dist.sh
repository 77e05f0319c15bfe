#!/usr/bin/env bash
# Builds dist/fxjson-VERSION-win32.zip from a finished win32 build:
#   scripts/make-dist.sh PACKAGE_DIR OUT_DIR
# PACKAGE_DIR holds the staged fxjson.fll (build/win32/package). The zip
# unpacks into one folder, fxjson-VERSION/, with the .fll, a README for
# FoxPro developers, LICENSE, CHANGELOG.md and SHA256SUMS over the other four.
# That README is the user guide of README.md: the parts between its
# "user guide" markers, so each fact is written once; the changelog is
# CHANGELOG.md without its notes for contributors. Text files get Windows
# line endings, SHA256SUMS Unix ones, which every checker reads. The file
# times are those of the last commit, so that one commit always gives the
# same zip. tests/release/check_release_zip.sh checks the zip made.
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

# The lines of FILE inside (KEEP=inside) or outside (KEEP=outside) its
# "<!-- NAME: begin -->" and "<!-- NAME: end -->" markers, without the
# repository's comment lines; each part kept inside starts with a blank line.
part_of() {
  local file=$1 name=$2 keep=$3
  awk -v begin="<!-- $name: begin -->" -v end="<!-- $name: end -->" -v keep="$keep" -v file="$file" '
    function fail(why) { print "make-dist: " file ":" NR ": " why > "/dev/stderr"; failed = 1; exit 1 }
    { marker = $0; sub(/^ +/, "", marker) }
    marker == begin { if (inside) fail("a second " begin); inside = 1; if (keep == "inside") print ""; next }
    marker == end   { if (!inside) fail(end " without " begin); inside = 0; next }
    marker ~ /^<!-- .* -->$/ { next }
    (keep == "inside") == inside
    END { if (inside && !failed) fail(begin " without " end) }
  ' "$file" | cat -s
}

folder="fxjson-$version"
zip_name="$folder-win32.zip"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$folder"
files=(fxjson.fll README.md LICENSE CHANGELOG.md)
cp "$library" "$stage/$folder/"
{ echo "# fxjson $version"; part_of README.md "user guide" inside; } > "$stage/$folder/README.md"
part_of CHANGELOG.md "for contributors" outside > "$stage/$folder/CHANGELOG.md"
cp LICENSE "$stage/$folder/"

crlf() { sed -i 's/\r*$/\r/' "$@"; }
(cd "$stage/$folder" && crlf README.md LICENSE CHANGELOG.md && sha256sum "${files[@]}" > SHA256SUMS)

export TZ=UTC
stamp=$(git log -1 --format=%cd --date=format-local:%Y%m%d%H%M.%S 2>/dev/null || echo 202601010000.00)
# The zip records each file's time and mode: the commit's time, and modes of
# our own, so that neither the caller's clock nor umask shows in it.
(cd "$stage/$folder" && touch -t "$stamp" "${files[@]}" SHA256SUMS &&
  chmod 0755 fxjson.fll && chmod 0644 README.md LICENSE CHANGELOG.md SHA256SUMS)

mkdir -p "$out_dir"
rm -f "$out_dir/$zip_name"
(cd "$stage" && zip -q -X -D "$out_dir/$zip_name" "${files[@]/#/$folder/}" "$folder/SHA256SUMS")

tests/release/check_release_zip.sh "$out_dir/$zip_name" >&2
echo "$out_dir/$zip_name"
(cd "$stage/$folder" && sha256sum "${files[@]}")
